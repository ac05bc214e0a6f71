// The agent's debug log lines, without their line ends, as the tests expect
// to read them back.
#pragma once

#include <string>

inline const std::string AttachLine =
    "INFO:    DLL: Process attaching to the agent, reference count 1...";
inline const std::string InitLine = "INFO:    Agent: SnmpExtensionInit called...";
inline const std::string QueryLine = "INFO:    Agent: SnmpExtensionQueryEx called...";
inline const std::string ReadOnlyLine =
    "WARNING: Agent: SnmpExtensionQueryEx: This agent is read only!";
inline const std::string NoBlockLine =
    "ERROR:   Agent: SnmpExtensionQueryEx: Failed to get SpeedFan SHM, returning \"Resource "
    "unavailable\"!";
inline const std::string DetachLine =
    "INFO:    DLL: Process detaching from the agent, reference count 0...";
inline const std::string DestroyLine =
    "INFO:    DLL: Reference count is 0, destroying SHM vector...";

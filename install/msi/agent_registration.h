// The agent's registration with the Windows SNMP service, exactly as
// install.cmd makes it and uninstall.cmd removes it: the agent's key
// (HKLM\SOFTWARE\Tellwyn\Dralvo\CurrentVersion) with its Pathname
// (REG_EXPAND_SZ) and DebugFile (REG_SZ), and one REG_SZ value under
// ...\SNMP\Parameters\ExtensionAgents naming the key, numbered with the first
// unused number from 1. Always the 64-bit view of the registry, which the
// 64-bit SNMP service reads. So an MSI install and an install.cmd install of
// one machine share one registration.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct AgentRegistration {
  bool keyExists = false;
  std::vector<std::wstring> numbers;  // the ExtensionAgents values naming the key
  bool hasPathname = false;
  std::wstring pathname;  // as stored, not expanded
  bool hasDebugFile = false;
  std::wstring debugFile;
};

// The registration as the registry holds it now.
LONG ReadAgentRegistration(AgentRegistration *registration);

// Writes the key's Pathname (and DebugFile, unless it is empty) and, unless
// the key is registered already, registers it under the first unused number.
// A value names the key whatever its case and backslashes after it; of
// several, the first listed stays and the others, which would have the
// service load the DLL more than once, are removed (*folded lists them).
// *number is the registration's number; *added says whether it is new.
LONG RegisterAgent(const std::wstring &dll, const std::wstring &debugFile, std::wstring *number,
                   bool *added, std::vector<std::wstring> *folded);

// Removes every ExtensionAgents value naming the key, the key, and the keys
// above it that this leaves empty; where there is no SNMP service (its key
// holds no values), also the service's keys that this leaves empty, which
// only a registration made. *removed lists the numbers removed;
// *removedKey says whether the key was there.
LONG UnregisterAgent(std::vector<std::wstring> *removed, bool *removedKey);

// Puts the registration back as it was when it was read.
LONG RestoreAgentRegistration(const AgentRegistration &before);

// A registration as text and back, to hand it to a later action.
std::wstring FormatAgentRegistration(const AgentRegistration &registration);
bool ParseAgentRegistration(const std::wstring &text, AgentRegistration *registration);

// Pathname as the service reads it: its environment variables expanded.
std::wstring ExpandedPathname(const std::wstring &pathname);

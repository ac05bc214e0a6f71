// The agent's one setting: the debug log file, named in the registry.
#pragma once

#include "module/registry_keys.h"

// Where the setting lives, under HKEY_LOCAL_MACHINE.
inline constexpr char ConfigurationKey[] = DRALVO_AGENT_KEY;
inline constexpr char DebugFileValue[] = "DebugFile";

void ReadConfiguration();

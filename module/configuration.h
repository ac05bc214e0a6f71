// The agent's one setting: the debug log file, named in the registry.
#pragma once

// Where the setting lives, under HKEY_LOCAL_MACHINE.
inline constexpr char ConfigurationKey[] = "SOFTWARE\\Tellwyn\\Dralvo\\CurrentVersion";
inline constexpr char DebugFileValue[] = "DebugFile";

void ReadConfiguration();

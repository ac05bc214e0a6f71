// The agent's one setting: the debug log file, named in the registry.
#pragma once

void ReadConfiguration();

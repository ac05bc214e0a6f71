// Load and unload of the module: the setting is read at every attach, and the
// table's identifiers are released when the last attach goes away.
#include "module/dll_main.h"

#include "agent/debug_log.h"
#include "mib/mib_table.h"
#include "module/configuration.h"

DWORD attachCount = 0;

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Read first, so that this very message goes to the configured file.
      ReadConfiguration();
      DebugLog("INFO:    DLL: Process attaching to the agent, reference count %lu...\n",
               static_cast<unsigned long>(attachCount + 1));
      ++attachCount;
      break;
    case DLL_PROCESS_DETACH:
      --attachCount;
      DebugLog("INFO:    DLL: Process detaching from the agent, reference count %lu...\n",
               static_cast<unsigned long>(attachCount));
      if (attachCount == 0) {
        DebugLog("INFO:    DLL: Reference count is 0, destroying SHM vector...\n");
        DestroyMibTable();
      }
      break;
    default:
      break;
  }
  return TRUE;
}

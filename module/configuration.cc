#include "module/configuration.h"

#include "agent/debug_log.h"

void ReadConfiguration() {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &key) == ERROR_SUCCESS) {
    DWORD size = sizeof debugFilePath;
    LONG status = RegQueryValueExA(key, DebugFileValue, nullptr, nullptr,
                                   reinterpret_cast<LPBYTE>(debugFilePath), &size);
    RegCloseKey(key);
    // The registry need not end a string with a zero. A shorter value gets
    // one; a value that fills the whole buffer without one names no usable
    // path and counts as absent.
    if (status == ERROR_SUCCESS &&
        (size < sizeof debugFilePath || debugFilePath[sizeof debugFilePath - 1] == '\0')) {
      debugFilePath[size < sizeof debugFilePath ? size : sizeof debugFilePath - 1] = '\0';
      debugEnabled = 1;
      return;
    }
  }
  strcpy_s(debugFilePath, sizeof debugFilePath, "");
  debugEnabled = 0;
}

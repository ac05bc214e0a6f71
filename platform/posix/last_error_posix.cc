// The calling thread's last error, as each failing call of the stand-in
// leaves it for GetLastError.
#include "failure_posix.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }
void WINAPI SetLastError(DWORD error) { lastError = error; }

}  // extern "C"

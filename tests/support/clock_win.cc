// Time passes for real: Windows' tick count cannot be moved. A sleep can end
// a tick early, so the wait lasts until the tick count itself has moved on.
#include "tests/support/test_support.h"

void LetTimePass(DWORD milliseconds) {
  ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < milliseconds) Sleep(10);
}

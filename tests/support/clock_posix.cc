// Time passes at once: the stand-in's tick count is moved forward.
#include "platform/posix/standin_hooks_posix.h"
#include "tests/support/test_support.h"

void LetTimePass(DWORD milliseconds) { DralvoStandInAdvanceTickCount(milliseconds); }

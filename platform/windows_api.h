// The Windows API as the agent sees it. On Windows these are the real SDK
// headers; elsewhere our own stand-in provides the same names and types for
// the handful of calls the agent makes, so the agent's code never needs to
// know which platform it is built for.
#pragma once

#if defined(_WIN32)
#include <snmp.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#else
#include "posix/snmp_posix.h"
#include "posix/win32_posix.h"
#endif

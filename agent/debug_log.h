// The agent's only diagnostic channel: printf-style lines appended to the
// file named in the configuration, written only while logging is switched on.
#pragma once

#include "platform/windows_api.h"

extern BYTE debugEnabled;
extern char debugFilePath[MAX_PATH];

void DebugLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

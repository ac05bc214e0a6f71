#pragma once

#include "platform/windows_api.h"

// Process attaches not yet matched by a detach.
extern DWORD attachCount;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

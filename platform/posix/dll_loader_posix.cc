// What the Windows loader and CRT do for a DLL, for the shared object: after
// the module's statics are constructed, DllMain sees the process attach; at
// unload (dlclose or the end of the process) it sees the detach, and only then
// are the statics destroyed.
//
// The attach runs from this file's initialiser, which is linked last so that
// it runs after every other initialiser of the module. The detach is
// registered with the module's own exit list at that moment; that list runs
// newest first, so the detach comes before the destructors registered by the
// statics constructed earlier.
#include "platform/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
extern "C" int __cxa_atexit(void (*function)(void *), void *argument, void *dsoHandle);
extern "C" void *__dso_handle;

namespace {

void DetachModule(void *) { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

__attribute__((constructor)) void AttachModule() {
  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  __cxa_atexit(DetachModule, nullptr, &__dso_handle);
}

}  // namespace

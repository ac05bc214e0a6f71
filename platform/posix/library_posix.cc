// LoadLibraryA and friends over dlopen. A name without a slash is looked for
// in the program's own folder first, as Windows looks in the application's
// folder, and then where the dynamic loader looks.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "failure_posix.h"

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string name(fileName);
  void *module = nullptr;
  if (name.find('/') == std::string::npos) {
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
      std::string folder(program, static_cast<size_t>(length));
      folder.erase(folder.rfind('/') + 1);
      module = dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (module == nullptr) module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
  return static_cast<HMODULE>(module);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  void *symbol = module != nullptr ? dlsym(module, procName) : nullptr;
  if (symbol == nullptr) {
    return Fail(ERROR_PROC_NOT_FOUND);
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return TRUE;
}

}  // extern "C"

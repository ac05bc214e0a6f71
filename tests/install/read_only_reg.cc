// A reg.exe for the install-script tests that can read the registry but not
// change it, as for a user without the rights: "add" and "delete" fail with
// Windows' message, everything else goes to the real reg.exe. Placed in the
// folder the scripts run in, cmd finds it before the system's.
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc > 1 && (_stricmp(argv[1], "add") == 0 || _stricmp(argv[1], "delete") == 0)) {
    fprintf(stderr, "ERROR: Access is denied.\n");
    return 1;
  }
  // Our own command line, less our own name, for the real reg.exe.
  const char *arguments = GetCommandLineA();
  bool quoted = *arguments == '"';
  for (++arguments; *arguments != '\0' && (quoted ? *arguments != '"' : *arguments != ' ');)
    ++arguments;
  if (*arguments == '"') ++arguments;
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  char commandLine[32768];
  snprintf(commandLine, sizeof commandLine, "\"%s\\reg.exe\"%s", system, arguments);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

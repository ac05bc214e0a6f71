// A stand-in for the Windows SNMP service, for the installer's tests under
// Wine (which has none): a service named SNMP that, as the real one does,
// loads the DLL of every agent registered under ExtensionAgents when it
// starts and holds it until it stops. Each start and stop appends a line to
// the file named on its command line:
//   start: C:\Program Files\Dralvo\DralvoDLL.dll    (each DLL it loaded)
//   start: no agent                                 (nothing registered)
//   start: cannot load PATH (error N)
//   stop
// Installed with: sc create SNMP binPath= "fake_snmp_service.exe LOG"
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tools/agent_call/registered_agents.h"

namespace {

std::string logFile;
SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopEvent;

void Record(const std::string &line) {
  FILE *file = fopen(logFile.c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", line.c_str());
  fclose(file);
}

void Report(DWORD state) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(statusHandle, &status);
}

// The DLLs the registrations name, as the service finds them.
std::vector<std::string> RegisteredDlls() {
  std::vector<std::string> dlls;
  std::vector<RegisteredAgent> agents;
  ReadRegisteredAgents(&agents);
  for (const RegisteredAgent &agent : agents)
    if (agent.problem.empty()) dlls.push_back(agent.dll);
  return dlls;
}

DWORD WINAPI Control(DWORD control, DWORD, void *, void *) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    SetEvent(stopEvent);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, char **) {
  statusHandle = RegisterServiceCtrlHandlerExA("SNMP", Control, nullptr);
  stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HMODULE> loaded;
  std::vector<std::string> dlls = RegisteredDlls();
  if (dlls.empty()) Record("start: no agent");
  for (const std::string &dll : dlls) {
    HMODULE module = LoadLibraryA(dll.c_str());
    if (module == nullptr) {
      Record("start: cannot load " + dll + " (error " + std::to_string(GetLastError()) + ")");
      continue;
    }
    loaded.push_back(module);
    Record("start: " + dll);
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(stopEvent, INFINITE);
  for (HMODULE module : loaded) FreeLibrary(module);
  Record("stop");
  Report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: fake_snmp_service LOG (run by the service manager)\n");
    return 2;
  }
  logFile = argv[1];
  SERVICE_TABLE_ENTRYA services[] = {{const_cast<char *>("SNMP"), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(services) ? 0 : 1;
}

// dralvo-sensors: reads one hardware monitor and publishes its readings in
// the block the agent reads. Runs as the Windows service DralvoSensors
// (Local System, in session 0, where the SNMP service looks), or in a
// console for trying it out.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "tools/sensor_service/log_file.h"
#include "tools/sensor_service/sensor_loop.h"

namespace {

const char ServiceName[] = "DralvoSensors";

const char Usage[] =
    "Usage: dralvo-sensors [options]\n"
    "Publishes a hardware monitor's readings in \"SFSharedMemory_ALM\" for the Dralvo agent.\n"
    "Started by the service control manager it runs as the service DralvoSensors.\n"
    "\n"
    "  --console         run in this console until Ctrl-C\n"
    "  --table           read the monitor once, print which reading goes where, and stop\n"
    "  --source NAME     hwinfo (its shared memory), lhm (LibreHardwareMonitor's web server)\n"
    "                    or relay (a SpeedFan in a user's session, through dralvo-relay)\n"
    "  --port N          the port of LibreHardwareMonitor's web server (8085)\n"
    "  --folder DIR      where dralvo-sensors.conf, .order, .table and .log are\n"
    "                    (the program's own folder)\n"
    "  --interval MS     how often the monitor is read (1000)\n"
    "  --version         print the version and stop\n";

LoopOptions options;
HANDLE stopEvent = nullptr;
FILE *logFile = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;

void LogToConsole(const std::string &line) { WriteLogLine(stdout, "dralvo-sensors", line); }
void LogToFile(const std::string &line) {
  if (logFile != nullptr) WriteLogLine(logFile, "dralvo-sensors", line);
}

BOOL WINAPI OnConsoleControl(DWORD) {
  SetEvent(stopEvent);
  return TRUE;
}

void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    ReportStatus(SERVICE_STOP_PENDING);
    SetEvent(stopEvent);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR *) {
  statusHandle = RegisterServiceCtrlHandlerExA(ServiceName, OnServiceControl, nullptr);
  if (statusHandle == nullptr) return;
  ReportStatus(SERVICE_START_PENDING);
  logFile = OpenLogFile(options.folder + "\\dralvo-sensors.log");
  ReportStatus(SERVICE_RUNNING);
  RunSensorLoop(options, stopEvent, LogToFile);
  if (logFile != nullptr) fclose(logFile);
  ReportStatus(SERVICE_STOPPED);
}

// The program's own folder, where the MSI puts the settings beside it.
std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length < sizeof path ? length : 0);
  size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

int Refuse(const std::string &message) {
  fprintf(stderr, "dralvo-sensors: %s (try --help)\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  bool console = false, table = false;
  const char *source = nullptr;
  long port = 0, interval = 0;
  options.folder = ProgramFolder();
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool takesValue = option == "--source" || option == "--port" || option == "--folder" ||
                      option == "--interval";
    if (takesValue && value == nullptr) return Refuse(option + " needs a value");
    char *end = nullptr;
    if (option == "--help" || option == "-h") {
      fputs(Usage, stdout);
      return 0;
    } else if (option == "--version") {
      printf("dralvo-sensors %s\n", DRALVO_VERSION);
      return 0;
    } else if (option == "--console") {
      console = true;
    } else if (option == "--table") {
      table = true;
    } else if (option == "--source") {
      source = value;
    } else if (option == "--folder") {
      options.folder = value;
    } else if (option == "--port") {
      port = strtol(value, &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) return Refuse("--port takes 1 to 65535");
    } else if (option == "--interval") {
      interval = strtol(value, &end, 10);
      if (*end != '\0' || interval < 100 || interval > 60000)
        return Refuse("--interval takes 100 to 60000 milliseconds");
    } else {
      return Refuse("unknown option '" + option + "'");
    }
    if (takesValue) ++i;
  }
  std::string error;
  if (!ReadSensorSettings(options.folder + "\\dralvo-sensors.conf", &options.settings, &error))
    return Refuse(error);
  // The command line wins over the file.
  if (source != nullptr && !ParseSourceName(source, &options.settings.source))
    return Refuse("--source is hwinfo, lhm or relay");
  if (port != 0) options.settings.port = static_cast<int>(port);
  if (interval != 0) options.intervalMs = static_cast<DWORD>(interval);

  if (table) {
    std::string text;
    bool live = SensorTable(options, &text);
    fputs(text.c_str(), stdout);
    return live ? 0 : 1;
  }
  stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (console) {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    RunSensorLoop(options, stopEvent, LogToConsole);
    return 0;
  }
  SERVICE_TABLE_ENTRYA services[] = {{const_cast<char *>(ServiceName), ServiceMain},
                                     {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(services)) {
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
      return Refuse("not started as a service: --console runs it here");
    fprintf(stderr, "dralvo-sensors: cannot start the service (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}

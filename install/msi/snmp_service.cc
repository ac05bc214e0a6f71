/*
 * Stops and starts the SNMP service, waiting for the outcome and putting it into words for the
 * caller. Both functions open the service through Open, send one request and then poll with
 * WaitWhile. Their result is false only when the service does not exist; other failures return
 * true and are told in *said alone.
 */
#include "install/msi/snmp_service.h"

#include <windows.h>

namespace {

// How long the service may take to stop or to start.
const DWORD WaitMilliseconds = 30000;

struct Service {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  DWORD error = ERROR_SUCCESS;
  // Closes whatever was opened on every return path. A copy of this struct would close the same
  // handles twice.
  ~Service() {
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
  }
};

std::wstring ErrorText(DWORD error) { return L"error " + std::to_wstring(error); }

// Opens the service; false, with the error and what to say of it, when it
// cannot be opened.
bool Open(Service *snmp, std::wstring *said) {
  snmp->manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (snmp->manager != nullptr)
    snmp->service =
        OpenServiceW(snmp->manager, L"SNMP", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (snmp->service != nullptr) return true;
  // Holds the error of whichever open call failed, kept because callers choose their result by it.
  snmp->error = GetLastError();
  *said = snmp->error == ERROR_SERVICE_DOES_NOT_EXIST
              ? L"The SNMP service is not installed."
              : L"Could not reach the SNMP service (" + ErrorText(snmp->error) + L").";
  return false;
}

// Waits while the service is in state `leaving`; the state it reached.
DWORD WaitWhile(SC_HANDLE service, DWORD leaving) {
  SERVICE_STATUS status = {};
  for (DWORD waited = 0;; waited += 250) {
    // 0 is no service state, so a failed query reads as neither stopped nor running.
    if (!QueryServiceStatus(service, &status)) return 0;
    // The state is checked before the time, so a change during the last sleep still counts. On a
    // timeout the result is `leaving` itself, after 120 sleeps of 250 ms.
    if (status.dwCurrentState != leaving || waited >= WaitMilliseconds)
      return status.dwCurrentState;
    Sleep(250);
  }
}

}  // namespace

bool StopSnmpService(std::wstring *said) {
  Service snmp;
  if (!Open(&snmp, said)) return snmp.error != ERROR_SERVICE_DOES_NOT_EXIST;
  SERVICE_STATUS status = {};
  if (QueryServiceStatus(snmp.service, &status) && status.dwCurrentState == SERVICE_STOPPED) {
    *said = L"The SNMP service was not running.";
    return true;
  }
  // A service that stopped since the query above gives ERROR_SERVICE_NOT_ACTIVE, which is the
  // wanted outcome and goes on to the wait.
  if (!ControlService(snmp.service, SERVICE_CONTROL_STOP, &status) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    *said = L"The SNMP service did not stop (" + ErrorText(GetLastError()) +
            L"): files it holds are replaced when Windows restarts.";
    return true;
  }
  DWORD state = WaitWhile(snmp.service, SERVICE_STOP_PENDING);
  *said = state == SERVICE_STOPPED ? L"Stopped the SNMP service."
                                   : L"The SNMP service did not stop within 30 seconds: files it "
                                     L"holds are replaced when Windows restarts.";
  return true;
}

bool StartSnmpService(std::wstring *said) {
  Service snmp;
  if (!Open(&snmp, said)) return snmp.error != ERROR_SERVICE_DOES_NOT_EXIST;
  // StartServiceW can return while the service is still starting, hence the wait below. One that
  // already runs passes straight through it.
  if (!StartServiceW(snmp.service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    *said = L"The SNMP service did not start again (" + ErrorText(GetLastError()) +
            L"); see the System event log.";
    return true;
  }
  // A service that gives up while starting leaves the pending state too, so only SERVICE_RUNNING
  // counts as started.
  DWORD state = WaitWhile(snmp.service, SERVICE_START_PENDING);
  *said = state == SERVICE_RUNNING
              ? L"Started the SNMP service."
              : L"The SNMP service did not start again; see the System event log.";
  return true;
}

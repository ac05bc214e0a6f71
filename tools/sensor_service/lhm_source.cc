// LibreHardwareMonitor's web server, asked on the loopback address only:
// the service never reaches another machine.
#include <windows.h>
#include <winhttp.h>

#include "tools/sensor_service/lhm_json.h"
#include "tools/sensor_service/sources.h"

namespace {

// data.json of a machine with many sensors is some hundred KiB.
constexpr size_t MaximumBody = 16u << 20;
// A server that answers nothing within this is taken for stopped.
constexpr int TimeoutMs = 2000;

struct Handle {
  HINTERNET handle;
  ~Handle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// False, with what failed and the system's error.
bool Failed(const std::string &what, std::string *why) {
  *why = what + " (error " + std::to_string(GetLastError()) + ")";
  return false;
}

bool Fetch(int port, std::string *body, std::string *why) {
  Handle session{WinHttpOpen(L"dralvo-sensors", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.handle == nullptr) return Failed("WinHTTP cannot start", why);
  WinHttpSetTimeouts(session.handle, TimeoutMs, TimeoutMs, TimeoutMs, TimeoutMs);
  Handle connection{
      WinHttpConnect(session.handle, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)};
  Handle request{connection.handle == nullptr
                     ? nullptr
                     : WinHttpOpenRequest(connection.handle, L"GET", L"/data.json", nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
  if (request.handle == nullptr ||
      !WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr))
    return Failed(
        "no answer from LibreHardwareMonitor's web server on 127.0.0.1:" + std::to_string(port),
        why);
  DWORD code = 0, size = sizeof code;
  WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
  if (code != 200) {
    *why = "LibreHardwareMonitor's web server answers /data.json with " + std::to_string(code);
    return false;
  }
  body->clear();
  for (;;) {
    char buffer[16384];
    DWORD got = 0;
    if (!WinHttpReadData(request.handle, buffer, sizeof buffer, &got))
      return Failed("data.json was cut off", why);
    if (got == 0) return true;
    body->append(buffer, got);
    if (body->size() > MaximumBody) {
      *why = "data.json is larger than 16 MiB";
      return false;
    }
  }
}

}  // namespace

SourceStatus ReadLhm(int port, SourceReadings *readings, std::string *why) {
  readings->clear();
  std::string body, error;
  if (!Fetch(port, &body, why)) return SourceStatus::Stopped;
  if (!ParseLhmData(body, readings, &error)) {
    *why = "LibreHardwareMonitor's data.json cannot be read: " + error;
    return SourceStatus::Stopped;
  }
  return SourceStatus::Live;
}

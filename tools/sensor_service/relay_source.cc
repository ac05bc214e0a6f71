// The relay section, from the service's side: created here, in session 0,
// with rights that let interactive users (the relays at their logons) map it
// for reading and writing, and nobody else; read at every interval.
#include <windows.h>
// (after windows.h, which they need)
#include <aclapi.h>
#include <sddl.h>

#include "tools/sensor_service/relay_section.h"
#include "tools/sensor_service/sources.h"

namespace {

// The system and administrators may do anything with the section;
// interactive users (a desktop or remote desktop logon, not a network one)
// may query it and map it for reading and writing, and change neither its
// rights nor its owner. Protected, so that nothing is inherited.
const char SectionRights[] = "O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x7;;;IU)";

// A relay that has not written for this many of its intervals is stopped.
constexpr uint32_t StaleIntervals = 3;

struct RelayReader {
  HANDLE mapping = nullptr;
  RelaySection *view = nullptr;
  uint32_t sequence = 0;  // the relay's last write seen, and when it was seen
  ULONGLONG seenAt = 0;
  uint32_t intervalMs = 1000;  // how often the relay said it writes
};
RelayReader reader;

bool OwnedBySystem(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool system = IsWellKnownSid(owner, WinLocalSystemSid) ||
                IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  LocalFree(descriptor);
  return system;
}

bool OpenSection(std::string *why) {
  if (reader.view != nullptr) return true;
  PSECURITY_DESCRIPTOR rights = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(SectionRights, SDDL_REVISION_1, &rights,
                                                            nullptr)) {
    *why = "cannot make the relay section's rights (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, rights, FALSE};
  // One made before is used when this service made it (the relays that
  // have it open keep it across a restart of the service): owned by the
  // system or the administrators. A user may not create a name in Global,
  // but another account with that right may, and its section is not used.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                      sizeof(RelaySection), RelaySectionName);
  DWORD error = GetLastError();
  LocalFree(rights);
  if (mapping == nullptr) {
    *why = std::string("cannot create \"") + RelaySectionName + "\" (error " +
           std::to_string(error) + ")";
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS && !OwnedBySystem(mapping)) {
    CloseHandle(mapping);
    *why = std::string("\"") + RelaySectionName +
           "\" was made by another account, which may change who writes it: not used";
    return false;
  }
  void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(RelaySection));
  if (view == nullptr) {
    *why = std::string("cannot map \"") + RelaySectionName + "\" (error " +
           std::to_string(GetLastError()) + ")";
    CloseHandle(mapping);
    return false;
  }
  reader.mapping = mapping;
  reader.view = static_cast<RelaySection *>(view);
  // Only its maker says whose the section is: "--table", run in an admin's
  // session while the service runs, must not make it that session's.
  if (error != ERROR_ALREADY_EXISTS) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    InitRelaySection(reader.view, session);
  }
  reader.sequence = reader.view->sequence;
  reader.seenAt = GetTickCount64();
  return true;
}

}  // namespace

SourceStatus ReadRelay(SourceReadings *readings, std::string *why) {
  readings->clear();
  if (!OpenSection(why)) return SourceStatus::Stopped;
  // The relay's sequence moves at every write; one that stands still, even
  // or in the middle of a write, is a relay that stopped.
  ULONGLONG now = GetTickCount64();
  uint32_t sequence = __atomic_load_n(&reader.view->sequence, __ATOMIC_ACQUIRE);
  if (sequence != reader.sequence) {
    reader.sequence = sequence;
    reader.seenAt = now;
  }
  bool stale = now - reader.seenAt > StaleIntervals * reader.intervalMs;
  RelaySection copy;
  if (!ReadRelaySection(reader.view, &copy)) {
    if (!stale) {
      *why = "the relay is writing";
      return SourceStatus::Busy;
    }
    *why = "the relay stopped in the middle of a write";
    return SourceStatus::Stopped;
  }
  reader.intervalMs = copy.intervalMs < 100     ? 100
                      : copy.intervalMs > 60000 ? 60000
                                                : copy.intervalMs;
  if (stale && copy.state != RelayNothingYet) {
    *why = "the relay has stopped writing (no relay runs in a user's session)";
    return SourceStatus::Stopped;
  }
  switch (copy.state) {
    case RelayNothingYet:
      *why = "no relay has written yet (the relay starts at a user's logon)";
      return SourceStatus::Stopped;
    case RelayNoMonitor:
      *why = "the relay finds no SpeedFan block in its session";
      return SourceStatus::Stopped;
    case RelayCopied:
      break;
    default:
      *why = "the relay refuses SpeedFan's block (see the relay's log)";
      return SourceStatus::Stopped;
  }
  if (const char *fault = SensorBlockFault(copy.block)) {
    *why = std::string("the relayed block is refused: ") + fault;
    return SourceStatus::Stopped;
  }
  *readings = RelayedReadings(copy.block);
  return SourceStatus::Live;
}

// HWiNFO publishes its block in the machine-wide namespace, so a service in
// session 0 sees it whichever session HWiNFO runs in.
#include <windows.h>

#include <vector>

#include "tools/sensor_service/hwinfo_layout.h"
#include "tools/sensor_service/sources.h"

namespace {

const char MappingName[] = "Global\\HWiNFO_SENS_SM2";
const char MutexName[] = "Global\\HWiNFO_SM2_MUTEX";
// How long a read waits for HWiNFO to finish its own write.
constexpr DWORD MutexWaitMs = 200;
// No HWiNFO block is near this; a larger one is not copied.
constexpr size_t MaximumBlock = 64u << 20;

// Copies the block: its header, then as much as the header names, both in
// the one hold of HWiNFO's mutex. Busy when HWiNFO holds it too long.
SourceStatus CopyBlock(const BYTE *view, size_t region, std::vector<uint8_t> *copy,
                       std::string *why) {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, MutexName);
  if (mutex != nullptr) {
    DWORD waited = WaitForSingleObject(mutex, MutexWaitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex);
      *why = "HWiNFO holds its mutex";
      return SourceStatus::Busy;
    }
  }
  size_t extent = HwinfoBlockExtent(view, region, region < MaximumBlock ? region : MaximumBlock);
  if (extent == 0) extent = region < HwinfoHeaderSize ? region : HwinfoHeaderSize;
  copy->assign(view, view + extent);
  if (mutex != nullptr) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return SourceStatus::Live;
}

}  // namespace

SourceStatus ReadHwinfo(SourceReadings *readings, std::string *why) {
  readings->clear();
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, MappingName);
  if (mapping == nullptr) {
    *why =
        "HWiNFO's shared memory is not there (HWiNFO is not running, or its shared memory "
        "support is off)";
    return SourceStatus::Stopped;
  }
  const BYTE *view = static_cast<const BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) {
    *why = "cannot map HWiNFO's shared memory (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(mapping);
    return SourceStatus::Stopped;
  }
  MEMORY_BASIC_INFORMATION region = {};
  VirtualQuery(view, &region, sizeof region);
  std::vector<uint8_t> copy;
  SourceStatus status = CopyBlock(view, region.RegionSize, &copy, why);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  if (status != SourceStatus::Live) return status;

  std::string error;
  switch (ParseHwinfoBlock(copy.data(), copy.size(), readings, &error)) {
    case HwinfoBlockState::Live:
      return SourceStatus::Live;
    case HwinfoBlockState::Stopped:
      *why = "HWiNFO marked its shared memory stopped";
      return SourceStatus::Stopped;
    case HwinfoBlockState::Malformed:
      break;
  }
  *why = "HWiNFO's shared memory cannot be read: " + error;
  return SourceStatus::Stopped;
}

#include "tools/sensor_service/block_writer.h"

#include <string.h>

namespace {

bool Published(const char *name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping == nullptr) return false;
  CloseHandle(mapping);
  return true;
}

}  // namespace

BlockOpen OpenSensorBlock(BlockWriter *writer, std::string *error) {
  if (writer->view != nullptr) return BlockOpen::Opened;
  for (const char *name : {SensorMappingName, SensorGlobalMappingName}) {
    if (Published(name)) {
      *error = std::string("another program publishes \"") + name + "\"";
      return BlockOpen::TakenByOther;
    }
  }
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      SensorBlockSize, SensorMappingName);
  if (mapping == nullptr) {
    *error = std::string("cannot create \"") + SensorMappingName + "\" (error " +
             std::to_string(GetLastError()) + ")";
    return BlockOpen::Failed;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Created by another program between the look and the creation.
    CloseHandle(mapping);
    *error = std::string("another program publishes \"") + SensorMappingName + "\"";
    return BlockOpen::TakenByOther;
  }
  void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, SensorBlockSize);
  if (view == nullptr) {
    *error = std::string("cannot map \"") + SensorMappingName + "\" (error " +
             std::to_string(GetLastError()) + ")";
    CloseHandle(mapping);
    return BlockOpen::Failed;
  }
  writer->mapping = mapping;
  writer->view = static_cast<BYTE *>(view);
  writer->last = {};
  return BlockOpen::Opened;
}

void WriteSensorBlock(BlockWriter *writer, const Readings &readings) {
  if (writer->view == nullptr) return;
  SensorBlock block = LaidOutBlock(readings);
  // A new block only when it changes: the fewer writes, the fewer reads
  // that meet one.
  if (memcmp(&block, &writer->last, sizeof block) == 0) return;
  memcpy(writer->view, &block, sizeof block);
  writer->last = block;
}

void CloseSensorBlock(BlockWriter *writer) {
  if (writer->view != nullptr) UnmapViewOfFile(writer->view);
  if (writer->mapping != nullptr) CloseHandle(writer->mapping);
  *writer = BlockWriter{};
}

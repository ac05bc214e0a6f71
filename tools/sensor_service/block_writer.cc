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

SensorBlock LaidOutBlock(const Readings &readings) {
  SensorBlock block = {};
  block.version = SensorBlockVersion;
  block.size = SensorBlockSize;
  WORD *counts[SensorKindCount] = {&block.temperatureCount, &block.fanCount, &block.voltageCount};
  BYTE(*slots[SensorKindCount])[4] = {block.temperatures, block.fans, block.voltages};
  for (size_t kind = 0; kind < SensorKindCount; ++kind) {
    const std::vector<int32_t> &group = readings.byKind[kind];
    size_t count = group.size() < SensorSlots ? group.size() : SensorSlots;
    *counts[kind] = static_cast<WORD>(count);
    for (size_t i = 0; i < count; ++i) {
      uint32_t bits = static_cast<uint32_t>(group[i]);
      for (size_t b = 0; b < 4; ++b) slots[kind][i][b] = static_cast<BYTE>(bits >> (8 * b));
    }
  }
  return block;
}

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

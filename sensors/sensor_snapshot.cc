#include "sensors/sensor_snapshot.h"

#include <string.h>

SensorSnapshot sensorSnapshot = {};

namespace {

void CopyFromView(SensorBlock *destination, const void *view) {
  memcpy(destination, view, SensorBlockSize);
}

// Copies the block from the view until two copies in a row agree; false when
// none do within the bound. Called through a pointer, so that the compiler
// cannot take two copies of the same memory for one.
bool CopySteadyBlock(const void *view, SensorBlock *steady) {
  SensorBlock copies[2];
  int latest = 0;
  copySensorBlock(&copies[latest], view);
  for (int taken = 1; taken < SensorBlockCopies; ++taken) {
    for (int pause = 0; pause < SensorCopyPause; ++pause) YieldProcessor();
    latest = 1 - latest;
    copySensorBlock(&copies[latest], view);
    if (memcmp(&copies[0], &copies[1], SensorBlockSize) == 0) {
      *steady = copies[latest];
      return true;
    }
  }
  return false;
}

}  // namespace

void (*copySensorBlock)(SensorBlock *destination, const void *view) = CopyFromView;

bool ReadSensorBlock(SensorBlock *destination) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName);
  if (mapping == nullptr) mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorGlobalMappingName);
  if (mapping == nullptr) return false;

  const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SensorBlockSize);
  if (view == nullptr) {
    CloseHandle(mapping);
    return false;
  }
  SensorBlock block;
  bool steady = CopySteadyBlock(view, &block);
  UnmapViewOfFile(view);
  CloseHandle(mapping);

  // The checks look at the copy that will be served, not at the live block,
  // which may have changed since.
  if (!steady || block.size != SensorBlockSize || block.version != SensorBlockVersion) return false;
  *destination = block;
  return true;
}

bool RefreshSnapshot() {
  if (!ReadSensorBlock(&sensorSnapshot.block)) return false;
  // The published counts are kept as they are; the MIB limits its rows to
  // the 32 slots of each array.
  sensorSnapshot.temperatureCount = sensorSnapshot.block.temperatureCount;
  sensorSnapshot.fanCount = sensorSnapshot.block.fanCount;
  sensorSnapshot.voltageCount = sensorSnapshot.block.voltageCount;
  return true;
}

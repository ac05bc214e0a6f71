#include "sensors/sensor_snapshot.h"

#include <string.h>

SensorSnapshot sensorSnapshot = {};

bool ReadSensorBlock(SensorBlock *destination) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName);
  if (mapping == nullptr) mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorGlobalMappingName);
  if (mapping == nullptr) return false;

  const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SensorBlockSize);
  if (view == nullptr) {
    CloseHandle(mapping);
    return false;
  }

  // Read through memcpy: the view is only byte-aligned as far as we know.
  const BYTE *bytes = static_cast<const BYTE *>(view);
  DWORD size;
  WORD version;
  memcpy(&size, bytes + offsetof(SensorBlock, size), sizeof size);
  memcpy(&version, bytes + offsetof(SensorBlock, version), sizeof version);
  bool valid = size == SensorBlockSize && version == SensorBlockVersion;
  if (valid) memcpy(destination, bytes, SensorBlockSize);

  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return valid;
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

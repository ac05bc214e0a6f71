// The block the agent reads, laid out from readings: version 1, 402 bytes,
// the counts and at most 32 readings of each kind as little-endian signed
// numbers. Shared by the publisher and the sensor service.
#pragma once

#include <stdint.h>

#include "sensors/sensor_snapshot.h"
#include "tools/publisher/sensor_readings.h"

inline SensorBlock LaidOutBlock(const Readings &readings) {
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

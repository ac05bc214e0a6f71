// HWiNFO's shared-memory block laid out byte by byte from its documented
// layout, for the tests and for the fake HWiNFO that plays the monitor under
// Wine. Elements can be made longer than the fields they hold, as a newer
// HWiNFO may make them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct FakeHwinfoSensor {
  uint32_t id, instance;
  std::string name, userName;  // UTF-8; written in the ANSI code page
};

struct FakeHwinfoReading {
  uint32_t type, sensorIndex, id;
  std::string label, userLabel, unit;
  double value;
};

constexpr uint32_t FakeHwinfoLive = 0x53695748;  // "HWiS"
constexpr uint32_t FakeHwinfoDead = 0x44414544;  // "DEAD"

std::vector<uint8_t> FakeHwinfoBlock(const std::vector<FakeHwinfoSensor> &sensors,
                                     const std::vector<FakeHwinfoReading> &readings,
                                     size_t padding = 0, uint32_t signature = FakeHwinfoLive);

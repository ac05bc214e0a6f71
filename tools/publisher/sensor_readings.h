// The readings of one block, by kind, in the block's raw units: hundredths
// of a degree, RPM and hundredths of a volt. The publisher lays them out,
// and so do the tests that publish blocks of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

// In the block's order: its counts and its arrays come in this order.
enum class SensorKind { Temperature, Fan, Voltage };
constexpr size_t SensorKindCount = 3;
constexpr SensorKind SensorKinds[SensorKindCount] = {SensorKind::Temperature, SensorKind::Fan,
                                                     SensorKind::Voltage};

struct Readings {
  // Written as {temperatures, fans, voltages}, such as {{455, -300}, {980}, {}}.
  Readings(std::vector<int32_t> temperatures = {}, std::vector<int32_t> fans = {},
           std::vector<int32_t> voltages = {})
      : byKind{std::move(temperatures), std::move(fans), std::move(voltages)} {}

  std::vector<int32_t> &operator[](SensorKind kind) { return byKind[static_cast<size_t>(kind)]; }
  const std::vector<int32_t> &operator[](SensorKind kind) const {
    return byKind[static_cast<size_t>(kind)];
  }

  std::vector<int32_t> byKind[SensorKindCount];  // indexed by SensorKind
};

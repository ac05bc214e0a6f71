// One reading as a hardware monitor reports it, before it is given a place
// in the block: what it measures, how to find it again and what to call it,
// and its value in the monitor's own unit.
#pragma once

#include <string>
#include <vector>

#include "tools/publisher/sensor_readings.h"

struct SourceReading {
  SensorKind kind;
  // The same sensor under the same key from one read to the next and across
  // restarts, whatever its place in the monitor's list.
  std::string key;
  std::string label;   // "CPU Package"
  std::string origin;  // where it comes from: HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"
  std::string unit;    // as the monitor writes it: "°C", "°F", "mV", "V", "RPM"
  double value;        // NaN when the monitor has no reading now
};

using SourceReadings = std::vector<SourceReading>;

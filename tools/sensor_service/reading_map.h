// Which of a monitor's readings the block holds, at which place, in the
// block's units: the temperatures, fans and voltages the settings choose,
// in the kept order, at most 32 of each.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/publisher/sensor_readings.h"
#include "tools/sensor_service/sensor_settings.h"
#include "tools/sensor_service/slot_order.h"
#include "tools/sensor_service/source_reading.h"

// A reading in the block's units: hundredths of a degree Celsius, RPM,
// hundredths of a volt. False for a unit that is not of its kind (or not
// known), a value no block reading holds, or a negative fan speed.
bool ToBlockUnits(SensorKind kind, const std::string &unit, double value, int32_t *reading);

struct TableEntry {
  SensorKind kind;
  size_t number;  // from 1, as the agent's rows count
  std::string key, label, origin;
};

struct MappedReadings {
  Readings readings;               // the block's, by kind
  std::vector<TableEntry> table;   // what each published reading is
  std::vector<std::string> notes;  // what was left out, and why
};

// Maps this read of the monitor; sensors not seen before join `order` (at
// the end of their kind), which the caller keeps. Readings with no value
// now, or of a unit that cannot be converted, are left out, not published as 0.
MappedReadings MapReadings(const SourceReadings &source, const SensorSettings &settings,
                           SlotOrder *order, bool *orderChanged);

// One line per published reading:
//   temperature 3: CPU Package (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "..."
std::string TableText(const std::vector<TableEntry> &table);

// The order in which the service publishes each kind of reading, kept in a
// small file beside it (dralvo-sensors.order) so that it lasts across
// restarts and changes of the monitor's list: one line per sensor ever
// seen, "KIND KEY", each kind in the order its sensors were first seen.
// A sensor keeps its place among the others however the monitor reorders
// them; a new one comes after all that were there before.
#pragma once

#include <string>
#include <vector>

#include "tools/publisher/sensor_readings.h"

struct SlotOrder {
  std::vector<std::string> keys[SensorKindCount];  // indexed by SensorKind
};

// The order kept at `path`; a missing file is an empty order. False, naming
// the line, for a file that is not one.
bool LoadSlotOrder(const std::string &path, SlotOrder *order, std::string *error);

// Writes the order to `path` through a file beside it, so that a stop in
// the middle leaves the old order or the new one, never half of one.
bool SaveSlotOrder(const std::string &path, const SlotOrder &order, std::string *error);

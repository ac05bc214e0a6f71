// LibreHardwareMonitor's data.json (its web server's tree of hardware and
// sensors) into readings.
#pragma once

#include <string>

#include "tools/sensor_service/source_reading.h"

// A value as the web server writes it, "45.3 °C", "45,3 °C" or "1200 RPM",
// in whatever locale the machine has: its number and its unit. False for
// text with no number ("-", "", "NaN").
bool ParseLhmValue(const std::string &text, double *value, std::string *unit);

// The temperatures, fans and voltages of the tree, in its order, each keyed
// by its SensorId and named after its hardware; a sensor with no number now
// is kept with a NaN value. False, with a reason, for text that is not such
// a tree.
bool ParseLhmData(const std::string &text, SourceReadings *readings, std::string *error);

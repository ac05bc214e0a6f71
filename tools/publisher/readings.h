// The readings a publisher shares, and where they come from: the command
// line, a small text file, or the machine's own hardware-monitor sensors.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/publisher/sensor_readings.h"

constexpr size_t MaximumReadings = 32;

// Adds one reading given in real units ("45.5" degrees, "980" RPM, "-1.25"
// volts). False, with a reason, for text that is not such a number, a value
// that does not fit, or a 33rd reading of a kind.
bool AddReading(SensorKind kind, const std::string &text, Readings *readings, std::string *error);

// Reads lines such as "temp 45.5", "fan 980" and "volt -1.25"; blank lines
// and text after '#' are ignored.
bool ReadReadingsFile(const std::string &path, Readings *readings, std::string *error);

// One input of a Linux hardware-monitor tree (/sys/class/hwmon): the file
// that holds its reading, what to call it, and its last reading (raw units).
struct HwmonSensor {
  SensorKind kind;
  std::string path;
  std::string name;  // "coretemp Core 0": the chip's name and the input's label or file
  int32_t reading = 0;
  bool warned = false;  // a read of it has failed, and that has been said
};

// The sensors of a hardware-monitor tree: every hwmonN/tempK_input
// (millidegrees), fanK_input (RPM) and inK_input (millivolts), by kind and
// then in the order of N and K, at most 32 of a kind, each with its first
// reading. Inputs that
// cannot be read now are left out. False, with a reason, when none is left.
bool FindHwmonSensors(const std::string &root, std::vector<HwmonSensor> *sensors,
                      std::string *error);

// Reads every sensor anew. One whose file fails keeps its last reading, and
// its first failure is added to `warnings` (once for the whole run).
void RereadHwmonSensors(std::vector<HwmonSensor> *sensors, std::vector<std::string> *warnings);

// The sensors' readings, in their order.
Readings HwmonReadings(const std::vector<HwmonSensor> &sensors);

// "temperature", "fan speed" or "voltage".
const char *KindName(SensorKind kind);

// The readings `seconds` into a drift around the given ones: each wanders
// a little, and never far from where it started.
Readings Drifted(const Readings &base, double seconds);

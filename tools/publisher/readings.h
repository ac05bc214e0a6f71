// The readings a publisher shares, and where they come from: the command
// line, a small text file, or the machine's own hardware-monitor sensors.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

constexpr size_t MaximumReadings = 32;

// Raw values as the block carries them: hundredths of a degree, RPM and
// hundredths of a volt.
struct PublishedReadings {
  std::vector<int32_t> temperatures;
  std::vector<int32_t> fans;
  std::vector<int32_t> voltages;
};

enum class SensorKind { Temperature, Fan, Voltage };

// Adds one reading given in real units ("45.5" degrees, "980" RPM, "-1.25"
// volts). False, with a reason, for text that is not such a number, a value
// that does not fit, or a 33rd reading of a kind.
bool AddReading(SensorKind kind, const std::string &text, PublishedReadings *readings,
                std::string *error);

// Reads lines such as "temp 45.5", "fan 980" and "volt -1.25"; blank lines
// and text after '#' are ignored.
bool ReadReadingsFile(const std::string &path, PublishedReadings *readings, std::string *error);

// The sensors of a Linux hardware-monitor tree (/sys/class/hwmon): every
// hwmonN/tempK_input (millidegrees), fanK_input (RPM) and inK_input
// (millivolts), in the order of N and K. False when it holds none.
bool ReadHwmonSensors(const std::string &root, PublishedReadings *readings, std::string *error);

// The readings `seconds` into a drift around the given ones: each wanders
// a little, and never far from where it started.
PublishedReadings Drifted(const PublishedReadings &base, double seconds);

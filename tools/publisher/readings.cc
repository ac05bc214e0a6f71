/*
 * Turns text, files and Linux sensor inputs into whole numbers in the block's units, grouped by
 * kind. Typed values and file lines both pass through AddReading, which checks them, scales them
 * and appends them under the limit of 32 per kind. Sensors take another path: FindHwmonSensors
 * picks and orders them once, RereadHwmonSensors refreshes them in place, and HwmonReadings copies
 * their values out. As the list never changes after the search, a sensor keeps its index for the
 * whole run. Drifted works on a copy of finished readings and keeps no state.
 */
#include "tools/publisher/readings.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The block's unit per real unit: hundredths for degrees and volts.
double Scale(SensorKind kind) { return kind == SensorKind::Fan ? 1.0 : 100.0; }

// A value in the block's units, rounded half up to the whole number the
// block holds; false when no 32-bit reading holds it.
bool Rounded(double raw, int32_t *reading) {
  // Halves go up for negative values too: 1234.5 becomes 1235 and -1234.5 becomes -1234. The range
  // test is written as a negation so that NaN, which fails every comparison, is refused; it must
  // precede the cast, which is undefined for values that do not fit.
  double rounded = floor(raw + 0.5);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return false;
  *reading = static_cast<int32_t>(rounded);
  return true;
}

bool AddRaw(SensorKind kind, double raw, Readings *readings, std::string *error) {
  std::vector<int32_t> &group = (*readings)[kind];
  // Checked before anything is added, so a refused reading leaves the group as it was.
  if (group.size() >= MaximumReadings) {
    *error = std::string("more than 32 readings of ") + KindName(kind);
    return false;
  }
  int32_t reading;
  if (!Rounded(raw, &reading)) {
    *error = std::string(KindName(kind)) + " out of range";
    return false;
  }
  group.push_back(reading);
  return true;
}

// A hwmon input's value in the block's units: millidegrees and millivolts
// become hundredths, fans are RPM already. False when the file has no number.
bool ReadHwmonInput(const HwmonSensor &sensor, int32_t *reading) {
  std::ifstream file(sensor.path);
  long long value;
  // On failure `reading` is left untouched, which is what lets RereadHwmonSensors keep the last
  // value.
  if (!(file >> value)) return false;
  // Dividing by 10.0 rather than 10 keeps the fraction for rounding: 45678 millidegrees become
  // 4567.8 and then 4568.
  return Rounded(sensor.kind == SensorKind::Fan ? static_cast<double>(value) : value / 10.0,
                 reading);
}

// The first line of a small text file, or "" when it has none.
std::string FirstLine(const std::filesystem::path &path) {
  // A file that is missing or cannot be opened simply yields no line, so callers can test for ""
  // and fall back to another name.
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace

const char *KindName(SensorKind kind) {
  switch (kind) {
    case SensorKind::Temperature:
      return "temperature";
    case SensorKind::Fan:
      return "fan speed";
    case SensorKind::Voltage:
      return "voltage";
  }
  return "";
}

bool AddReading(SensorKind kind, const std::string &text, Readings *readings, std::string *error) {
  const char *start = text.c_str();
  char *end = nullptr;
  double value = strtod(start, &end);
  // The whole text must be one number, so "45.5C" fails at the C. strtod also accepts "nan" and
  // "inf" and returns infinity on overflow; isfinite refuses those.
  if (text.empty() || end == start || *end != '\0' || !isfinite(value)) {
    *error = "'" + text + "' is not a " + KindName(kind) + " (a number such as 45.5)";
    return false;
  }
  // A fan turns at 0 RPM or faster; a negative speed is a typing mistake.
  if (kind == SensorKind::Fan && value < 0) {
    *error = "'" + text + "' is not a fan speed (0 RPM or more)";
    return false;
  }
  // Scaling comes before rounding, so 45.5 degrees become 4550 and 980 RPM stay 980.
  return AddRaw(kind, value * Scale(kind), readings, error);
}

bool ReadReadingsFile(const std::string &path, Readings *readings, std::string *error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  const std::map<std::string, SensorKind> kinds = {
      {"temp", SensorKind::Temperature}, {"fan", SensorKind::Fan}, {"volt", SensorKind::Voltage}};
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string kind, value, extra;
    // Blank and comment-only lines are skipped but still counted, so the number in an error
    // message matches the file.
    if (!(words >> kind)) continue;
    auto found = kinds.find(kind);
    if (found == kinds.end() || !(words >> value) || (words >> extra)) {
      *error = path + ":" + std::to_string(number) + ": expected 'temp|fan|volt VALUE'";
      return false;
    }
    std::string reason;
    // AddReading's reason gets the file and line put in front. Readings from earlier lines stay in
    // `readings` when a later one fails.
    if (!AddReading(found->second, value, readings, &reason)) {
      *error = path + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}

bool FindHwmonSensors(const std::string &root, std::vector<HwmonSensor> *sensors,
                      std::string *error) {
  namespace fs = std::filesystem;
  // Carries the numbers N and K beside the sensor for sorting only; as text, temp10 would come
  // before temp2.
  struct Input {
    long device;
    long channel;
    HwmonSensor sensor;
  };
  const std::pair<const char *, SensorKind> prefixes[] = {
      {"temp", SensorKind::Temperature}, {"fan", SensorKind::Fan}, {"in", SensorKind::Voltage}};
  const std::string suffix = "_input";
  std::vector<Input> inputs;
  std::error_code failure;
  // The error code keeps a root that cannot be opened from throwing: the loop runs zero times and
  // the search ends in the "no hardware sensors" message.
  for (const fs::directory_entry &device : fs::directory_iterator(root, failure)) {
    std::string deviceName = device.path().filename().string();
    if (deviceName.compare(0, 5, "hwmon") != 0) continue;
    long deviceNumber = strtol(deviceName.c_str() + 5, nullptr, 10);
    std::string chip = FirstLine(device.path() / "name");
    if (chip.empty()) chip = deviceName;
    std::error_code inner;
    for (const fs::directory_entry &file : fs::directory_iterator(device.path(), inner)) {
      std::string name = file.path().filename().string();
      for (const auto &[prefix, kind] : prefixes) {
        size_t length = strlen(prefix);
        // The length test demands at least one character between prefix and suffix, which rules
        // out "temp_input". It must stay ahead of the suffix comparison, whose unsigned
        // subtraction would wrap for a short name.
        if (name.compare(0, length, prefix) != 0 || name.size() <= length + suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          continue;
        std::string digits = name.substr(length, name.size() - length - suffix.size());
        // Keeps the short prefix "in" from matching other names that merely begin with those
        // letters.
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stem = name.substr(0, name.size() - suffix.size());
        std::string label = FirstLine(device.path() / (stem + "_label"));
        inputs.push_back(
            {deviceNumber, strtol(digits.c_str(), nullptr, 10),
             HwmonSensor{kind, file.path().string(), chip + " " + (label.empty() ? stem : label)}});
      }
    }
  }
  // Grouped by kind, so that the list reads as the MIB's indices do.
  std::sort(inputs.begin(), inputs.end(), [](const Input &a, const Input &b) {
    if (a.sensor.kind != b.sensor.kind) return a.sensor.kind < b.sensor.kind;
    return a.device != b.device ? a.device < b.device : a.channel < b.channel;
  });
  sensors->clear();
  size_t counts[3] = {};
  for (Input &input : inputs) {
    // The limit is tested first, so inputs beyond it are not read. Only a successful read takes a
    // place: of 33 temperatures with one unreadable, the other 32 are kept.
    size_t &count = counts[static_cast<int>(input.sensor.kind)];
    // A sensor that cannot be read at the start (some report an error) is left out.
    if (count >= MaximumReadings || !ReadHwmonInput(input.sensor, &input.sensor.reading)) continue;
    ++count;
    sensors->push_back(input.sensor);
  }
  if (sensors->empty()) {
    *error = "this machine has no hardware sensors under " + root;
    return false;
  }
  return true;
}

void RereadHwmonSensors(std::vector<HwmonSensor> *sensors, std::vector<std::string> *warnings) {
  for (HwmonSensor &sensor : *sensors) {
    // The read has to stand first in the condition: behind the `warned` test, a sensor that failed
    // once would never be read again. This way it recovers by itself, though a later failure stays
    // silent.
    if (!ReadHwmonInput(sensor, &sensor.reading) && !sensor.warned) {
      sensor.warned = true;
      warnings->push_back("cannot read " + sensor.path + " (" + sensor.name +
                          "): keeping its last reading");
    }
  }
}

Readings HwmonReadings(const std::vector<HwmonSensor> &sensors) {
  Readings readings;
  for (const HwmonSensor &sensor : sensors) readings[sensor.kind].push_back(sensor.reading);
  return readings;
}

Readings Drifted(const Readings &base, double seconds) {
  Readings drifted = base;
  // Up to a degree, 30 RPM and 0.02 V either way, each at its own pace.
  const double amplitudes[SensorKindCount] = {100.0, 30.0, 2.0};
  for (size_t kind = 0; kind < SensorKindCount; ++kind) {
    std::vector<int32_t> &group = drifted.byKind[kind];
    for (size_t i = 0; i < group.size(); ++i) {
      // All readings swing with the same period, about 44 seconds (7 times 2 pi), and the index
      // shifts the phase. At 0 seconds the first temperature is unchanged, while the second gets
      // 100 * sin(1.3), rounded to 96: 4550 becomes 4646.
      double wobble = amplitudes[kind] * sin(seconds / 7.0 + 1.3 * static_cast<double>(i));
      double value = group[i] + floor(wobble + 0.5);
      // The sum is made in double and clamped before the cast, so a reading near the 32-bit limits
      // stops there instead of overflowing.
      group[i] = static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
    }
  }
  return drifted;
}

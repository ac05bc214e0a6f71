#include "tools/publisher/readings.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::vector<int32_t> *Group(SensorKind kind, PublishedReadings *readings) {
  switch (kind) {
    case SensorKind::Temperature:
      return &readings->temperatures;
    case SensorKind::Fan:
      return &readings->fans;
    case SensorKind::Voltage:
      return &readings->voltages;
  }
  return nullptr;
}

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

// The block's unit per real unit: hundredths for degrees and volts.
double Scale(SensorKind kind) { return kind == SensorKind::Fan ? 1.0 : 100.0; }

bool AddRaw(SensorKind kind, double raw, PublishedReadings *readings, std::string *error) {
  std::vector<int32_t> *group = Group(kind, readings);
  if (group->size() >= MaximumReadings) {
    *error = std::string("more than 32 readings of ") + KindName(kind);
    return false;
  }
  double rounded = floor(raw + 0.5);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    *error = std::string(KindName(kind)) + " out of range";
    return false;
  }
  group->push_back(static_cast<int32_t>(rounded));
  return true;
}

}  // namespace

bool AddReading(SensorKind kind, const std::string &text, PublishedReadings *readings,
                std::string *error) {
  const char *start = text.c_str();
  char *end = nullptr;
  double value = strtod(start, &end);
  if (text.empty() || end == start || *end != '\0' || !isfinite(value)) {
    *error = "'" + text + "' is not a " + KindName(kind) + " (a number such as 45.5)";
    return false;
  }
  return AddRaw(kind, value * Scale(kind), readings, error);
}

bool ReadReadingsFile(const std::string &path, PublishedReadings *readings, std::string *error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  const std::map<std::string, SensorKind> kinds = {
      {"temp", SensorKind::Temperature}, {"fan", SensorKind::Fan}, {"volt", SensorKind::Voltage}};
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string kind, value, extra;
    if (!(words >> kind)) continue;
    auto found = kinds.find(kind);
    if (found == kinds.end() || !(words >> value) || (words >> extra)) {
      *error = path + ":" + std::to_string(number) + ": expected 'temp|fan|volt VALUE'";
      return false;
    }
    std::string reason;
    if (!AddReading(found->second, value, readings, &reason)) {
      *error = path + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}

bool ReadHwmonSensors(const std::string &root, PublishedReadings *readings, std::string *error) {
  namespace fs = std::filesystem;
  struct Input {
    long device;
    long channel;
    SensorKind kind;
    fs::path path;
  };
  const std::pair<const char *, SensorKind> prefixes[] = {
      {"temp", SensorKind::Temperature}, {"fan", SensorKind::Fan}, {"in", SensorKind::Voltage}};
  std::vector<Input> inputs;
  std::error_code failure;
  for (const fs::directory_entry &device : fs::directory_iterator(root, failure)) {
    std::string deviceName = device.path().filename().string();
    if (deviceName.compare(0, 5, "hwmon") != 0) continue;
    long deviceNumber = strtol(deviceName.c_str() + 5, nullptr, 10);
    std::error_code inner;
    for (const fs::directory_entry &file : fs::directory_iterator(device.path(), inner)) {
      std::string name = file.path().filename().string();
      for (const auto &[prefix, kind] : prefixes) {
        size_t length = strlen(prefix);
        const std::string suffix = "_input";
        if (name.compare(0, length, prefix) != 0 || name.size() <= length + suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          continue;
        std::string digits = name.substr(length, name.size() - length - suffix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        inputs.push_back({deviceNumber, strtol(digits.c_str(), nullptr, 10), kind, file.path()});
      }
    }
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input &a, const Input &b) {
    return a.device != b.device ? a.device < b.device : a.channel < b.channel;
  });
  for (const Input &input : inputs) {
    // A sensor that cannot be read right now (some report an error) is left out.
    std::ifstream file(input.path);
    long value;
    if (!(file >> value)) continue;
    std::vector<int32_t> *group = Group(input.kind, readings);
    if (group->size() >= MaximumReadings) continue;
    // Millidegrees and millivolts become hundredths; fans are RPM already.
    double raw = input.kind == SensorKind::Fan ? static_cast<double>(value) : value / 10.0;
    std::string ignored;
    AddRaw(input.kind, raw, readings, &ignored);
  }
  if (readings->temperatures.empty() && readings->fans.empty() && readings->voltages.empty()) {
    *error = "this machine has no hardware sensors under " + root;
    return false;
  }
  return true;
}

PublishedReadings Drifted(const PublishedReadings &base, double seconds) {
  PublishedReadings drifted = base;
  // Up to a degree, 30 RPM and 0.02 V either way, each at its own pace.
  const std::pair<std::vector<int32_t> *, double> groups[] = {
      {&drifted.temperatures, 100.0}, {&drifted.fans, 30.0}, {&drifted.voltages, 2.0}};
  for (const auto &[group, amplitude] : groups) {
    for (size_t i = 0; i < group->size(); ++i) {
      double wobble = amplitude * sin(seconds / 7.0 + 1.3 * static_cast<double>(i));
      double value = (*group)[i] + floor(wobble + 0.5);
      (*group)[i] = static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
    }
  }
  return drifted;
}

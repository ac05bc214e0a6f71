#include "tools/sensor_service/sensor_settings.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>

namespace {

std::string Trimmed(const std::string &text) {
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

bool Names(const std::vector<std::string> &names, const SourceReading &reading) {
  return std::any_of(names.begin(), names.end(), [&](const std::string &name) {
    return name == reading.key || name == reading.label;
  });
}

}  // namespace

bool ParseSourceName(const std::string &text, SourceName *source) {
  if (text == "hwinfo")
    *source = SourceName::Hwinfo;
  else if (text == "lhm")
    *source = SourceName::Lhm;
  else if (text == "relay")
    *source = SourceName::Relay;
  else
    return false;
  return true;
}

const char *SourceNameText(SourceName source) {
  switch (source) {
    case SourceName::Hwinfo:
      return "hwinfo";
    case SourceName::Lhm:
      return "lhm";
    case SourceName::Relay:
      break;
  }
  return "relay";
}

bool ReadSensorSettings(const std::string &path, SensorSettings *settings, std::string *error) {
  std::ifstream file(path);
  if (!file) return true;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    size_t space = line.find_first_of(" \t");
    std::string name = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : Trimmed(line.substr(space));
    auto fail = [&](const std::string &why) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    if (value.empty()) return fail("'" + name + "' needs a value");
    if (name == "source") {
      if (!ParseSourceName(value, &settings->source)) return fail("source is hwinfo, lhm or relay");
    } else if (name == "port") {
      char *end = nullptr;
      long port = strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) return fail("port is a number from 1 to 65535");
      settings->port = static_cast<int>(port);
    } else if (name == "include") {
      settings->include.push_back(value);
    } else if (name == "exclude") {
      settings->exclude.push_back(value);
    } else {
      return fail("unknown setting '" + name + "' (source, port, include or exclude)");
    }
  }
  return true;
}

bool Chosen(const SensorSettings &settings, const SourceReading &reading) {
  if (!settings.include.empty() && !Names(settings.include, reading)) return false;
  return !Names(settings.exclude, reading);
}

#include "tools/sensor_service/lhm_json.h"

#include <math.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A node's text member, or "" when it has none or it is not text.
std::string Member(const json &node, const char *name) {
  auto found = node.find(name);
  return found != node.end() && found->is_string() ? found->get<std::string>() : "";
}

bool KindOf(const std::string &type, SensorKind *kind) {
  if (type == "Temperature")
    *kind = SensorKind::Temperature;
  else if (type == "Fan")
    *kind = SensorKind::Fan;
  else if (type == "Voltage")
    *kind = SensorKind::Voltage;
  else
    return false;
  return true;
}

// The tree is at most a few levels deep; a deeper one is not the server's.
constexpr int MaximumDepth = 64;

// `path` holds the Text of each node above this one: the root, the machine,
// the hardware, the sensor group.
bool Walk(const json &node, std::vector<std::string> *path, int depth, SourceReadings *readings,
          std::string *error) {
  if (!node.is_object()) {
    *error = "a node of the tree is not an object";
    return false;
  }
  if (depth > MaximumDepth) {
    *error = "the tree is deeper than a hardware monitor's";
    return false;
  }
  std::string text = Member(node, "Text");
  SensorKind kind;
  std::string id = Member(node, "SensorId");
  if (!id.empty() && KindOf(Member(node, "Type"), &kind)) {
    double value = NAN;
    std::string unit;
    if (!ParseLhmValue(Member(node, "Value"), &value, &unit)) value = NAN;
    // Named after the hardware it belongs to: the node above its group.
    std::string hardware = path->size() >= 2 ? (*path)[path->size() - 2] : "";
    readings->push_back(
        {kind, "lhm " + id, text, "LibreHardwareMonitor \"" + hardware + "\"", unit, value});
  }
  auto children = node.find("Children");
  if (children == node.end()) return true;
  if (!children->is_array()) {
    *error = "\"Children\" of \"" + text + "\" is not a list";
    return false;
  }
  path->push_back(text);
  for (const json &child : *children)
    if (!Walk(child, path, depth + 1, readings, error)) return false;
  path->pop_back();
  return true;
}

}  // namespace

bool ParseLhmValue(const std::string &text, double *value, std::string *unit) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  size_t end = text.find_first_not_of("+-0123456789.,", start);
  if (end == std::string::npos) end = text.size();
  std::string number = text.substr(start, end - start);
  // The last separator is the decimal one; any before it group thousands
  // ("1,234.5" and "1.234,5" alike). One alone is the decimal separator.
  size_t decimal = number.find_last_of(".,");
  std::string plain;
  for (size_t i = 0; i < number.size(); ++i) {
    if (i == decimal)
      plain += '.';
    else if (number[i] != '.' && number[i] != ',')
      plain += number[i];
  }
  if (plain.empty()) return false;
  char *stop = nullptr;
  double parsed = strtod(plain.c_str(), &stop);
  if (stop == plain.c_str() || *stop != '\0' || !isfinite(parsed)) return false;
  size_t unitStart = text.find_first_not_of(' ', end);
  *unit = unitStart == std::string::npos ? "" : text.substr(unitStart);
  while (!unit->empty() && unit->back() == ' ') unit->pop_back();
  *value = parsed;
  return true;
}

bool ParseLhmData(const std::string &text, SourceReadings *readings, std::string *error) {
  readings->clear();
  json tree = json::parse(text, nullptr, false);
  if (tree.is_discarded()) {
    *error = "data.json is not JSON";
    return false;
  }
  std::vector<std::string> path;
  if (!Walk(tree, &path, 0, readings, error)) {
    readings->clear();
    return false;
  }
  return true;
}

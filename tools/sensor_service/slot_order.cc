#include "tools/sensor_service/slot_order.h"

#include <filesystem>
#include <fstream>

namespace {

const char *const KindWords[SensorKindCount] = {"temperature", "fan", "voltage"};

}  // namespace

bool LoadSlotOrder(const std::string &path, SlotOrder *order, std::string *error) {
  *order = {};
  std::ifstream file(path);
  if (!file) return true;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    size_t kind = 0;
    while (kind < SensorKindCount && word != KindWords[kind]) ++kind;
    if (kind == SensorKindCount || space == std::string::npos || space + 1 == line.size()) {
      *error = path + ":" + std::to_string(number) + ": expected 'temperature|fan|voltage KEY'";
      return false;
    }
    order->keys[kind].push_back(line.substr(space + 1));
  }
  return true;
}

bool SaveSlotOrder(const std::string &path, const SlotOrder &order, std::string *error) {
  std::string partial = path + ".new";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    for (size_t kind = 0; kind < SensorKindCount; ++kind)
      for (const std::string &key : order.keys[kind]) file << KindWords[kind] << ' ' << key << '\n';
    file.flush();
    if (!file) {
      *error = "cannot write " + partial;
      return false;
    }
  }
  std::error_code failure;
  std::filesystem::rename(partial, path, failure);
  if (failure) {
    *error = "cannot replace " + path + ": " + failure.message();
    return false;
  }
  return true;
}

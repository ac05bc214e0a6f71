#include "tools/sensor_service/reading_map.h"

#include <math.h>

#include <map>

#include "tools/publisher/readings.h"

namespace {

// How a unit's value becomes the block's real unit (°C, RPM, V).
struct Conversion {
  SensorKind kind;
  const char *unit;
  double scale, offset;  // real = value * scale + offset
};

const Conversion Conversions[] = {
    {SensorKind::Temperature,
     "\xC2\xB0"
     "C",
     1.0, 0.0},
    {SensorKind::Temperature, "C", 1.0, 0.0},
    {SensorKind::Temperature,
     "\xC2\xB0"
     "F",
     5.0 / 9.0, -32.0 * 5.0 / 9.0},
    {SensorKind::Temperature, "F", 5.0 / 9.0, -32.0 * 5.0 / 9.0},
    {SensorKind::Fan, "RPM", 1.0, 0.0},
    {SensorKind::Fan, "rpm", 1.0, 0.0},
    {SensorKind::Voltage, "V", 1.0, 0.0},
    {SensorKind::Voltage, "mV", 0.001, 0.0},
};

std::string Named(const SourceReading &reading) {
  return std::string(KindName(reading.kind)) + " " + reading.label + " (" + reading.origin + ")";
}

}  // namespace

bool ToBlockUnits(SensorKind kind, const std::string &unit, double value, int32_t *reading) {
  for (const Conversion &conversion : Conversions) {
    if (conversion.kind != kind || unit != conversion.unit) continue;
    double real = value * conversion.scale + conversion.offset;
    if (kind == SensorKind::Fan && real < 0) return false;
    double raw = floor(real * (kind == SensorKind::Fan ? 1.0 : 100.0) + 0.5);
    if (!(raw >= -2147483648.0 && raw <= 2147483647.0)) return false;
    *reading = static_cast<int32_t>(raw);
    return true;
  }
  return false;
}

MappedReadings MapReadings(const SourceReadings &source, const SensorSettings &settings,
                           SlotOrder *order, bool *orderChanged) {
  *orderChanged = false;
  // Each reading by its key; a key the monitor gives twice is told apart
  // by its count ("... #2"), in the monitor's order.
  std::map<std::string, const SourceReading *> byKey[SensorKindCount];
  std::vector<SourceReading> keyed;
  keyed.reserve(source.size());
  std::map<std::string, int> uses;
  for (const SourceReading &reading : source) {
    keyed.push_back(reading);
    int use = ++uses[reading.key];
    if (use > 1) keyed.back().key += " #" + std::to_string(use);
  }
  for (const SourceReading &reading : keyed)
    byKey[static_cast<size_t>(reading.kind)][reading.key] = &reading;

  for (size_t kind = 0; kind < SensorKindCount; ++kind) {
    std::map<std::string, bool> known;
    for (const std::string &key : order->keys[kind]) known[key] = true;
    for (const SourceReading &reading : keyed) {
      if (static_cast<size_t>(reading.kind) != kind || known.count(reading.key)) continue;
      known[reading.key] = true;
      order->keys[kind].push_back(reading.key);
      *orderChanged = true;
    }
  }

  MappedReadings mapped;
  for (size_t kind = 0; kind < SensorKindCount; ++kind) {
    std::vector<int32_t> &published = mapped.readings.byKind[kind];
    for (const std::string &key : order->keys[kind]) {
      auto found = byKey[kind].find(key);
      if (found == byKey[kind].end() || !Chosen(settings, *found->second)) continue;
      const SourceReading &reading = *found->second;
      int32_t value;
      if (!isfinite(reading.value)) {
        mapped.notes.push_back(Named(reading) + " is left out while it has no reading");
        continue;
      }
      if (!ToBlockUnits(reading.kind, reading.unit, reading.value, &value)) {
        mapped.notes.push_back(Named(reading) + " is left out: its unit \"" + reading.unit +
                               "\" is not one of a " + KindName(reading.kind) +
                               ", or its value does not fit");
        continue;
      }
      if (published.size() >= MaximumReadings) {
        mapped.notes.push_back(Named(reading) + " is left out: the block holds 32 of a kind");
        continue;
      }
      published.push_back(value);
      mapped.table.push_back(
          {reading.kind, published.size(), reading.key, reading.label, reading.origin});
    }
  }
  return mapped;
}

std::string TableText(const std::vector<TableEntry> &table) {
  std::string text;
  for (const TableEntry &entry : table)
    text += std::string(KindName(entry.kind)) + " " + std::to_string(entry.number) + ": " +
            entry.label + " (" + entry.origin + "), key \"" + entry.key + "\"\n";
  return text;
}

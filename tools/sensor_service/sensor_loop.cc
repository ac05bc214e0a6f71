#include "tools/sensor_service/sensor_loop.h"

#include <fstream>
#include <set>

#include "tools/publisher/readings.h"
#include "tools/sensor_service/block_writer.h"
#include "tools/sensor_service/reading_map.h"
#include "tools/sensor_service/sources.h"

namespace {

SourceStatus ReadSource(const SensorSettings &settings, SourceReadings *readings,
                        std::string *why) {
  switch (settings.source) {
    case SourceName::Hwinfo:
      return ReadHwinfo(readings, why);
    case SourceName::Lhm:
      return ReadLhm(settings.port, readings, why);
    case SourceName::Relay:
      break;
  }
  return ReadRelay(readings, why);
}

// The kept order; a file that cannot be read is set aside (never lost) and
// a new order begun.
SlotOrder KeptOrder(const LoopOptions &options, LogLine log) {
  SlotOrder order;
  std::string error;
  if (LoadSlotOrder(OrderPath(options), &order, &error)) return order;
  std::string aside = OrderPath(options) + ".bad";
  MoveFileExA(OrderPath(options).c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING);
  log(error + "; set aside as " + aside + ", and a new order begun");
  return {};
}

std::string Counted(size_t count, const char *noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string OrderPath(const LoopOptions &options) {
  return options.folder + "\\dralvo-sensors.order";
}
std::string TablePath(const LoopOptions &options) {
  return options.folder + "\\dralvo-sensors.table";
}

void RunSensorLoop(const LoopOptions &options, HANDLE stop, LogLine log) {
  const char *source = SourceNameText(options.settings.source);
  log(std::string("reading ") + source + " every " + std::to_string(options.intervalMs) + " ms");
  SlotOrder order = KeptOrder(options, log);
  BlockWriter writer;
  std::set<std::string> said;  // what is logged once for the whole run
  auto sayOnce = [&](const std::string &line) {
    if (said.insert(line).second) log(line);
  };
  std::string stopped = "-", table = "-", waiting;
  do {
    SourceReadings readings;
    std::string why;
    SourceStatus status = ReadSource(options.settings, &readings, &why);
    if (status == SourceStatus::Busy) continue;
    if (status == SourceStatus::Stopped) {
      if (writer.view != nullptr) {
        CloseSensorBlock(&writer);
        log(why + ": the block is removed until " + source + " is back");
      } else if (why != stopped) {
        log(why + ": waiting for " + source);
      }
      stopped = why;
      continue;
    }
    stopped.clear();

    bool changed;
    MappedReadings mapped = MapReadings(readings, options.settings, &order, &changed);
    std::string error;
    if (changed && !SaveSlotOrder(OrderPath(options), order, &error)) sayOnce(error);
    for (const std::string &note : mapped.notes) sayOnce(note);
    std::string now = TableText(mapped.table);
    if (now != table) {
      table = now;
      log("the table:\n" +
          (table.empty() ? std::string("(no readings)") : table.substr(0, table.size() - 1)));
      std::ofstream(TablePath(options), std::ios::binary | std::ios::trunc) << table;
    }

    if (writer.view == nullptr) {
      switch (OpenSensorBlock(&writer, &error)) {
        case BlockOpen::TakenByOther:
          if (error != waiting) log(error + ", which keeps it: waiting until it is gone");
          waiting = error;
          continue;
        case BlockOpen::Failed:
          sayOnce(error);
          continue;
        case BlockOpen::Opened:
          waiting.clear();
          log(std::string("publishing \"") + SensorMappingName + "\" from " + source + ": " +
              Counted(mapped.readings[SensorKind::Temperature].size(), "temperature") + ", " +
              Counted(mapped.readings[SensorKind::Fan].size(), "fan") + ", " +
              Counted(mapped.readings[SensorKind::Voltage].size(), "voltage"));
          break;
      }
    }
    WriteSensorBlock(&writer, mapped.readings);
  } while (WaitForSingleObject(stop, options.intervalMs) == WAIT_TIMEOUT);
  if (writer.view != nullptr) log("stopped; the block is removed");
  CloseSensorBlock(&writer);
}

bool SensorTable(const LoopOptions &options, std::string *text) {
  SourceReadings readings;
  std::string why;
  SourceStatus status = ReadSource(options.settings, &readings, &why);
  if (status != SourceStatus::Live) {
    *text = why + "\n";
    return false;
  }
  std::string error;
  SlotOrder order;
  if (!LoadSlotOrder(OrderPath(options), &order, &error)) {
    *text = error + "\n";
    return false;
  }
  bool changed;
  MappedReadings mapped = MapReadings(readings, options.settings, &order, &changed);
  *text = TableText(mapped.table);
  for (const std::string &note : mapped.notes) *text += "(" + note + ")\n";
  return true;
}

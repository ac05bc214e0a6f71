// The sensor service's own cost per refresh, for what it does between two
// reads of the monitor: a copy of HWiNFO's block (or data.json) parsed, the
// readings mapped to their places, and the block laid out and written. The
// reads themselves (a mapping opened, or a request to 127.0.0.1) are the
// system's. Prints CPU time per refresh, the share of one core at one
// refresh a second, and the process's peak memory; asserts nothing.
//   sensor_service_bench [--smoke]
// --smoke runs each case once, timing nothing.
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "tests/support/hwinfo_block.h"
#include "tools/sensor_service/block_writer.h"
#include "tools/sensor_service/hwinfo_layout.h"
#include "tools/sensor_service/lhm_json.h"
#include "tools/sensor_service/reading_map.h"

namespace {

// A large machine's HWiNFO: 24 sensors of 12 readings of every type.
std::vector<uint8_t> LargeHwinfoBlock() {
  std::vector<FakeHwinfoSensor> sensors;
  std::vector<FakeHwinfoReading> readings;
  for (uint32_t s = 0; s < 24; ++s) {
    sensors.push_back({0xF0000000 + s, 0, "Sensor " + std::to_string(s), ""});
    for (uint32_t r = 0; r < 12; ++r)
      readings.push_back({r % 9, s, r, "Reading " + std::to_string(r), "",
                          r % 9 == 1   ? "°C"
                          : r % 9 == 2 ? "V"
                          : r % 9 == 3 ? "RPM"
                                       : "W",
                          40.0 + r});
  }
  return FakeHwinfoBlock(sensors, readings);
}

// data.json of as many sensors, in the web server's shape.
std::string LargeLhmData() {
  std::string json = "{\"Text\": \"Sensor\", \"Children\": [{\"Text\": \"PC\", \"Children\": [";
  for (int h = 0; h < 24; ++h) {
    json += std::string(h ? "," : "") + "{\"Text\": \"Hardware " + std::to_string(h) +
            "\", \"Children\": [{\"Text\": \"Temperatures\", \"Children\": [";
    for (int s = 0; s < 12; ++s)
      json += std::string(s ? "," : "") + "{\"Text\": \"T" + std::to_string(s) +
              "\", \"SensorId\": \"/hw/" + std::to_string(h) + "/temperature/" + std::to_string(s) +
              "\", \"Type\": \"" + (s % 3 ? "Temperature" : "Load") +
              "\", \"Value\": \"45,3 °C\", \"Min\": \"30,0 °C\", \"Max\": \"80,0 °C\", " +
              "\"ImageURL\": \"images/transparent.png\", \"Children\": []}";
    json += "]}]}";
  }
  return json + "]}]}";
}

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds per refresh, over `rounds` refreshes after a first one.
template <typename Refresh>
double Measure(int rounds, Refresh refresh) {
  refresh();
  double start = CpuSeconds();
  for (int i = 0; i < rounds; ++i) refresh();
  return (CpuSeconds() - start) / rounds;
}

void Print(const char *name, size_t published, double perRefresh) {
  printf("%-30s %3zu published: %7.1f us CPU per refresh, %.4f%% of a core at one a second\n", name,
         published, perRefresh * 1e6, perRefresh * 100.0);
}

}  // namespace

int main(int argc, char **argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int rounds = smoke ? 1 : 2000;
  std::vector<uint8_t> hwinfo = LargeHwinfoBlock();
  std::string lhm = LargeLhmData();
  SensorSettings settings;
  SlotOrder order;
  // The block is written into memory of the bench's own, not a named
  // mapping: the write is the same copy, and no other program is disturbed.
  SensorBlock target;
  BlockWriter writer;
  writer.view = reinterpret_cast<BYTE *>(&target);
  std::string error;
  size_t published = 0;
  auto publish = [&](const SourceReadings &readings) {
    bool changed;
    MappedReadings mapped = MapReadings(readings, settings, &order, &changed);
    WriteSensorBlock(&writer, mapped.readings);
    published = mapped.table.size();
  };
  double hwinfoTime = Measure(rounds, [&] {
    std::vector<uint8_t> copy(hwinfo);  // the copy taken under HWiNFO's mutex
    SourceReadings readings;
    ParseHwinfoBlock(copy.data(), copy.size(), &readings, &error);
    publish(readings);
  });
  Print("HWiNFO, 288 readings:", published, hwinfoTime);
  size_t hwinfoPublished = published;
  order = {};
  double lhmTime = Measure(rounds, [&] {
    SourceReadings readings;
    ParseLhmData(lhm, &readings, &error);
    publish(readings);
  });
  Print("data.json, 288 sensors:", published, lhmTime);
  printf("data.json costs %.1f times what HWiNFO's block does\n", lhmTime / hwinfoTime);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("HWiNFO block %zu bytes, data.json %zu bytes; peak memory of the process %ld KiB\n",
         hwinfo.size(), lhm.size(), usage.ru_maxrss);
  // A case that published nothing measured nothing.
  return hwinfoPublished > 0 && published > 0 ? 0 : 1;
}

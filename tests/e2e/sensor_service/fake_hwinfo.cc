// fake_hwinfo READINGS: plays HWiNFO for the sensor service's test under Wine.
// Publishes "Global\HWiNFO_SENS_SM2" in HWiNFO's documented layout, guarded
// by "Global\HWiNFO_SM2_MUTEX", from the file READINGS, which it reads again
// whenever it changes:
//   sensor ID INSTANCE NAME[|USER NAME]
//   reading TYPE SENSOR-INDEX ID UNIT VALUE LABEL[|USER LABEL]   (VALUE may be nan)
//   padding N      elements N bytes longer than their fields
//   dead           the block marked stopped, as HWiNFO leaves it when it ends
//   gone           no block at all (the mapping closed) while this runs on
// Each block written is announced on stdout: "wrote N readings" or "gone".
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/hwinfo_block.h"

namespace {

constexpr DWORD MappingSize = 1u << 20;

std::string Slurp(const char *path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void Split(const std::string &text, std::string *name, std::string *user) {
  size_t bar = text.find('|');
  *name = text.substr(0, bar);
  *user = bar == std::string::npos ? "" : text.substr(bar + 1);
}

std::string Rest(std::istringstream &words) {
  std::string rest;
  std::getline(words, rest);
  size_t start = rest.find_first_not_of(' ');
  return start == std::string::npos ? "" : rest.substr(start);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fake_hwinfo READINGS\n");
    return 2;
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\HWiNFO_SM2_MUTEX");
  HANDLE mapping = nullptr;
  BYTE *view = nullptr;
  std::string last = "-";
  for (;;) {
    std::string text = Slurp(argv[1]);
    if (text != last) {
      last = text;
      std::vector<FakeHwinfoSensor> sensors;
      std::vector<FakeHwinfoReading> readings;
      size_t padding = 0;
      uint32_t signature = FakeHwinfoLive;
      bool gone = false;
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "sensor") {
          FakeHwinfoSensor sensor = {};
          words >> std::hex >> sensor.id >> std::dec >> sensor.instance;
          Split(Rest(words), &sensor.name, &sensor.userName);
          sensors.push_back(sensor);
        } else if (what == "reading") {
          FakeHwinfoReading reading = {};
          std::string value;
          words >> reading.type >> reading.sensorIndex >> reading.id >> reading.unit >> value;
          reading.value = value == "nan" ? NAN : strtod(value.c_str(), nullptr);
          Split(Rest(words), &reading.label, &reading.userLabel);
          readings.push_back(reading);
        } else if (what == "padding") {
          words >> padding;
        } else if (what == "dead") {
          signature = FakeHwinfoDead;
        } else if (what == "gone") {
          gone = true;
        }
      }
      if (gone) {
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
        view = nullptr;
        mapping = nullptr;
        printf("gone\n");
      } else {
        if (mapping == nullptr) {
          mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       MappingSize, "Global\\HWiNFO_SENS_SM2");
          view = mapping == nullptr
                     ? nullptr
                     : static_cast<BYTE *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
          if (view == nullptr) {
            fprintf(stderr, "fake_hwinfo: cannot publish (error %lu)\n", GetLastError());
            return 1;
          }
        }
        std::vector<uint8_t> block = FakeHwinfoBlock(sensors, readings, padding, signature);
        if (block.size() > MappingSize) block.resize(MappingSize);
        WaitForSingleObject(mutex, INFINITE);
        memset(view, 0, MappingSize);
        memcpy(view, block.data(), block.size());
        ReleaseMutex(mutex);
        printf("wrote %zu readings%s\n", readings.size(),
               signature == FakeHwinfoDead ? ", marked dead" : "");
      }
      fflush(stdout);
    }
    Sleep(100);
  }
}

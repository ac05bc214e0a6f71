#include "tools/sensor_service/hwinfo_layout.h"

#include <stdio.h>
#include <string.h>

#include <cmath>

namespace {

uint32_t Dword(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

double Double(const uint8_t *at) {
  double value;
  memcpy(&value, at, sizeof value);
  return value;
}

// A fixed-size text field, up to its first NUL, from the ANSI code page
// HWiNFO writes (Latin-1 for the degree sign and its kin) into UTF-8.
std::string Text(const uint8_t *at, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && at[i] != 0; ++i) {
    if (at[i] < 0x80) {
      text += static_cast<char>(at[i]);
    } else {
      text += static_cast<char>(0xC0 | at[i] >> 6);
      text += static_cast<char>(0x80 | (at[i] & 0x3F));
    }
  }
  return text;
}

struct Section {
  uint64_t offset, elementSize, count;
  uint64_t End() const { return offset + elementSize * count; }
};

struct Header {
  uint32_t signature;
  Section sensors, readings;
};

Header ReadHeader(const uint8_t *data) {
  return {Dword(data),
          {Dword(data + 20), Dword(data + 24), Dword(data + 28)},
          {Dword(data + 32), Dword(data + 36), Dword(data + 40)}};
}

std::string Hex(uint32_t value) {
  char text[11];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

size_t HwinfoBlockExtent(const uint8_t *data, size_t size, size_t limit) {
  if (size < HwinfoHeaderSize) return 0;
  Header header = ReadHeader(data);
  // 32-bit sizes and counts, multiplied in 64 bits: no product overflows.
  uint64_t end = HwinfoHeaderSize;
  if (header.sensors.End() > end) end = header.sensors.End();
  if (header.readings.End() > end) end = header.readings.End();
  return end <= limit ? static_cast<size_t>(end) : 0;
}

HwinfoBlockState ParseHwinfoBlock(const uint8_t *data, size_t size, SourceReadings *readings,
                                  std::string *error) {
  readings->clear();
  if (size < HwinfoHeaderSize) {
    *error = "the block is shorter than its header";
    return HwinfoBlockState::Malformed;
  }
  Header header = ReadHeader(data);
  if (header.signature == HwinfoDeadSignature) return HwinfoBlockState::Stopped;
  if (header.signature != HwinfoLiveSignature) {
    *error = "the block has no HWiNFO signature (" + Hex(header.signature) + ")";
    return HwinfoBlockState::Malformed;
  }
  const struct {
    const Section &section;
    uint64_t least;
    const char *name;
  } sections[] = {{header.sensors, HwinfoSensorSize, "sensor"},
                  {header.readings, HwinfoReadingSize, "reading"}};
  for (const auto &each : sections) {
    if (each.section.count > 0 && each.section.elementSize < each.least) {
      *error = std::string("its ") + each.name + " elements are " +
               std::to_string(each.section.elementSize) + " bytes, fewer than the " +
               std::to_string(each.least) + " they hold";
      return HwinfoBlockState::Malformed;
    }
    if (each.section.End() > size || each.section.offset > size) {
      *error = std::string("its ") + each.name + " section ends past the block's " +
               std::to_string(size) + " bytes";
      return HwinfoBlockState::Malformed;
    }
  }

  for (uint64_t i = 0; i < header.readings.count; ++i) {
    const uint8_t *reading = data + header.readings.offset + i * header.readings.elementSize;
    SensorKind kind;
    switch (Dword(reading)) {
      case HwinfoTemperature:
        kind = SensorKind::Temperature;
        break;
      case HwinfoFan:
        kind = SensorKind::Fan;
        break;
      case HwinfoVoltage:
        kind = SensorKind::Voltage;
        break;
      default:
        continue;
    }
    uint32_t sensorIndex = Dword(reading + 4);
    // A reading of a sensor the block does not have: named by its index alone.
    std::string sensorName = "sensor " + std::to_string(sensorIndex);
    std::string sensorKey = "#" + std::to_string(sensorIndex);
    if (sensorIndex < header.sensors.count) {
      const uint8_t *sensor =
          data + header.sensors.offset + sensorIndex * header.sensors.elementSize;
      std::string user = Text(sensor + 8 + HwinfoNameSize, HwinfoNameSize);
      sensorName = user.empty() ? Text(sensor + 8, HwinfoNameSize) : user;
      sensorKey = Hex(Dword(sensor)) + "." + std::to_string(Dword(sensor + 4));
    }
    const uint8_t *labels = reading + 12;
    std::string original = Text(labels, HwinfoNameSize);
    std::string user = Text(labels + HwinfoNameSize, HwinfoNameSize);
    const uint8_t *unit = labels + 2 * HwinfoNameSize;
    readings->push_back({kind, "hwinfo " + sensorKey + " " + original,
                         user.empty() ? original : user, "HWiNFO \"" + sensorName + "\"",
                         Text(unit, HwinfoUnitSize), Double(unit + HwinfoUnitSize)});
  }
  return HwinfoBlockState::Live;
}

#include "tests/support/hwinfo_block.h"

#include <string.h>

namespace {

void PutDword(std::vector<uint8_t> *block, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) (*block)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// UTF-8 into Latin-1 (the ANSI code page's degree sign), cut to the field.
void PutText(std::vector<uint8_t> *block, size_t at, size_t size, const std::string &text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size() && out + 1 < size; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      c = static_cast<unsigned char>((c & 0x1F) << 6 | (text[++i] & 0x3F));
    }
    (*block)[at + out++] = c;
  }
}

}  // namespace

std::vector<uint8_t> FakeHwinfoBlock(const std::vector<FakeHwinfoSensor> &sensors,
                                     const std::vector<FakeHwinfoReading> &readings, size_t padding,
                                     uint32_t signature) {
  const size_t header = 44, sensorSize = 264 + padding, readingSize = 316 + padding;
  const size_t sensorOffset = header + padding;
  const size_t readingOffset = sensorOffset + sensors.size() * sensorSize;
  std::vector<uint8_t> block(readingOffset + readings.size() * readingSize);
  PutDword(&block, 0, signature);
  PutDword(&block, 4, 2);  // version
  PutDword(&block, 8, 0);  // revision
  // 12..19: the time of the last poll, left at 0.
  const uint32_t fields[] = {
      static_cast<uint32_t>(sensorOffset),   static_cast<uint32_t>(sensorSize),
      static_cast<uint32_t>(sensors.size()), static_cast<uint32_t>(readingOffset),
      static_cast<uint32_t>(readingSize),    static_cast<uint32_t>(readings.size())};
  for (size_t i = 0; i < 6; ++i) PutDword(&block, 20 + 4 * i, fields[i]);
  for (size_t i = 0; i < sensors.size(); ++i) {
    size_t at = sensorOffset + i * sensorSize;
    PutDword(&block, at, sensors[i].id);
    PutDword(&block, at + 4, sensors[i].instance);
    PutText(&block, at + 8, 128, sensors[i].name);
    PutText(&block, at + 136, 128, sensors[i].userName);
  }
  for (size_t i = 0; i < readings.size(); ++i) {
    size_t at = readingOffset + i * readingSize;
    const FakeHwinfoReading &reading = readings[i];
    PutDword(&block, at, reading.type);
    PutDword(&block, at + 4, reading.sensorIndex);
    PutDword(&block, at + 8, reading.id);
    PutText(&block, at + 12, 128, reading.label);
    PutText(&block, at + 140, 128, reading.userLabel);
    PutText(&block, at + 268, 16, reading.unit);
    const double values[4] = {reading.value, reading.value, reading.value, reading.value};
    memcpy(&block[at + 284], values, sizeof values);
  }
  return block;
}

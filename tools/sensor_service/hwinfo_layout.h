// HWiNFO's shared-memory block, read from a copy of it. The block says how
// large its header's sections and elements are; they are read by those
// sizes, so that a newer HWiNFO with longer elements still reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tools/sensor_service/source_reading.h"

// The fixed part of the header that locates everything else.
constexpr size_t HwinfoHeaderSize = 44;
constexpr size_t HwinfoSensorSize = 264;   // the fields of a sensor element we read
constexpr size_t HwinfoReadingSize = 316;  // the fields of a reading element we read
constexpr size_t HwinfoNameSize = 128;
constexpr size_t HwinfoUnitSize = 16;

// The signatures HWiNFO writes: live, and after it has stopped.
constexpr uint32_t HwinfoLiveSignature = 0x53695748;  // "HWiS"
constexpr uint32_t HwinfoDeadSignature = 0x44414544;  // "DEAD"

// The reading types of the block.
enum HwinfoReadingType : uint32_t {
  HwinfoNone = 0,
  HwinfoTemperature = 1,
  HwinfoVoltage = 2,
  HwinfoFan = 3,
  HwinfoCurrent = 4,
  HwinfoPower = 5,
  HwinfoClock = 6,
  HwinfoUsage = 7,
  HwinfoOther = 8,
};

enum class HwinfoBlockState { Live, Stopped, Malformed };

// How many bytes of the block hold the header and every element it names,
// from the header alone (`size` bytes of it at `data`); 0 when the header is
// incomplete or names more than `limit` bytes.
size_t HwinfoBlockExtent(const uint8_t *data, size_t size, size_t limit);

// The temperatures, fans and voltages of the block, in its order; other
// types are left out. Stopped for a block HWiNFO marked so; Malformed, with
// a reason, for one whose header points outside it.
HwinfoBlockState ParseHwinfoBlock(const uint8_t *data, size_t size, SourceReadings *readings,
                                  std::string *error);

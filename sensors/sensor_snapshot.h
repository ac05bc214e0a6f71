// The readings that the hardware monitor publishes in shared memory, and the
// agent's own copy of them.
#pragma once

#include <stddef.h>

#include "platform/windows_api.h"

constexpr UINT SensorSlots = 32;
constexpr DWORD SensorBlockSize = 402;
constexpr WORD SensorBlockVersion = 1;

// The published record, byte for byte (little-endian, no padding).
#pragma pack(push, 1)
struct SensorBlock {
  WORD version;
  WORD reserved1;
  DWORD size;
  DWORD reserved2;
  WORD temperatureCount;
  WORD fanCount;
  WORD voltageCount;
  BYTE temperatures[SensorSlots][4];  // signed 32-bit readings
  BYTE fans[SensorSlots][4];
  BYTE voltages[SensorSlots][4];
};
#pragma pack(pop)

static_assert(sizeof(SensorBlock) == SensorBlockSize, "the record is 402 bytes");
static_assert(offsetof(SensorBlock, temperatureCount) == 12, "count offsets");
static_assert(offsetof(SensorBlock, temperatures) == 18, "reading offsets");
static_assert(offsetof(SensorBlock, fans) == 146, "reading offsets");
static_assert(offsetof(SensorBlock, voltages) == 274, "reading offsets");

// The last block that passed the checks, and its counts widened to 32 bits.
// It stays at one place for the whole load: the MIB's rows point into it.
struct SensorSnapshot {
  SensorBlock block;
  DWORD temperatureCount;
  DWORD fanCount;
  DWORD voltageCount;
};

extern SensorSnapshot sensorSnapshot;

// The mapping's session name, and the same name in the machine-wide namespace.
inline constexpr char SensorMappingName[] = "SFSharedMemory_ALM";
inline constexpr char SensorGlobalMappingName[] = "Global\\SFSharedMemory_ALM";

// The monitor shares no lock with its readers, so a copy taken while it
// writes can mix old and new bytes. A read therefore copies the block until
// two copies in a row agree, at most this many times, and a block that
// never holds still is refused like a missing one.
constexpr int SensorBlockCopies = 4;
// Copies taken back to back can both fall into one stalled write of the
// monitor's (the reader's copy itself holds the writer up) and agree on a
// torn block; a short pause between them, this many spin-wait hints, lets
// such a write go on first.
constexpr int SensorCopyPause = 8;

// How a copy of the block is taken from the view; tests put a copy of their
// own here to play a monitor that writes while the agent reads.
extern void (*copySensorBlock)(SensorBlock *destination, const void *view);

bool ReadSensorBlock(SensorBlock *destination);
bool RefreshSnapshot();

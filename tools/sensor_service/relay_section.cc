#include "tools/sensor_service/relay_section.h"

#include <string.h>

namespace {

// How often a read tries again when it meets a write under way: a write is
// one copy of 402 bytes, so a few tries are plenty.
constexpr int ReadTries = 64;

uint32_t LoadSequence(const RelaySection *section) {
  return __atomic_load_n(&section->sequence, __ATOMIC_ACQUIRE);
}

}  // namespace

void InitRelaySection(RelaySection *section, uint32_t serviceSession) {
  section->layoutVersion = RelayLayoutVersion;
  section->serviceSession = serviceSession;
  __atomic_store_n(&section->magic, RelayMagic, __ATOMIC_RELEASE);
}

const char *SensorBlockFault(const SensorBlock &block) {
  if (block.version != SensorBlockVersion) return "its version is not 1";
  if (block.size != SensorBlockSize) return "its size field is not 402";
  return nullptr;
}

bool WriteRelaySection(RelaySection *section, uint32_t writerSession, uint32_t intervalMs,
                       uint32_t state, const SensorBlock *block, bool takeStuck) {
  uint32_t sequence = LoadSequence(section);
  // An odd sequence is a write under way; a stuck one is taken over by
  // moving on to the next odd sequence.
  if (sequence % 2 != 0 && !takeStuck) return false;
  uint32_t writing = sequence % 2 != 0 ? sequence + 2 : sequence + 1;
  if (!__atomic_compare_exchange_n(&section->sequence, &sequence, writing, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return false;
  section->writerSession = writerSession;
  section->intervalMs = intervalMs;
  section->state = state;
  if (block != nullptr) memcpy(&section->block, block, sizeof *block);
  __atomic_store_n(&section->sequence, writing + 1, __ATOMIC_RELEASE);
  return true;
}

bool ReadRelaySection(const RelaySection *section, RelaySection *copy) {
  for (int tries = 0; tries < ReadTries; ++tries) {
    uint32_t before = LoadSequence(section);
    if (before % 2 != 0) continue;
    memcpy(copy, section, sizeof *copy);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (LoadSequence(section) == before) {
      copy->sequence = before;
      return true;
    }
  }
  return false;
}

SourceReadings RelayedReadings(const SensorBlock &block) {
  struct Group {
    SensorKind kind;
    WORD count;
    const BYTE (*slots)[4];
    const char *name, *label, *unit;
    double scale;
  };
  const Group groups[] = {
      {SensorKind::Temperature, block.temperatureCount, block.temperatures, "temperature",
       "Temperature",
       "\xC2\xB0"
       "C",
       0.01},
      {SensorKind::Fan, block.fanCount, block.fans, "fan", "Fan", "RPM", 1.0},
      {SensorKind::Voltage, block.voltageCount, block.voltages, "voltage", "Voltage", "V", 0.01},
  };
  SourceReadings readings;
  for (const Group &group : groups) {
    size_t count = group.count < SensorSlots ? group.count : SensorSlots;
    for (size_t i = 0; i < count; ++i) {
      uint32_t bits = 0;
      for (size_t b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(group.slots[i][b]) << (8 * b);
      std::string number = std::to_string(i + 1);
      readings.push_back({group.kind, std::string("relay ") + group.name + " " + number,
                          std::string(group.label) + " " + number, "SpeedFan, relayed", group.unit,
                          static_cast<int32_t>(bits) * group.scale});
    }
  }
  return readings;
}

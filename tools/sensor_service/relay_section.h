// The relay section: how a SpeedFan in a user's desktop session reaches the
// sensor service in session 0. The service creates "Global\DralvoSensorRelay"
// (a user may not create a Global\ name), which interactive users may map
// for reading and writing and nobody but the system may change the rights
// of; the relay in the user's session copies SpeedFan's block into it at
// every interval. The service reads it as one more source: it checks the
// copied block again (any interactive user can write the section) and
// republishes it under the plain name, as it does for the other monitors.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sensors/sensor_snapshot.h"
#include "tools/sensor_service/source_reading.h"

inline constexpr char RelaySectionName[] = "Global\\DralvoSensorRelay";
constexpr uint32_t RelayMagic = 0x594C5244;  // "DRLY"
constexpr uint16_t RelayLayoutVersion = 1;

// What the relay last found in its session.
enum RelayState : uint32_t {
  RelayNothingYet = 0,  // no relay has written
  RelayCopied = 1,      // SpeedFan's block, copied whole
  RelayNoMonitor = 2,   // no SpeedFan block in the relay's session
  RelayRefused = 3,     // SpeedFan's block fails the agent's checks
};

// The section, byte for byte (little-endian, no padding). The relay writes
// under `sequence`: odd while a write is under way, and 2 more after each,
// so that a reader sees whole writes only, and a sequence that stays the
// same for a few of the relay's intervals tells that the relay has stopped.
#pragma pack(push, 1)
struct RelaySection {
  uint32_t magic;          // set by the service
  uint16_t layoutVersion;  // set by the service
  uint16_t reserved;
  uint32_t serviceSession;  // the service's session, set by the service
  uint32_t writerSession;   // the session of the relay that wrote last
  uint32_t intervalMs;      // how often that relay writes
  uint32_t sequence;
  uint32_t state;  // RelayState
  SensorBlock block;
};
#pragma pack(pop)

// The same bytes for a 32-bit relay and a 64-bit service.
static_assert(sizeof(RelaySection) == 28 + SensorBlockSize, "the section is 430 bytes");
static_assert(offsetof(RelaySection, sequence) == 20,
              "the sequence, 4-byte aligned for its atomic operations");

// The service's part of the header, written once it has created the section.
void InitRelaySection(RelaySection *section, uint32_t serviceSession);

// Why the agent would refuse this block (its version or size field), or
// nullptr when it would serve it.
const char *SensorBlockFault(const SensorBlock &block);

// The relay's write: the state and (for RelayCopied) the block, under the
// sequence. False, changing nothing, while another relay's write is under
// way; `takeStuck` takes over a write that a relay began and never ended.
bool WriteRelaySection(RelaySection *section, uint32_t writerSession, uint32_t intervalMs,
                       uint32_t state, const SensorBlock *block, bool takeStuck);

// A whole write of the section into `copy`; false when every try met a
// write under way.
bool ReadRelaySection(const RelaySection *section, RelaySection *copy);

// The readings of a copied block, in its order, keyed by their place
// ("relay temperature 1"), in its units (hundredths of a degree and of a
// volt, RPM); at most 32 of a kind, as the agent serves them.
SourceReadings RelayedReadings(const SensorBlock &block);

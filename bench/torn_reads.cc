// How often a GET returns a reading that was never published, while a
// monitor rewrites the block non-stop ("non-stop"), and while it rewrites it
// every 20 microseconds ("every-20us", still far busier than a real one):
// every reading flips between 0 and -1 with each write (a whole-block copy,
// as a publisher makes it), so any other value came from a copy taken
// halfway through a write. Measured with the agent's read as it is (copies
// until two in a row, a short pause apart, agree) and with a single copy,
// for comparison. Prints; asserts nothing.
//   torn_reads [READINGS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/entry_points.h"
#include "sensors/sensor_snapshot.h"
#include "tests/support/agent_state.h"

namespace {

// A copy step that hands out the same bytes twice: the read then takes one
// copy of the block, as it did before it compared two.
bool repeat = false;
SensorBlock kept;
void CopyOnce(SensorBlock *destination, const void *view) {
  if (!repeat) memcpy(&kept, view, sizeof kept);
  repeat = !repeat;
  *destination = kept;
}

struct Tally {
  long long readings = 0, neverPublished = 0, refused = 0;
};

// The names of one read: 16 readings of each kind.
std::vector<Ids> ReadNames() {
  std::vector<Ids> names;
  for (UINT group = 2; group <= 4; ++group)
    for (UINT n = 1; n <= 16; ++n) names.push_back(AgentIds({1, group, n}));
  return names;
}

Tally Measure(long long wanted) {
  Tally tally;
  std::vector<Ids> names = ReadNames();
  while (tally.readings < wanted) {
    BindingList bindings(names);
    QueryResult answer = Query(SNMP_PDU_GET, &bindings);
    if (!answer.result) {
      ++tally.refused;
      continue;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      LONG value = bindings[i].value.asnValue.number;
      ++tally.readings;
      if (value != 0 && value != -1) ++tally.neverPublished;
    }
  }
  return tally;
}

// One line per writer and way of reading, which scripts/soak.sh sums up
// over many runs: the readings returned, how many of every million were
// never published, and the share of reads refused instead of answered.
void Print(const char *writer, const char *how, const Tally &tally, size_t perRead) {
  double answered = static_cast<double>(tally.readings) / static_cast<double>(perRead);
  printf(
      "%-10s %-11s %10lld readings, %8.1f never published per million, %5.1f%% of reads "
      "refused\n",
      writer, how, tally.readings,
      1e6 * static_cast<double>(tally.neverPublished) / static_cast<double>(tally.readings),
      100.0 * static_cast<double>(tally.refused) / (answered + static_cast<double>(tally.refused)));
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  long long wanted = argc > 1 ? atoll(argv[1]) : 1000000;
  ResetAgent();
  void (*original)(SensorBlock *, const void *) = copySensorBlock;
  Readings zeros, ones;
  for (size_t g = 0; g < SensorKindCount; ++g) {
    zeros.byKind[g].assign(32, 0);
    ones.byKind[g].assign(32, -1);
  }
  std::vector<BYTE> blocks[2] = {MakeBlock(zeros), MakeBlock(ones)};
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      SensorBlockSize, SensorMappingName);
  BYTE *view =
      mapping != nullptr
          ? static_cast<BYTE *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, SensorBlockSize))
          : nullptr;
  if (view == nullptr) {
    fprintf(stderr, "torn_reads: cannot publish the block\n");
    return 1;
  }
  memcpy(view, blocks[0].data(), SensorBlockSize);

  // The monitor writes, then waits `pause` microseconds (0: not at all).
  for (int pause : {0, 20}) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      using Clock = std::chrono::steady_clock;
      for (size_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        memcpy(view, blocks[n % 2].data(), SensorBlockSize);
        for (Clock::time_point until = Clock::now() + std::chrono::microseconds(pause);
             pause > 0 && Clock::now() < until;) {
        }
      }
    });
    const char *kind = pause == 0 ? "non-stop" : "every-20us";
    copySensorBlock = original;
    Print(kind, "agent-read", Measure(wanted), ReadNames().size());
    copySensorBlock = CopyOnce;
    Print(kind, "single-copy", Measure(wanted), ReadNames().size());
    stop = true;
    writer.join();
  }

  UnmapViewOfFile(view);
  CloseHandle(mapping);
  ResetAgent();
  return 0;
}

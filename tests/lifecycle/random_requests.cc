// Random requests against the real module, loaded and called as the SNMP
// service does it, with the platform's own SnmpUtil allocators, while the
// published block changes, moves between its two names, goes away and comes
// back: every answer is checked against the model of the agent's contract.
//   random_requests [--soak] [REQUESTS [SEED]]
// --soak leaves out the waits for the snapshot to age (which take seconds)
// and prints the memory in use after the first tenth and at the end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/entry_points.h"
#include "sensors/sensor_snapshot.h"
#include "tests/lifecycle/module_host.h"
#include "tests/support/agent_model.h"
#include "tests/support/memory_use.h"
#include "tests/support/test_support.h"

namespace {

uint32_t state = 1;
uint32_t Next(uint32_t bound) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state % bound;
}

// A block of random readings, now and then one the agent must refuse.
std::vector<BYTE> RandomBlock() {
  Readings readings;
  for (std::vector<int32_t> &group : readings.byKind) {
    uint32_t count = Next(4) == 0 ? 32 : Next(6);
    for (uint32_t i = 0; i < count; ++i)
      group.push_back(static_cast<int32_t>(Next(4) == 0 ? state : Next(20001)) - 10000);
  }
  std::vector<BYTE> bytes = MakeBlock(readings);
  if (Next(8) == 0) SetWord(&bytes, 12 + 2 * Next(3), static_cast<WORD>(33 + Next(65503)));
  if (Next(20) == 0) SetWord(&bytes, 0, 2);
  if (Next(20) == 0) SetDword(&bytes, 4, 400);
  return bytes;
}

Ids RandomName(const std::vector<ModelRow> &rows) {
  const UINT pool[] = {0,
                       1,
                       2,
                       3,
                       4,
                       5,
                       6,
                       7,
                       8,
                       31,
                       32,
                       33,
                       TestEnterpriseNumber,
                       TestEnterpriseNumber + 1,
                       4294967295u};
  Ids name;
  switch (Next(4)) {
    case 0:
    case 1:
      if (!rows.empty()) {
        name = rows[Next(static_cast<uint32_t>(rows.size()))].name;
        if (Next(3) == 0) name.resize(name.size() - Next(3));
        if (Next(3) == 0) name.push_back(pool[Next(15)]);
        break;
      }
      [[fallthrough]];
    case 2:
      name = AgentIds({1, Next(9), Next(35)});
      name.resize(7 + Next(4));
      break;
    default:
      for (uint32_t length = Next(12); length > 0; --length) name.push_back(pool[Next(15)]);
  }
  return name;
}

// A value the host left in a binding: the agent releases one that it
// replaces and leaves the others alone.
void PresetValue(AsnAny *value) {
  switch (Next(4)) {
    case 0:
      value->asnType = ASN_INTEGER;
      value->asnValue.number = 4242;
      break;
    case 1: {
      value->asnType = ASN_OCTETSTRING;
      value->asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(6));
      memcpy(value->asnValue.string.stream, "left", 5);
      value->asnValue.string.length = 4;
      value->asnValue.string.dynamic = TRUE;
      break;
    }
    default:
      value->asnType = ASN_NULL;
  }
}

}  // namespace

void PrintMemory(const char *when, long requests) {
  MemoryUse use = CurrentMemoryUse();
  printf("%s (%ld requests): resident %lld kB, heap in use %lld bytes\n", when, requests,
         use.residentKilobytes, use.heapBytes);
}

int main(int argc, char **argv) {
  bool soak = argc > 1 && strcmp(argv[1], "--soak") == 0;
  int first = soak ? 2 : 1;
  long requests = argc > first ? atol(argv[first]) : 20000;
  state = argc > first + 1 ? static_cast<uint32_t>(atol(argv[first + 1])) : 20261222u;
  if (state == 0) state = 1;

  Module module;
  if (!module.Load()) {
    printf("cannot load %s\n", ModuleFile);
    return 1;
  }
  HANDLE trapEvent;
  AsnObjectIdentifier region;
  module.init(0, &trapEvent, &region);

  AgentModel model;
  std::unique_ptr<PublishedBlock> published;
  long checked = 0, skipped = 0, mismatches = 0, reloads = 0;
  int walksOnly = 0;

  for (long request = 0; request < requests; ++request) {
    if (soak && request == requests / 10) PrintMemory("after the first tenth", request);
    uint32_t action = Next(100);
    if (action < 8) {
      // The monitor publishes other readings, or stops, or moves names.
      published.reset();
      model.published = Next(10) != 0;
      if (model.published) {
        model.block = RandomBlock();
        const char *name = Next(5) == 0 ? SensorGlobalMappingName : SensorMappingName;
        published = std::make_unique<PublishedBlock>(name, model.block);
      }
      continue;
    }
    if (action == 8 && Next(40) == 0 && !soak) {
      // New readings, then a manager that only walks, once the snapshot is
      // past its age limit: the walk sees the new readings.
      if (published) {
        model.block = RandomBlock();
        published->Write(model.block);
      }
      Sleep(static_cast<DWORD>(SnapshotMaxAge + 20));
      walksOnly = 5;
      continue;
    }
    if (action == 9 && Next(20) == 0) {
      // A reload starts from nothing: no snapshot, no table.
      module.Unload();
      if (!module.Load()) {
        printf("cannot load %s again\n", ModuleFile);
        return 1;
      }
      module.init(0, &trapEvent, &region);
      model.Reload();
      ++reloads;
      continue;
    }

    UINT type = walksOnly > 0 ? SNMP_PDU_GETNEXT
                : action < 55 ? SNMP_PDU_GET
                : action < 97 ? SNMP_PDU_GETNEXT
                : action < 99 ? SNMP_PDU_SET
                              : state;
    if (walksOnly > 0) --walksOnly;
    std::vector<ModelRow> rows = model.Rows();
    ModelExchange exchange;
    exchange.type = type;
    for (uint32_t count = Next(7); count > 0; --count) exchange.names.push_back(RandomName(rows));
    BindingList bindings(exchange.names);
    for (size_t i = 0; i < exchange.names.size(); ++i) {
      PresetValue(&bindings[i].value);
      exchange.before.push_back(DescribeValue(bindings[i].value));
    }

    exchange.status = -1;
    exchange.index = exchange.indexBefore = 77;
    exchange.start = GetTickCount64();
    exchange.result =
        module.query(type, 0, bindings.get(), nullptr, &exchange.status, &exchange.index);
    exchange.end = GetTickCount64();
    exchange.after = bindings.get();

    ModelVerdict verdict = model.Check(exchange);
    if (verdict.unsure) {
      ++skipped;
      continue;
    }
    ++checked;
    if (!verdict.problems.empty() && ++mismatches <= 20) {
      std::string asked;
      for (const Ids &name : exchange.names) asked += " " + DescribeIds(name);
      printf("request %ld (type 0x%X,%s): %s\n", request, type, asked.c_str(),
             verdict.problems.c_str());
    }
  }
  if (soak) PrintMemory("at the end", requests);
  printf(
      "%ld requests: %ld checked against the model, %ld too close to the age limit to tell, "
      "%ld reloads; %ld mismatches\n",
      requests, checked, skipped, reloads, mismatches);
  return mismatches == 0 ? 0 : 1;
}

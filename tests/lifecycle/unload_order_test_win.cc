// What the module takes from the process's heaps, and that it gives it all
// back: at unload, DllMain's detach releases the rows' identifiers and only
// then does the static clean-up release the table itself (were it the other
// way round, every row's identifier would stay behind), and a load and
// unload leaves nothing of the C++ runtime either.
#include <gtest/gtest.h>

#include "sensors/sensor_snapshot.h"
#include "tests/lifecycle/module_host.h"
#include "tests/support/test_support.h"

namespace {

struct HeapUse {
  long long blocks = 0;
  long long bytes = 0;
};

// The blocks and bytes in use in all of the process's heaps: the CRT's, the
// process heap, the SnmpUtil functions' and any other.
HeapUse InUse() {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  HeapUse use;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
      ++use.blocks;
      use.bytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return use;
}

Readings Full() {
  Readings full;
  for (int32_t i = 0; i < 32; ++i)
    for (std::vector<int32_t> &group : full.byKind) group.push_back(i);
  return full;
}

// A host that loads and unloads the module again and again (a reload of its
// agents, a test) keeps its memory: each cycle gives back every byte it took.
TEST(UnloadOrderTest, LoadAndUnloadCyclesGiveBackEveryByte) {
  PublishedBlock published(SensorMappingName, MakeBlock(Full()));
  ASSERT_TRUE(published.ok());
  long long grown = GrowthOverLoadCycles(100, [] { return InUse().bytes; });
  EXPECT_LT(grown, 1024) << "grew by " << grown << " bytes over 100 loads";
}

TEST(UnloadOrderTest, AFullTableLeavesNothingBehindAtUnload) {
  PublishedBlock published(SensorMappingName, MakeBlock(Full()));
  ASSERT_TRUE(published.ok());
  for (int round = 0; round < 3; ++round) {
    HeapUse before = InUse();
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 7, 32})}));
    HeapUse loaded = InUse();
    module.Unload();
    HeapUse after = InUse();
    // 195 rows, each with its own identifier array, were in use...
    EXPECT_GE(loaded.blocks - before.blocks, 195) << "round " << round;
    // ...and next to none of them is left.
    EXPECT_LT(after.blocks - before.blocks, 10) << "round " << round;
  }
}

// Counts that change on every read lay the rows out anew every time; the
// rows of each layout are given back before the next is made.
TEST(UnloadOrderTest, RowsLaidOutAnewLeaveNothingBehind) {
  const std::vector<BYTE> blocks[] = {MakeBlock({{1, 2, 3}, {4}, {5, 6}}),
                                      MakeBlock({{1}, {2, 3, 4, 5}, {}})};
  PublishedBlock published(SensorMappingName, blocks[0]);
  ASSERT_TRUE(published.ok());
  Module module;
  ASSERT_TRUE(module.Load());
  module.Init();
  HeapUse warm;
  for (int round = 0; round < 200; ++round) {
    published.Write(blocks[round % 2]);
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 1, 1})}));
    if (round == 1) warm = InUse();
  }
  EXPECT_LE(InUse().blocks - warm.blocks, 2);
}

}  // namespace

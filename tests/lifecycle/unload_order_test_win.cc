// At unload, DllMain's detach releases the rows' identifiers and only then
// does the static clean-up release the table itself: were it the other way
// round, the clean-up would empty the table first and every row's identifier
// would stay behind. The CRT's heap, which the module shares with this
// program, shows what an unload leaves.
#include <gtest/gtest.h>
#include <malloc.h>

#include "sensors/sensor_snapshot.h"
#include "tests/lifecycle/module_host.h"
#include "tests/support/test_support.h"

namespace {

long BlocksInUse() {
  _HEAPINFO entry;
  entry._pentry = nullptr;
  long used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) ++used;
  return status == _HEAPEND ? used : -1;
}

TEST(UnloadOrderTest, AFullTableLeavesNothingBehindAtUnload) {
  Readings full;
  for (LONG i = 0; i < 32; ++i) {
    full.temperatures.push_back(i);
    full.fans.push_back(i);
    full.voltages.push_back(i);
  }
  PublishedBlock published(SensorMappingName, MakeBlock(full));
  ASSERT_TRUE(published.ok());

  // Every load and unload, not only the first, gives back what it took.
  for (int round = 0; round < 3; ++round) {
    long before = BlocksInUse();
    ASSERT_GE(before, 0);
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 7, 32})}));
    long loaded = BlocksInUse();
    module.Unload();
    long after = BlocksInUse();
    // 195 rows, each with its own identifier array, were in use...
    EXPECT_GE(loaded - before, 195) << "round " << round;
    // ...and next to none of them is left.
    EXPECT_LT(after - before, 10) << "round " << round;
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
  long warm = 0;
  for (int round = 0; round < 200; ++round) {
    published.Write(blocks[round % 2]);
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 1, 1})}));
    if (round == 1) warm = BlocksInUse();
  }
  EXPECT_LE(BlocksInUse() - warm, 2);
}

}  // namespace

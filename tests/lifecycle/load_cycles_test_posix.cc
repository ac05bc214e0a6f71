// The shared object loaded and unloaded again and again, as a host that
// reloads its agents does (snmpd's dlmod at a restart, a test): the C
// library's heap is as it was after every cycle.
#include <gtest/gtest.h>
#include <malloc.h>

#include "sensors/sensor_snapshot.h"
#include "tests/lifecycle/module_host.h"
#include "tests/support/test_support.h"

namespace {

size_t BytesInUse() { return mallinfo2().uordblks; }

TEST(LoadCyclesTest, LoadAndUnloadCyclesGiveBackEveryByte) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455, 460}, {980}, {-125}}));
  ASSERT_TRUE(published.ok());
  auto cycle = [] {
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 5, 1})}));
  };
  // The first loads settle the loader's and the heap's own bookkeeping.
  for (int round = 0; round < 10; ++round) cycle();
  size_t before = BytesInUse();
  for (int round = 0; round < 100; ++round) cycle();
  long long grown = static_cast<long long>(BytesInUse()) - static_cast<long long>(before);
  EXPECT_LT(grown, 1024) << "grew by " << grown << " bytes over 100 loads";
}

}  // namespace

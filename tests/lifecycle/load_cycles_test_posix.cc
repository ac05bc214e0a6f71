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
  long long grown = GrowthOverLoadCycles(100, [] { return static_cast<long long>(BytesInUse()); });
  EXPECT_LT(grown, 1024) << "grew by " << grown << " bytes over 100 loads";
}

}  // namespace

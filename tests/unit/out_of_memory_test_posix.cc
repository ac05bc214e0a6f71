// Running out of memory fails the request with resourceUnavailable; nothing
// escapes the entry point, nothing is left half-made, and the next request
// works again.
#include <gtest/gtest.h>

#include "mib/mib_table.h"
#include "platform/posix/standin_hooks_posix.h"
#include "sensors/sensor_snapshot.h"
#include "tests/unit/agent_test.h"

namespace {

// The table's memory comes from the process heap, which the stand-in can be
// told to run out of.
class OutOfMemoryTest : public AgentTest {
 protected:
  void TearDown() override {
    DralvoStandInFailHeapAllocationsAfter(-1);
    AgentTest::TearDown();
  }
};

// Each allocation of the table's layout fails in turn: while one is refused,
// so is the request, and nothing of the table stays; once none is refused,
// the request is answered.
TEST_F(OutOfMemoryTest, ATableThatCannotBeBuiltFailsTheRequestUntilMemoryReturns) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455, 460}, {980}, {-125}}));
  for (long allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 1000) << "the layout never stopped allocating";
    ResetAgent();
    BindingList get({AgentIds({1, 2, 2})});
    DralvoStandInFailHeapAllocationsAfter(allowed);
    QueryResult answer = Query(SNMP_PDU_GET, &get);
    long refused = DralvoStandInFailHeapAllocationsAfter(-1);
    if (refused == 0) {
      ASSERT_GT(allowed, 0) << "the table was laid out without the process heap";
      EXPECT_TRUE(answer.result);
      EXPECT_EQ(460, get[0].value.asnValue.number);
      break;
    }
    EXPECT_FALSE(answer.result) << allowed;
    ASSERT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus) << allowed;
    EXPECT_FALSE(tableBuilt);
    EXPECT_TRUE(mibTable.empty());

    // With memory back, the next request builds the table and is answered.
    BindingList again({AgentIds({1, 2, 1})});
    answer = Query(SNMP_PDU_GETNEXT, &again);
    EXPECT_TRUE(answer.result) << allowed;
    EXPECT_EQ(460, again[0].value.asnValue.number);
  }
}

// The counts change and the new layout runs out of memory: the request
// fails, nothing of the old layout stays, and the next request lays out the
// new rows.
TEST_F(OutOfMemoryTest, ARebuildThatRunsOutOfMemoryRecoversOnTheNextRequest) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  BindingList first({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &first).result);

  published.Write(MakeBlock({{455, 460, 470}, {980}, {}}));
  BindingList get({AgentIds({1, 2, 3})});
  DralvoStandInFailHeapAllocationsAfter(2);  // two new rows, then no more
  QueryResult answer = Query(SNMP_PDU_GET, &get);
  DralvoStandInFailHeapAllocationsAfter(-1);
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus);
  EXPECT_FALSE(tableBuilt);
  EXPECT_TRUE(mibTable.empty());

  BindingList next({AgentIds({1, 2, 3})});
  answer = Query(SNMP_PDU_GETNEXT, &next);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(AgentIds({1, 3, 1}), ToIds(next[0].name));
  EXPECT_EQ(980, next[0].value.asnValue.number);
  EXPECT_EQ(3u + 2 * 4, Walk().size());
}

}  // namespace

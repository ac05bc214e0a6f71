// SnmpUtil allocations that fail (the stand-in can be told to) turn into
// resourceUnavailable for the binding, which keeps a name and a value the
// host can still release.
#include <gtest/gtest.h>

#include "mib/mib_table.h"
#include "platform/posix/standin_hooks_posix.h"
#include "sensors/sensor_snapshot.h"
#include "tests/unit/agent_test.h"

namespace {

class SnmpUtilFailureTest : public AgentTest {
 protected:
  void TearDown() override {
    DralvoStandInFailAllocationsAfter(-1);
    AgentTest::TearDown();
  }
};

TEST_F(SnmpUtilFailureTest, EachAllocationOfALookupCanFail) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
  BindingList warmUp({});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &warmUp).result);

  struct Case {
    UINT type;
    Ids name;
  };
  const Case cases[] = {
      {SNMP_PDU_GET, AgentIds({1, 5, 1})},      // text value
      {SNMP_PDU_GET, AgentIds({1, 2, 1})},      // nothing to allocate
      {SNMP_PDU_GETNEXT, AgentIds({1, 4, 1})},  // next row's name and text
      {SNMP_PDU_GETNEXT, AgentIds({1, 7, 1})},  // the next region's name
      {SNMP_PDU_GETNEXT, AgentIds({1, 5})},     // the first row of a group as the name
  };
  for (const Case &c : cases) {
    for (long allowed = 0;; ++allowed) {
      BindingList bindings({c.name});
      DralvoStandInFailAllocationsAfter(allowed);
      QueryResult answer = Query(c.type, &bindings);
      if (DralvoStandInFailAllocationsAfter(-1) == 0) {  // enough memory at last
        EXPECT_TRUE(answer.result) << allowed;
        break;
      }
      EXPECT_FALSE(answer.result) << allowed;
      ASSERT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus) << allowed;
      EXPECT_EQ(1, answer.errorIndex);
      EXPECT_NE(0u, bindings[0].name.idLength);
      ASSERT_LT(allowed, 100);
    }
  }
}

}  // namespace

// Running out of memory fails the request with resourceUnavailable; nothing
// escapes the entry point, nothing is left half-made, and the next request
// works again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mib/mib_table.h"
#include "sensors/sensor_snapshot.h"
#include "tests/unit/agent_state.h"

// operator new of this test program, able to fail on demand. It takes its
// memory from malloc, so its delete hands it back with free, which the
// compiler cannot tell apart from a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> newsBeforeFailure{-1};
std::atomic<long> newsMade{0};
}  // namespace

void *operator new(std::size_t size) {
  long left = newsBeforeFailure.load();
  if (left == 0) throw std::bad_alloc();
  if (left > 0) newsBeforeFailure.store(left - 1);
  ++newsMade;
  void *memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }

namespace {

class OutOfMemoryTest : public AgentTest {
 protected:
  void TearDown() override {
    newsBeforeFailure.store(-1);
    AgentTest::TearDown();
  }
};

// The request fails at each allocation in turn, until there is enough.
TEST_F(OutOfMemoryTest, ATableThatCannotBeBuiltFailsTheRequestUntilMemoryReturns) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455, 460}, {980}, {-125}}));
  long allowed = 0;
  for (;; ++allowed) {
    ResetAgent();
    BindingList get({AgentIds({1, 2, 2})});
    newsBeforeFailure.store(allowed);
    QueryResult answer = Query(SNMP_PDU_GET, &get);
    newsBeforeFailure.store(-1);
    if (answer.result) {
      EXPECT_EQ(460, get[0].value.asnValue.number);
      break;
    }
    ASSERT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus) << allowed;
    EXPECT_FALSE(tableBuilt);
    EXPECT_TRUE(mibTable.empty());
    ASSERT_LT(allowed, 100);

    // With memory back, the next request builds the table and is answered.
    BindingList again({AgentIds({1, 2, 1})});
    answer = Query(SNMP_PDU_GETNEXT, &again);
    EXPECT_TRUE(answer.result) << allowed;
    EXPECT_EQ(460, again[0].value.asnValue.number);
  }
  EXPECT_GE(allowed, 11);  // one identifier array per row at least
}

// The counts change and the new layout runs out of memory: the request
// fails, nothing of the old layout stays, and the next request lays out the
// new rows.
TEST_F(OutOfMemoryTest, ARebuildThatRunsOutOfMemoryRecoversOnTheNextRequest) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  BindingList first({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &first).result);

  // What a request takes that lays nothing out (the platform's own).
  long before = newsMade.load();
  BindingList again({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &again).result);
  long forTheRead = newsMade.load() - before;

  published.Write(MakeBlock({{455, 460, 470}, {980}, {}}));
  BindingList get({AgentIds({1, 2, 3})});
  newsBeforeFailure.store(forTheRead + 2);
  QueryResult answer = Query(SNMP_PDU_GET, &get);
  newsBeforeFailure.store(-1);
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

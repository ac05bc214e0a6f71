// Reading the published block into the snapshot.
#include "sensors/sensor_snapshot.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tests/unit/agent_test.h"

namespace {

using SensorSnapshotTest = AgentTest;

LONG Temperature(const SensorSnapshot &snapshot, size_t slot) {
  LONG value;
  memcpy(&value, snapshot.block.temperatures[slot], sizeof value);
  return value;
}

TEST_F(SensorSnapshotTest, NoMappingUnderEitherNameFails) {
  SensorBlock destination;
  memset(&destination, 0x5A, sizeof destination);
  EXPECT_FALSE(ReadSensorBlock(&destination));
  for (size_t i = 0; i < sizeof destination; ++i)
    ASSERT_EQ(0x5A, reinterpret_cast<BYTE *>(&destination)[i]) << "byte " << i;
}

TEST_F(SensorSnapshotTest, ReadsTheSessionMappingWholeAndWidensTheCounts) {
  std::vector<BYTE> bytes = MakeBlock({{455, -300}, {980}, {-125, 1200, 330}});
  PublishedBlock published(SensorMappingName, bytes);
  ASSERT_TRUE(published.ok());

  ASSERT_TRUE(RefreshSnapshot());
  EXPECT_EQ(0, memcmp(&sensorSnapshot.block, bytes.data(), bytes.size()));
  EXPECT_EQ(2u, sensorSnapshot.temperatureCount);
  EXPECT_EQ(1u, sensorSnapshot.fanCount);
  EXPECT_EQ(3u, sensorSnapshot.voltageCount);
  EXPECT_EQ(-300, Temperature(sensorSnapshot, 1));
}

TEST_F(SensorSnapshotTest, FallsBackToTheMachineWideName) {
  PublishedBlock published(SensorGlobalMappingName, MakeBlock({{123}, {}, {}}));
  ASSERT_TRUE(published.ok());
  ASSERT_TRUE(RefreshSnapshot());
  EXPECT_EQ(123, Temperature(sensorSnapshot, 0));
}

TEST_F(SensorSnapshotTest, PrefersTheSessionNameWhenBothExist) {
  PublishedBlock global(SensorGlobalMappingName, MakeBlock({{1}, {}, {}}));
  PublishedBlock local(SensorMappingName, MakeBlock({{2}, {}, {}}));
  ASSERT_TRUE(global.ok() && local.ok());
  ASSERT_TRUE(RefreshSnapshot());
  EXPECT_EQ(2, Temperature(sensorSnapshot, 0));
}

TEST_F(SensorSnapshotTest, CountsWidenWithoutSignAndAreKeptAsPublished) {
  std::vector<BYTE> bytes = MakeBlock({});
  SetWord(&bytes, 12, 65535);
  SetWord(&bytes, 14, 33);
  SetWord(&bytes, 16, 32);
  PublishedBlock published(SensorMappingName, bytes);
  ASSERT_TRUE(RefreshSnapshot());
  EXPECT_EQ(65535u, sensorSnapshot.temperatureCount);
  EXPECT_EQ(33u, sensorSnapshot.fanCount);
  EXPECT_EQ(32u, sensorSnapshot.voltageCount);
}

// Each faulty block fails, and leaves the earlier good snapshot as it was.
TEST_F(SensorSnapshotTest, FaultyBlocksFailAndKeepThePreviousSnapshot) {
  {
    PublishedBlock good(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
    ASSERT_TRUE(RefreshSnapshot());
  }
  const SensorSnapshot before = sensorSnapshot;

  struct Case {
    const char *what;
    size_t offset;
    int width;
    DWORD value;
  };
  const Case cases[] = {
      {"version 2", 0, 2, 2},
      {"version 0", 0, 2, 0},
      {"size 400", 4, 4, 400},
      {"size 403", 4, 4, 403},
  };
  for (const Case &c : cases) {
    std::vector<BYTE> bytes = MakeBlock({{1, 2}, {3}, {}});
    if (c.width == 2)
      SetWord(&bytes, c.offset, static_cast<WORD>(c.value));
    else
      SetDword(&bytes, c.offset, c.value);
    PublishedBlock published(SensorMappingName, bytes);
    ASSERT_TRUE(published.ok()) << c.what;
    EXPECT_FALSE(RefreshSnapshot()) << c.what;
    EXPECT_EQ(0, memcmp(&before, &sensorSnapshot, sizeof before)) << c.what;
  }
}

// Whatever the agent reads, it writes nothing back and keeps nothing open:
// once the publisher lets go, the object is gone.
TEST_F(SensorSnapshotTest, LeavesTheBlockUntouchedAndHoldsNoHandle) {
  std::vector<BYTE> bytes = MakeBlock({{455}, {980}, {-125}});
  {
    PublishedBlock published(SensorMappingName, bytes);
    ASSERT_TRUE(RefreshSnapshot());
    ASSERT_TRUE(RefreshSnapshot());
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName);
    ASSERT_NE(nullptr, mapping);
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bytes.size());
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, memcmp(view, bytes.data(), bytes.size()));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
  }
  EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName));
  EXPECT_FALSE(RefreshSnapshot());
}

// A monitor that writes while the agent reads, played by the copy step: the
// first `tornCopies` copies each come out differently, as if caught halfway
// through a write of the first reading.
int copiesTaken = 0;
int tornCopies = 0;

void CopyWhileWriting(SensorBlock *destination, const void *view) {
  memcpy(destination, view, sizeof *destination);
  ++copiesTaken;
  if (copiesTaken <= tornCopies) destination->temperatures[0][3] ^= static_cast<BYTE>(copiesTaken);
}

class TornReadTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    copiesTaken = 0;
    copySensorBlock = CopyWhileWriting;
  }
  void TearDown() override {
    copySensorBlock = original_;
    AgentTest::TearDown();
  }

 private:
  void (*original_)(SensorBlock *, const void *) = copySensorBlock;
};

// A block that holds still costs one copy more than a plain read, no more.
TEST_F(TornReadTest, ASteadyBlockIsCopiedTwice) {
  std::vector<BYTE> bytes = MakeBlock({{455}, {980}, {-125}});
  PublishedBlock published(SensorMappingName, bytes);
  tornCopies = 0;
  ASSERT_TRUE(RefreshSnapshot());
  EXPECT_EQ(2, copiesTaken);
  EXPECT_EQ(0, memcmp(&sensorSnapshot.block, bytes.data(), bytes.size()));
}

// A copy that differs from the next is never served: the read goes on until
// two copies in a row agree.
TEST_F(TornReadTest, ACopyThatDiffersFromTheNextIsNeverServed) {
  std::vector<BYTE> bytes = MakeBlock({{455}, {980}, {-125}});
  PublishedBlock published(SensorMappingName, bytes);
  for (int torn : {1, 2}) {
    copiesTaken = 0;
    tornCopies = torn;
    ASSERT_TRUE(RefreshSnapshot()) << torn;
    // Every torn copy was followed by more, and what was served is the block.
    EXPECT_GT(copiesTaken, torn + 1) << torn;
    EXPECT_EQ(0, memcmp(&sensorSnapshot.block, bytes.data(), bytes.size())) << torn;
  }
}

// A block that changes on every copy is refused like a missing one, and the
// snapshot keeps its last good readings.
TEST_F(TornReadTest, ABlockThatNeverHoldsStillIsRefused) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
  tornCopies = 0;
  ASSERT_TRUE(RefreshSnapshot());
  const SensorSnapshot before = sensorSnapshot;

  copiesTaken = 0;
  tornCopies = 1000;
  published.Write(MakeBlock({{111}, {}, {}}));
  EXPECT_FALSE(RefreshSnapshot());
  // It gives up after a bounded number of copies.
  EXPECT_LE(copiesTaken, SensorBlockCopies);
  EXPECT_EQ(0, memcmp(&before, &sensorSnapshot, sizeof before));

  BindingList get({AgentIds({1, 2, 1})});
  QueryResult answer = Query(SNMP_PDU_GET, &get, 3);
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus);
  EXPECT_EQ(3, answer.errorIndex);
  EXPECT_EQ(ASN_NULL, get[0].value.asnType);
}

}  // namespace

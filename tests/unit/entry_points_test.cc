// The exported entry points, called the way the SNMP service calls them.
#include "agent/entry_points.h"

#include <gtest/gtest.h>

#include "agent/debug_log.h"
#include "mib/mib_table.h"
#include "sensors/sensor_snapshot.h"
#include "tests/support/log_lines.h"
#include "tests/unit/agent_test.h"

namespace {

constexpr UINT E = AgentEnterpriseNumber;

class EntryPointsTest : public AgentTest {
 protected:
  // Logging on, into a fresh file, so that each test can read what it wrote.
  std::string LogToScratchFile() {
    std::string path = ScratchPath("entry");
    strcpy_s(debugFilePath, sizeof debugFilePath, path.c_str());
    debugEnabled = 1;
    return path;
  }
};

TEST_F(EntryPointsTest, InitHandsOutTheRegionAndNoTrapEvent) {
  std::string log = LogToScratchFile();
  HANDLE trapEvent = reinterpret_cast<HANDLE>(0x1234);
  AsnObjectIdentifier region = {0, nullptr};
  EXPECT_TRUE(SnmpExtensionInit(12345, &trapEvent, &region));
  EXPECT_EQ(nullptr, trapEvent);
  EXPECT_EQ(7u, region.idLength);
  EXPECT_EQ(AgentViewOid.ids, region.ids);  // the agent's own array
  EXPECT_EQ((Ids{1, 3, 6, 1, 4, 1, E}), ToIds(region));
  EXPECT_EQ(std::vector<std::string>{InitLine}, Lines(ReadFile(log)));
}

// Every other request type, the set phases among them, is refused before
// the shared memory is looked at, and errorIndex keeps what the host set.
TEST_F(EntryPointsTest, EverythingButGetAndGetNextIsRefusedAsReadOnly) {
  std::string log = LogToScratchFile();
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  const UINT types[] = {SNMP_PDU_SET,
                        SNMP_EXTENSION_SET_TEST,
                        SNMP_EXTENSION_SET_UNDO,
                        SNMP_EXTENSION_SET_CLEANUP,
                        SNMP_PDU_GETBULK,
                        SNMP_PDU_RESPONSE,
                        0,
                        0xFFFFFFFFu};
  for (UINT type : types) {
    BindingList bindings({AgentIds({1, 2, 1})});
    QueryResult answer = Query(type, &bindings, 31);
    EXPECT_FALSE(answer.result) << type;
    EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, answer.errorStatus) << type;
    EXPECT_EQ(31, answer.errorIndex) << type;
    EXPECT_EQ(AgentIds({1, 2, 1}), ToIds(bindings[0].name));
    EXPECT_EQ(ASN_NULL, bindings[0].value.asnType);
  }
  EXPECT_FALSE(snapshotValid);
  EXPECT_FALSE(tableBuilt);
  EXPECT_EQ(0u, sensorSnapshot.temperatureCount);
  std::vector<std::string> expected;
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    expected.push_back(QueryLine);
    expected.push_back(ReadOnlyLine);
  }
  EXPECT_EQ(expected, Lines(ReadFile(log)));
}

TEST_F(EntryPointsTest, GetWithoutABlockIsResourceUnavailableAndGetNextTriesAgain) {
  std::string log = LogToScratchFile();
  BindingList get({AgentIds({1, 2, 1})});
  QueryResult answer = Query(SNMP_PDU_GET, &get, 5);
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus);
  EXPECT_EQ(5, answer.errorIndex);
  EXPECT_EQ(ASN_NULL, get[0].value.asnType);
  EXPECT_FALSE(snapshotValid);

  // The publisher appears: the next GET-NEXT reads the block.
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  BindingList next({AgentIds({1, 1, 3})});
  answer = Query(SNMP_PDU_GETNEXT, &next);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, answer.errorStatus);
  EXPECT_EQ(0, answer.errorIndex);
  EXPECT_EQ(AgentIds({1, 2, 1}), ToIds(next[0].name));
  EXPECT_EQ(455, next[0].value.asnValue.number);
  EXPECT_EQ((std::vector<std::string>{QueryLine, NoBlockLine, QueryLine}), Lines(ReadFile(log)));
}

// A walk is served from the snapshot of the last read while that is young,
// even when the block has gone; a GET always reads anew.
TEST_F(EntryPointsTest, GetNextServesAYoungSnapshotUntilTheNextGet) {
  {
    PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
    BindingList get({AgentIds({1, 2, 1})});
    ASSERT_TRUE(Query(SNMP_PDU_GET, &get).result);
    EXPECT_EQ(455, get[0].value.asnValue.number);

    published.Write(MakeBlock({{999}, {}, {}}));
    BindingList next({AgentIds({1, 1, 3})});
    ASSERT_TRUE(Query(SNMP_PDU_GETNEXT, &next).result);
    EXPECT_EQ(455, next[0].value.asnValue.number);  // not re-read
  }
  // The publisher has stopped; the walk goes on from the snapshot.
  BindingList next({AgentIds({1, 2, 1})});
  QueryResult answer = Query(SNMP_PDU_GETNEXT, &next);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(AgentIds({1, 5, 1}), ToIds(next[0].name));
  // A GET tries the block again, and fails.
  BindingList get({AgentIds({1, 2, 1})});
  answer = Query(SNMP_PDU_GET, &get);
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus);
  // ...and so does a GET-NEXT after it, since no read has succeeded since.
  BindingList again({AgentIds({1, 2, 1})});
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, Query(SNMP_PDU_GETNEXT, &again).errorStatus);
}

// Once the snapshot is as old as the limit, a GET-NEXT reads the block
// first: the new readings, or resourceUnavailable once the block is gone.
TEST_F(EntryPointsTest, GetNextReadsAnOldSnapshotAnew) {
  std::string log = LogToScratchFile();
  {
    PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
    BindingList first({AgentIds({1, 1, 3})});
    ASSERT_TRUE(Query(SNMP_PDU_GETNEXT, &first).result);
    EXPECT_EQ(455, first[0].value.asnValue.number);

    published.Write(MakeBlock({{999}, {}, {}}));
    LetTimePass(SnapshotMaxAge);
    BindingList later({AgentIds({1, 1, 3})});
    ASSERT_TRUE(Query(SNMP_PDU_GETNEXT, &later).result);
    EXPECT_EQ(999, later[0].value.asnValue.number);
  }
  LetTimePass(SnapshotMaxAge);
  BindingList gone({AgentIds({1, 1, 3})});
  QueryResult answer = Query(SNMP_PDU_GETNEXT, &gone, 5);
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, answer.errorStatus);
  EXPECT_EQ(5, answer.errorIndex);
  EXPECT_EQ(AgentIds({1, 1, 3}), ToIds(gone[0].name));
  EXPECT_EQ(ASN_NULL, gone[0].value.asnType);
  EXPECT_FALSE(snapshotValid);
  EXPECT_EQ((std::vector<std::string>{QueryLine, QueryLine, QueryLine, NoBlockLine}),
            Lines(ReadFile(log)));
}

// The names a walk should give for these readings.
std::vector<Ids> RowsOf(const Readings &readings) {
  std::vector<Ids> rows = {AgentIds({1, 1, 1}), AgentIds({1, 1, 2}), AgentIds({1, 1, 3})};
  for (UINT group = 2; group <= 7; ++group)
    for (UINT n = 1; n <= readings.byKind[(group - 2) % 3].size(); ++n)
      rows.push_back(AgentIds({1, group, n}));
  return rows;
}

// When the monitor publishes more or fewer readings, the rows follow: the
// count rows and the rows of readings always agree.
TEST_F(EntryPointsTest, TheRowsFollowThePublishedCounts) {
  const Readings steps[] = {
      {{455, 460}, {}, {-125}},
      {{455, 460, 470, 480}, {980}, {-125}},  // more
      {{300}, {}, {}},                        // fewer
      {{}, {}, {}},                           // none
      {{455, 460}, {}, {-125}},               // back
  };
  PublishedBlock published(SensorMappingName, MakeBlock(steps[0]));
  for (const Readings &readings : steps) {
    published.Write(MakeBlock(readings));
    BindingList count({AgentIds({1, 1, 1})});
    ASSERT_TRUE(Query(SNMP_PDU_GET, &count).result);
    const std::vector<int32_t> &temperatures = readings[SensorKind::Temperature];
    EXPECT_EQ(static_cast<LONG>(temperatures.size()), count[0].value.asnValue.number);
    EXPECT_EQ(RowsOf(readings), Walk()) << temperatures.size() << " temperatures";
    // The last temperature's rows point at its own slot.
    if (!temperatures.empty()) {
      UINT last = static_cast<UINT>(temperatures.size());
      BindingList get({AgentIds({1, 2, last})});
      ASSERT_TRUE(Query(SNMP_PDU_GET, &get).result);
      EXPECT_EQ(temperatures.back(), get[0].value.asnValue.number);
    }
    // No row answers for a slot the monitor no longer fills.
    BindingList gone({AgentIds({1, 2, 3})});
    EXPECT_EQ(temperatures.size() >= 3 ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_NOSUCHNAME,
              Query(SNMP_PDU_GET, &gone).errorStatus);
  }
  // A walk alone, with no GET, sees new counts once its snapshot is old.
  published.Write(MakeBlock({{1}, {2}, {3}}));
  LetTimePass(SnapshotMaxAge);
  EXPECT_EQ(RowsOf({{1}, {2}, {3}}), Walk());
}

// Readings that change but keep their counts lay nothing out anew: the rows
// point into the snapshot and show the new readings as they stand.
TEST_F(EntryPointsTest, UnchangedCountsKeepTheRows) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {}}));
  BindingList first({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &first).result);
  const MibEntry *rows = mibTable.data();
  UINT *firstIds = mibTable[0].suffix.ids;
  published.Write(MakeBlock({{999}, {1000}, {}}));
  BindingList second({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &second).result);
  EXPECT_EQ(999, second[0].value.asnValue.number);
  EXPECT_EQ(rows, mibTable.data());
  EXPECT_EQ(firstIds, mibTable[0].suffix.ids);
}

TEST_F(EntryPointsTest, GetRereadsTheBlock) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  BindingList first({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &first).result);
  published.Write(MakeBlock({{999}, {}, {}}));
  BindingList second({AgentIds({1, 2, 1})});
  ASSERT_TRUE(Query(SNMP_PDU_GET, &second).result);
  EXPECT_EQ(999, second[0].value.asnValue.number);
}

TEST_F(EntryPointsTest, AnEmptyListSucceedsAndStillBuildsTheTable) {
  std::string log = LogToScratchFile();
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  BindingList empty({});
  QueryResult answer = Query(SNMP_PDU_GET, &empty);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, answer.errorStatus);
  EXPECT_EQ(0, answer.errorIndex);
  EXPECT_TRUE(tableBuilt);
  EXPECT_EQ(std::vector<std::string>{QueryLine}, Lines(ReadFile(log)));
}

// The first failing binding is named; later ones are still answered.
TEST_F(EntryPointsTest, TheFirstFailingBindingIsReported) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455, 460}, {980}, {}}));
  BindingList two({AgentIds({1, 2, 1}), AgentIds({1, 9})});
  QueryResult answer = Query(SNMP_PDU_GET, &two);
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, answer.errorStatus);
  EXPECT_EQ(2, answer.errorIndex);
  EXPECT_EQ(455, two[0].value.asnValue.number);

  BindingList four(
      {AgentIds({1, 2, 1}), AgentIds({1, 2, 7}), AgentIds({1, 3, 1}), AgentIds({1, 8})});
  answer = Query(SNMP_PDU_GET, &four);
  EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, answer.errorStatus);
  EXPECT_EQ(2, answer.errorIndex);
  EXPECT_EQ(980, four[2].value.asnValue.number);

  BindingList walk({AgentIds({1, 2, 1}), AgentIds({1, 9}), AgentIds({1, 6, 1})});
  answer = Query(SNMP_PDU_GETNEXT, &walk);
  EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, answer.errorStatus);
  EXPECT_EQ(2, answer.errorIndex);
  EXPECT_EQ(AgentIds({1, 2, 2}), ToIds(walk[0].name));
  EXPECT_EQ(AgentIds({1, 9}), ToIds(walk[1].name));
  // 1.6.1 is the last row here: its successor is the next region.
  EXPECT_EQ((Ids{1, 3, 6, 1, 4, 1, E + 1}), ToIds(walk[2].name));
}

TEST_F(EntryPointsTest, LoggingOffOpensNoFile) {
  std::string path = ScratchPath("off");
  strcpy_s(debugFilePath, sizeof debugFilePath, path.c_str());
  debugEnabled = 0;
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
  BindingList get({AgentIds({1, 2, 1})});
  EXPECT_TRUE(Query(SNMP_PDU_GET, &get).result);
  BindingList set({AgentIds({1, 2, 1})});
  EXPECT_FALSE(Query(SNMP_PDU_SET, &set).result);
  HANDLE trapEvent;
  AsnObjectIdentifier region;
  SnmpExtensionInit(0, &trapEvent, &region);
  EXPECT_FALSE(FileExists(path));
}

// A log file that cannot be opened loses the messages, nothing else.
TEST_F(EntryPointsTest, AnUnopenableLogChangesNoAnswer) {
  for (const char *path : {"", "no-such-directory-dralvo/x/log.txt"}) {
    ResetAgent();
    strcpy_s(debugFilePath, sizeof debugFilePath, path);
    debugEnabled = 1;
    BindingList missing({AgentIds({1, 2, 1})});
    EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, Query(SNMP_PDU_GET, &missing).errorStatus);
    PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
    BindingList get({AgentIds({1, 5, 1})});
    QueryResult answer = Query(SNMP_PDU_GET, &get);
    EXPECT_TRUE(answer.result);
    EXPECT_EQ(std::string("4.55"),
              std::string(reinterpret_cast<char *>(get[0].value.asnValue.string.stream)));
    BindingList set({AgentIds({1, 2, 1})});
    EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, Query(SNMP_PDU_SET, &set).errorStatus);
  }
}

// A message too long for the 8192-byte buffer is cut to 8191 characters
// instead of ending the process.
TEST_F(EntryPointsTest, AnOverlongLogMessageIsCut) {
  std::string log = LogToScratchFile();
  std::string longText(10000, 'x');
  DebugLog("%s", longText.c_str());
  DebugLog("INFO:    after\n");
  std::string written = ReadFile(log);
  ASSERT_GE(written.size(), 8191u);
  EXPECT_EQ(std::string(8191, 'x'), written.substr(0, 8191));
  EXPECT_EQ(std::vector<std::string>{"INFO:    after"}, Lines(written.substr(8191)));
}

TEST_F(EntryPointsTest, LogLinesAreAppendedAndFormattedOnce) {
  std::string log = LogToScratchFile();
  DebugLog("INFO:    first %d\n", 1);
  DebugLog("INFO:    %s\n", "%s%n%d");  // the text is not formatted again
  EXPECT_EQ((std::vector<std::string>{"INFO:    first 1", "INFO:    %s%n%d"}),
            Lines(ReadFile(log)));
}

}  // namespace

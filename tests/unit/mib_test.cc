// The MIB's rows and how one binding is answered from them.
#include <gtest/gtest.h>

#include "mib/mib_table.h"
#include "sensors/sensor_snapshot.h"
#include "tests/support/agent_model.h"
#include "tests/unit/agent_test.h"

namespace {

constexpr UINT E = AgentEnterpriseNumber;
// The first name past the agent's region, with the enterprise number one higher. A GET-NEXT on the
// last row answers with it, so that a walk moves on to whatever comes next.
const Ids NextView = {1, 3, 6, 1, 4, 1, E + 1};

// Fixture for tests that call the table and the lookup directly, without going through the agent's
// query entry point.
class MibTest : public AgentTest {
 protected:
  // Publishes the readings, takes a snapshot and lays out the table.
  void Load(const Readings &readings) { LoadBytes(MakeBlock(readings)); }
  // The block is published only while this function runs; what the rows show afterwards comes from
  // the snapshot. The snapshot must be taken before the table is built, as its counts decide which
  // rows there are. A failing ASSERT leaves this function but not the test that called it.
  void LoadBytes(const std::vector<BYTE> &bytes) {
    PublishedBlock published(SensorMappingName, bytes);
    ASSERT_TRUE(published.ok());
    ASSERT_TRUE(RefreshSnapshot());
    BuildMibTable();
    ASSERT_TRUE(tableBuilt);
  }
};

// Two temperatures, one fan and two voltages. With the three counts, and two rows for each
// reading, this makes 13 rows.
const Readings Sample = {{455, -300}, {980}, {-125, 1200}};

// Text is null for integer rows, and number is ignored for text rows.
struct Expected {
  Ids name;
  BYTE type;
  LONG number;
  const char *text;
};

void ExpectValue(Binding &binding, const Expected &expected, const std::string &where) {
  EXPECT_EQ(expected.name, binding.name()) << where;
  // Has to be an ASSERT: the type tells which member of the value's union may be read below.
  ASSERT_EQ(expected.type, binding.get()->value.asnType) << where;
  if (expected.type == ASN_INTEGER) {
    EXPECT_EQ(expected.number, binding.get()->value.asnValue.number) << where;
  } else {
    const AsnOctetString &string = binding.get()->value.asnValue.string;
    EXPECT_EQ(expected.text, binding.text()) << where;
    // Marked dynamic, so whoever receives the text has to release it. The terminating zero sits
    // one past the length and needs its own byte in the allocation.
    EXPECT_TRUE(string.dynamic) << where;
    EXPECT_EQ('\0', string.stream[string.length]) << where;
  }
}

std::string Show(const Ids &ids) {
  std::string text;
  for (UINT id : ids) text += (text.empty() ? "" : ".") + std::to_string(id);
  return text;
}

// A GET of each name is answered with its row's value.
void ExpectGets(const std::vector<Expected> &cases) {
  // A failing status leaves the loop, since the binding would then hold no value to compare.
  for (const Expected &c : cases) {
    Binding binding(c.name);
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(binding.get(), false)) << Show(c.name);
    ExpectValue(binding, c, "GET " + Show(c.name));
  }
}

TEST_F(MibTest, TableHoldsTheRowsOfTheCountsInIdentifierOrder) {
  Load(Sample);
  // Three counts, then each reading twice, once as a number and once as text: 3 + 2 * 5 = 13.
  ASSERT_EQ(3u + 2 * (2 + 1 + 2), mibTable.size());
  for (size_t i = 0; i + 1 < mibTable.size(); ++i) {
    // These copies share the rows' component arrays and so must not be freed.
    AsnObjectIdentifier a = mibTable[i].suffix, b = mibTable[i + 1].suffix;
    // Strictly less, so duplicates fail too. All suffixes have three components, which is why
    // comparing three is enough.
    EXPECT_LT(SnmpUtilOidNCmp(&a, &b, 3), 0) << "row " << i;
  }
  // The second component is the group: 1 for the counts, 2 to 4 for the numbers and 5 to 7 for the
  // texts of temperatures, fans and voltages.
  const Ids suffixes[] = {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 2},
                          {1, 3, 1}, {1, 4, 1}, {1, 4, 2}, {1, 5, 1}, {1, 5, 2},
                          {1, 6, 1}, {1, 7, 1}, {1, 7, 2}};
  for (size_t i = 0; i < mibTable.size(); ++i) EXPECT_EQ(suffixes[i], ToIds(mibTable[i].suffix));
}

TEST_F(MibTest, GetAnswersEveryKindOfRow) {
  Load(Sample);
  // Temperatures and voltages are published in hundredths, so -300 reads "-3.00". Fans are
  // published in whole units, so 980 reads "980.00".
  const std::vector<Expected> cases = {
      {AgentIds({1, 1, 1}), ASN_INTEGER, 2, nullptr},
      {AgentIds({1, 1, 2}), ASN_INTEGER, 1, nullptr},
      {AgentIds({1, 1, 3}), ASN_INTEGER, 2, nullptr},
      {AgentIds({1, 2, 1}), ASN_INTEGER, 455, nullptr},
      {AgentIds({1, 2, 2}), ASN_INTEGER, -300, nullptr},
      {AgentIds({1, 3, 1}), ASN_INTEGER, 980, nullptr},
      {AgentIds({1, 4, 1}), ASN_INTEGER, -125, nullptr},
      {AgentIds({1, 5, 1}), ASN_OCTETSTRING, 0, "4.55"},
      {AgentIds({1, 5, 2}), ASN_OCTETSTRING, 0, "-3.00"},
      {AgentIds({1, 6, 1}), ASN_OCTETSTRING, 0, "980.00"},
      {AgentIds({1, 7, 1}), ASN_OCTETSTRING, 0, "-1.25"},
      {AgentIds({1, 7, 2}), ASN_OCTETSTRING, 0, "12.00"},
  };
  ExpectGets(cases);
}

TEST_F(MibTest, GetOfANameWithoutARowFailsAndLeavesTheBinding) {
  Load(Sample);
  const Ids names[] = {
      AgentIds({1, 1, 1, 0}),  // rows carry no instance component 0
      AgentIds({1, 5}),        // a group, not a row
      AgentIds({1, 2, 3}),     // past the count
      AgentIds({1, 2, 0}),
      AgentIds({1, 8}),
      AgentIds({}),
      AgentIds({1}),
      {1, 3, 6, 1, 4, 1, E + 1, 1, 1, 1},
      {},
  };
  for (const Ids &name : names) {
    Binding binding(name);
    EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, ResolveVarBind(binding.get(), false)) << Show(name);
    // On failure the binding goes back as it came, with its name unchanged and its value still
    // null.
    EXPECT_EQ(name, binding.name());
    EXPECT_EQ(ASN_NULL, binding.get()->value.asnType);
  }
}

// Includes names whose length differs from the rows': an order that compares
// lengths first would answer these wrongly.
TEST_F(MibTest, GetNextAnswersTheFollowingRow) {
  Load(Sample);
  struct Case {
    Ids name;
    Expected next;
  };
  // Names in front of the region get the first row, even when they are longer than any row, as {E
  // - 1, 7, 7, 7} is. A name that extends a row, such as {1, 1, 1, 0}, sorts behind that row and
  // before the next. Read as signed, 4294967295 would be -1, would sort before {1, 2, 1} and would
  // give the wrong row.
  const Case cases[] = {
      {AgentIds({}), {AgentIds({1, 1, 1}), ASN_INTEGER, 2, nullptr}},
      {{1, 3, 6, 1, 4, 1}, {AgentIds({1, 1, 1}), ASN_INTEGER, 2, nullptr}},
      {{1, 3, 6, 1, 4, 1, E - 1, 7, 7, 7}, {AgentIds({1, 1, 1}), ASN_INTEGER, 2, nullptr}},
      {{}, {AgentIds({1, 1, 1}), ASN_INTEGER, 2, nullptr}},
      {AgentIds({1}), {AgentIds({1, 1, 1}), ASN_INTEGER, 2, nullptr}},
      {AgentIds({1, 1, 1}), {AgentIds({1, 1, 2}), ASN_INTEGER, 1, nullptr}},
      {AgentIds({1, 1, 1, 0}), {AgentIds({1, 1, 2}), ASN_INTEGER, 1, nullptr}},
      {AgentIds({1, 1, 3}), {AgentIds({1, 2, 1}), ASN_INTEGER, 455, nullptr}},
      {AgentIds({1, 2}), {AgentIds({1, 2, 1}), ASN_INTEGER, 455, nullptr}},
      {AgentIds({1, 2, 0}), {AgentIds({1, 2, 1}), ASN_INTEGER, 455, nullptr}},
      {AgentIds({1, 2, 2}), {AgentIds({1, 3, 1}), ASN_INTEGER, 980, nullptr}},
      {AgentIds({1, 2, 2, 5}), {AgentIds({1, 3, 1}), ASN_INTEGER, 980, nullptr}},
      // Components compare as unsigned numbers.
      {AgentIds({1, 2, 4294967295u}), {AgentIds({1, 3, 1}), ASN_INTEGER, 980, nullptr}},
      {AgentIds({1, 4, 2}), {AgentIds({1, 5, 1}), ASN_OCTETSTRING, 0, "4.55"}},
      {AgentIds({1, 5, 2}), {AgentIds({1, 6, 1}), ASN_OCTETSTRING, 0, "980.00"}},
      {AgentIds({1, 7, 1}), {AgentIds({1, 7, 2}), ASN_OCTETSTRING, 0, "12.00"}},
  };
  for (const Case &c : cases) {
    Binding binding(c.name);
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(binding.get(), true)) << Show(c.name);
    ExpectValue(binding, c.next, "GET-NEXT " + Show(c.name));
  }
}

TEST_F(MibTest, GetNextOnTheLastRowNamesTheNextRegionAndLeavesTheValue) {
  Load(Sample);
  Binding binding(AgentIds({1, 7, 2}));
  // A marker value, to show that the hand-off changes the name and nothing else.
  binding.get()->value.asnType = ASN_INTEGER;
  binding.get()->value.asnValue.number = 4242;
  // The hand-off counts as success, although no row is left to answer with.
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(binding.get(), true));
  EXPECT_EQ(NextView, binding.name());
  EXPECT_EQ(ASN_INTEGER, binding.get()->value.asnType);
  EXPECT_EQ(4242, binding.get()->value.asnValue.number);
}

TEST_F(MibTest, GetNextPastTheLastRowFailsAndLeavesTheBinding) {
  Load(Sample);
  // The hand-off belongs to the last row, {1, 7, 2}. A name that is already past it gets an error,
  // and so does the name the hand-off itself gives.
  for (const Ids &name : {AgentIds({1, 7, 3}), AgentIds({1, 8}), NextView}) {
    Binding binding(name);
    EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, ResolveVarBind(binding.get(), true)) << Show(name);
    EXPECT_EQ(name, binding.name());
    EXPECT_EQ(ASN_NULL, binding.get()->value.asnType);
  }
}

TEST_F(MibTest, WithNoReadingsOnlyTheCountsAreServed) {
  Load({});
  ASSERT_EQ(3u, mibTable.size());
  Binding first(AgentIds({}));
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(first.get(), true));
  ExpectValue(first, {AgentIds({1, 1, 1}), ASN_INTEGER, 0, nullptr}, "first");
  // Without readings the third count is the last row, so the hand-off happens here instead of at a
  // voltage's text.
  Binding last(AgentIds({1, 1, 3}));
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(last.get(), true));
  EXPECT_EQ(NextView, last.name());
  EXPECT_EQ(ASN_NULL, last.get()->value.asnType);
}

// Counts above the 32 slots are reported as published, but no group gets a
// row past the end of its array.
TEST_F(MibTest, CountsAboveThirtyTwoGiveThirtyTwoRows) {
  // Each reading tells its kind and slot: temperatures start at 1000, fans at 2000 and voltages at
  // 3000. The 32nd fan is therefore 2000 + 31 = 2031, as checked below.
  Readings full;
  for (int32_t i = 0; i < 32; ++i)
    for (size_t g = 0; g < SensorKindCount; ++g)
      full.byKind[g].push_back(1000 * static_cast<int32_t>(g + 1) + i);
  std::vector<BYTE> bytes = MakeBlock(full);
  // The counts are 16-bit words: temperatures at byte 12, fans at 14 and voltages at 16. They are
  // overwritten after the block is made, since the readings themselves stop at 32.
  SetWord(&bytes, 12, 65535);
  SetWord(&bytes, 14, 33);
  LoadBytes(bytes);
  // Three groups of 32 are 96 readings, with two rows each, plus the three counts: 195.
  ASSERT_EQ(3u + 2 * 96, mibTable.size());

  Binding count(AgentIds({1, 1, 1}));
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(count.get(), false));
  // The count has to be widened without a sign; as a signed 16-bit number, 65535 would come out as
  // -1.
  EXPECT_EQ(65535, count.get()->value.asnValue.number);
  Binding lastFan(AgentIds({1, 3, 32}));
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(lastFan.get(), false));
  EXPECT_EQ(2031, lastFan.get()->value.asnValue.number);
  Binding beyond(AgentIds({1, 2, 33}));
  EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, ResolveVarBind(beyond.get(), false));
  Binding afterLast(AgentIds({1, 2, 32}));
  // The temperatures claim 65535 readings, yet the row after the 32nd is already the first fan.
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(afterLast.get(), true));
  EXPECT_EQ(AgentIds({1, 3, 1}), afterLast.name());
}

// A built table's rows show whatever the snapshot holds; a build leaves it
// as it is, and it tells when the counts call for other rows.
TEST_F(MibTest, RowsReadTheSnapshotAsItStands) {
  Load(Sample);
  EXPECT_TRUE(MibTableFitsSnapshot());
  {
    // The counts become 1, 0 and 3, while the table was built for 2, 1 and 2, so each group now
    // calls for a different number of rows.
    PublishedBlock published(SensorMappingName, MakeBlock({{111}, {}, {-50, 60, 70}}));
    ASSERT_TRUE(RefreshSnapshot());
  }
  EXPECT_FALSE(MibTableFitsSnapshot());
  BuildMibTable();  // already built: no change
  EXPECT_EQ(13u, mibTable.size());
  // The count rows follow the new snapshot at once, although the rows below them are still those
  // of the old counts.
  const std::vector<Expected> cases = {
      {AgentIds({1, 1, 1}), ASN_INTEGER, 1, nullptr},
      {AgentIds({1, 1, 3}), ASN_INTEGER, 3, nullptr},
      {AgentIds({1, 2, 1}), ASN_INTEGER, 111, nullptr},
      {AgentIds({1, 2, 2}), ASN_INTEGER, 0, nullptr},  // gone, but still its slot
      {AgentIds({1, 6, 1}), ASN_OCTETSTRING, 0, "0.00"},
      {AgentIds({1, 7, 2}), ASN_OCTETSTRING, 0, "0.60"},
  };
  ExpectGets(cases);
  // The snapshot does hold a third voltage, but it has no row until the table is destroyed and
  // built again.
  Binding appeared(AgentIds({1, 4, 3}));
  EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, ResolveVarBind(appeared.get(), false));
}

// The rows that counts call for: one per slot, at most 32 a group, so
// counts above 32 call for the same rows as 32.
TEST_F(MibTest, TheTableFitsCountsThatCallForItsRows) {
  EXPECT_FALSE(MibTableFitsSnapshot());  // nothing built
  std::vector<BYTE> bytes = MakeBlock({{1, 2}, {3}, {}});
  // The block has two temperatures but claims 40, so the table is built with 32 temperature rows,
  // one fan row set and no voltages.
  SetWord(&bytes, 12, 40);
  LoadBytes(bytes);
  struct Case {
    WORD temperatures, fans, voltages;
    bool fits;
  };
  // 32, 40 and 65535 temperatures all call for 32 rows and fit. With 31, one row is too many; with
  // no fan or with one voltage, another group differs.
  const Case cases[] = {
      {40, 1, 0, true},  {32, 1, 0, true},  {65535, 1, 0, true},
      {31, 1, 0, false}, {40, 0, 0, false}, {40, 1, 1, false},
  };
  for (const Case &c : cases) {
    // The counts are set in the snapshot directly, so the table stays as built and only the
    // comparison is tested.
    sensorSnapshot.temperatureCount = c.temperatures;
    sensorSnapshot.fanCount = c.fans;
    sensorSnapshot.voltageCount = c.voltages;
    EXPECT_EQ(c.fits, MibTableFitsSnapshot())
        << c.temperatures << " " << c.fans << " " << c.voltages;
  }
}

TEST_F(MibTest, TextOfExtremeReadings) {
  // The smallest integer is written as a subtraction because 2147483648 does not fit an int, so
  // its negative cannot be written as one literal.
  Load({{2147483647, -2147483647 - 1, 1, -1, 0}, {-5}, {}});
  // The smallest integer has no positive counterpart in 32 bits, so the text cannot be made by
  // simply negating it. For -1 the whole part is 0, which has no sign, so the minus has to come
  // from the reading itself.
  const std::vector<Expected> cases = {
      {AgentIds({1, 5, 1}), ASN_OCTETSTRING, 0, "21474836.47"},
      {AgentIds({1, 5, 2}), ASN_OCTETSTRING, 0, "-21474836.48"},
      {AgentIds({1, 5, 3}), ASN_OCTETSTRING, 0, "0.01"},
      {AgentIds({1, 5, 4}), ASN_OCTETSTRING, 0, "-0.01"},
      {AgentIds({1, 5, 5}), ASN_OCTETSTRING, 0, "0.00"},
      {AgentIds({1, 6, 1}), ASN_OCTETSTRING, 0, "-5.00"},
  };
  ExpectGets(cases);
}

// The value a binding arrives with is released before it is replaced (a leak
// here shows up in the sanitizer and valgrind runs).
TEST_F(MibTest, AValueTheBindingCarriedIsReleased) {
  Load(Sample);
  // GET and GET-NEXT both replace the value, so both have to release the old one.
  for (bool getNext : {false, true}) {
    Binding binding(AgentIds({1, 5, 1}));
    AsnOctetString &carried = binding.get()->value.asnValue.string;
    binding.get()->value.asnType = ASN_OCTETSTRING;
    // Comes from the SNMP allocator and is marked dynamic, as a value handed over by a caller
    // would be, so the lookup may release it with the matching call.
    carried.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(64));
    carried.length = 64;
    carried.dynamic = TRUE;
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(binding.get(), getNext));
    ExpectValue(binding,
                getNext ? Expected{AgentIds({1, 5, 2}), ASN_OCTETSTRING, 0, "-3.00"}
                        : Expected{AgentIds({1, 5, 1}), ASN_OCTETSTRING, 0, "4.55"},
                getNext ? "GET-NEXT" : "GET");
  }
}

TEST_F(MibTest, DestroyReleasesTheIdentifiersAndAllowsARebuild) {
  Load(Sample);
  DestroyMibTable();
  EXPECT_FALSE(tableBuilt);
  // No row may keep a pointer to released components, or a second destroy could free them again.
  for (const MibEntry &row : mibTable) EXPECT_EQ(nullptr, row.suffix.ids);
  DestroyMibTable();  // a second time does nothing
  BuildMibTable();
  ASSERT_TRUE(tableBuilt);
  EXPECT_EQ(13u, mibTable.size());
  // Only the table was destroyed; the snapshot still holds the sample, so the rebuilt last row
  // answers as before.
  Binding binding(AgentIds({1, 7, 2}));
  ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, ResolveVarBind(binding.get(), false));
  EXPECT_EQ("12.00", binding.text());
}

// The lookup answers as the model of the agent's contract does, for every
// kind of name and every shape of table: names shorter than, as long as and
// longer than the rows, components of 0 and 4294967295, the rows themselves,
// the hand-off past the last row and nothing beyond it.
TEST_F(MibTest, TheLookupAgreesWithTheModelOnEveryShapeOfTable) {
  struct Shape {
    WORD temperatures, fans, voltages;
  };
  // The counts take in empty groups, groups just below and at the limit of 32, and counts above
  // it, which give the rows of 32 but still show as published.
  const Shape shapes[] = {{0, 0, 0},   {1, 0, 0},    {0, 1, 0},       {0, 0, 1}, {1, 1, 1},
                          {31, 0, 32}, {32, 32, 32}, {40, 65535, 33}, {2, 31, 0}};
  std::vector<std::vector<BYTE>> blocks = {MakeBlock(Sample)};
  for (const Shape &shape : shapes) {
    Readings readings;
    // All 32 slots are filled whatever the counts say, so a lookup that went past a count would
    // find a plausible reading instead of an empty slot. Temperatures run from -1555 to 1545 and
    // so cross zero.
    for (int32_t i = 0; i < 32; ++i) {
      readings[SensorKind::Temperature].push_back(100 * i - 1555);
      readings[SensorKind::Fan].push_back(1000 + i);
      readings[SensorKind::Voltage].push_back(-7 * i);
    }
    std::vector<BYTE> bytes = MakeBlock(readings);
    SetWord(&bytes, 12, shape.temperatures);
    SetWord(&bytes, 14, shape.fans);
    SetWord(&bytes, 16, shape.voltages);
    blocks.push_back(bytes);
  }
  // Values at the edges that matter: the group numbers and their neighbours, the slot limit, the
  // enterprise number with both neighbours, and the ends of the unsigned range.
  const UINT pool[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, E - 1, E, E + 1, 4294967295u};
  const size_t poolSize = sizeof pool / sizeof pool[0];
  // A fixed seed gives the same names on each run, so a failure can be repeated. The lowest eight
  // bits are shifted out, as they are the least random ones of such a generator.
  uint32_t state = 2024;
  auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  for (const std::vector<BYTE> &bytes : blocks) {
    // Needed before each block, because building leaves a table that already exists as it is, and
    // the rows of the block before would stay.
    ResetAgent();
    LoadBytes(bytes);
    std::vector<ModelRow> rows = ModelRows(bytes);
    // Has to hold before names are drawn from the model's rows, since a table of another size
    // would make the trials below meaningless.
    ASSERT_EQ(rows.size(), mibTable.size());
    for (int trial = 0; trial < 2000; ++trial) {
      Ids name;
      switch (next(5)) {
        case 0:  // a row as it is
          name = rows[next(static_cast<uint32_t>(rows.size()))].name;
          break;
        case 1:  // a row, cut short or carried on
          name = rows[next(static_cast<uint32_t>(rows.size()))].name;
          // Cuts off up to three components, so at most the row's own suffix, and then adds up to
          // two: the name may end up before, inside or behind the row it came from.
          name.resize(name.size() - next(4));
          for (uint32_t extra = next(3); extra > 0; --extra) name.push_back(pool[next(poolSize)]);
          break;
        case 2:  // within the region
          name = AgentIds({});
          for (uint32_t extra = next(6); extra > 0; --extra) name.push_back(pool[next(poolSize)]);
          break;
        case 3:  // near it: a part of the region, or a neighbour
          name = {1, 3, 6, 1, 4, 1, pool[next(poolSize)]};
          // Keeps zero to eight components. Fewer than seven leave a part of the region's path,
          // and eight add a component of 0 at the end.
          name.resize(next(9));
          for (uint32_t extra = next(4); extra > 0; --extra) name.push_back(pool[next(poolSize)]);
          break;
        // Up to twelve components from the pool, the empty name included.
        default:  // anywhere
          for (uint32_t length = next(13); length > 0; --length)
            name.push_back(pool[next(poolSize)]);
      }
      for (bool getNext : {false, true}) {
        Binding binding(name);
        // A value the binding arrives with stays where the answer leaves it alone.
        binding.get()->value.asnType = ASN_INTEGER;
        binding.get()->value.asnValue.number = 4242;
        // Described before the call, because the lookup changes the binding in place and the
        // original value could not be compared afterwards.
        std::string before = DescribeValue(binding.get()->value);
        ModelAnswer expected = ModelAnswerFor(rows, name, getNext);
        std::string where = (getNext ? "GET-NEXT " : "GET ") + DescribeIds(name);
        ASSERT_EQ(expected.status, ResolveVarBind(binding.get(), getNext)) << where;
        // An empty string means that binding and model agree; otherwise the text tells the
        // difference, and the name asked for is printed with it.
        ASSERT_EQ("", CompareBinding(*binding.get(), expected, before)) << where;
      }
    }
  }
}

}  // namespace

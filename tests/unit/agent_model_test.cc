// The model of the agent's contract, which the fuzzers and the random
// requests hold every answer to, never faults an answer the agent may
// rightly give.
#include "tests/support/agent_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/entry_points.h"
#include "sensors/sensor_snapshot.h"
#include "tests/unit/agent_test.h"

namespace {

// One request to the agent as the fuzzers make it, its caller's tick count
// taken at `since`: at any time before the call, as a caller that the
// machine holds up between taking it and calling does.
ModelExchange Ask(UINT type, const std::vector<Ids> &names, BindingList *bindings,
                  ULONGLONG since) {
  ModelExchange exchange;
  exchange.type = type;
  exchange.names = names;
  for (size_t i = 0; i < names.size(); ++i)
    exchange.before.push_back(DescribeValue((*bindings)[i].value));
  exchange.status = -1;
  exchange.index = exchange.indexBefore = 77;
  exchange.start = since;
  exchange.result =
      SnmpExtensionQueryEx(type, 0, bindings->get(), nullptr, &exchange.status, &exchange.index);
  exchange.end = GetTickCount64();
  exchange.after = bindings->get();
  return exchange;
}

// A caller held up for the snapshot's age limit just before a GET-NEXT
// cannot tell whether the agent read the new readings. If it did, the
// GET-NEXTs right after it are served from that young snapshot, even once
// the block has gone; the model stays unsure of them until a read it can be
// sure of: a GET-NEXT past every snapshot's age limit, or a GET.
TEST_F(AgentTest, AfterAStallTheModelIsUnsureOfGetNextsUntilACertainRead) {
  AgentModel model;
  model.block = MakeBlock({{45}, {}, {}});
  auto published = std::make_unique<PublishedBlock>(SensorMappingName, model.block);
  ASSERT_TRUE(published->ok());
  model.published = true;
  const std::vector<Ids> names = {AgentIds({1, 1, 1})};
  BindingList get(names);
  ModelExchange first = Ask(SNMP_PDU_GET, names, &get, GetTickCount64());
  ModelVerdict verdict = model.Check(first);
  ASSERT_FALSE(verdict.unsure);
  ASSERT_EQ("", verdict.problems);

  model.block = MakeBlock({{46}, {1200}, {}});
  published->Write(model.block);
  ULONGLONG stalledFrom = first.end;
  LetTimePass(static_cast<DWORD>(SnapshotMaxAge));
  BindingList stalled(names);
  ModelExchange second = Ask(SNMP_PDU_GETNEXT, names, &stalled, stalledFrom);
  EXPECT_TRUE(model.Check(second).unsure);

  published.reset();
  model.published = false;
  for (int i = 0; i < 3; ++i) {
    // A little time between them, as a busy machine gives: each still began
    // within the snapshot's age of the stalled read.
    LetTimePass(30);
    BindingList next(names);
    verdict = model.Check(Ask(SNMP_PDU_GETNEXT, names, &next, second.end));
    EXPECT_TRUE(verdict.unsure) << "GET-NEXT " << i + 1 << ": " << verdict.problems;
  }

  // Past the age limit of any snapshot the agent may hold, a GET-NEXT reads.
  ULONGLONG latest = GetTickCount64();
  LetTimePass(static_cast<DWORD>(SnapshotMaxAge));
  BindingList aged(names);
  ModelExchange reads = Ask(SNMP_PDU_GETNEXT, names, &aged, latest + SnapshotMaxAge);
  verdict = model.Check(reads);
  EXPECT_FALSE(verdict.unsure);
  EXPECT_EQ("", verdict.problems);
  EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, reads.status);

  // A GET always reads; the GET-NEXTs after it are certain again.
  model.block = MakeBlock({{47}, {}, {}});
  published = std::make_unique<PublishedBlock>(SensorMappingName, model.block);
  model.published = true;
  BindingList again(names);
  verdict = model.Check(Ask(SNMP_PDU_GET, names, &again, GetTickCount64()));
  EXPECT_FALSE(verdict.unsure);
  EXPECT_EQ("", verdict.problems);
  BindingList walk(names);
  verdict = model.Check(Ask(SNMP_PDU_GETNEXT, names, &walk, GetTickCount64()));
  EXPECT_FALSE(verdict.unsure);
  EXPECT_EQ("", verdict.problems);
}

}  // namespace

// The hosts' one call into an extension agent (tools/agent_call), over the
// agent linked into the test: what the agent answers comes back as it gave
// it, and each allocation the call makes failing in turn answers
// resourceUnavailable, with nothing left unreleased (LeakSanitizer and
// valgrind watch the suite); and over agents that break the interface's
// rules, whose answers are refused without a read or a write past them.
#include <gtest/gtest.h>

#include "platform/posix/standin_hooks_posix.h"
#include "sensors/sensor_snapshot.h"
#include "tests/support/agent_state.h"
#include "tests/unit/agent_test.h"
#include "tools/agent_call/extension_agent.h"

namespace {

// Fixture for asking an agent through AskExtensionAgent. Tests publish a sensor block first and
// keep it alive while they ask, since the agent linked in takes its readings from there.
class ExtensionAgentTest : public AgentTest {
 protected:
  void TearDown() override {
    // The limit on allocations is lifted before the base class tears down, so that a test which
    // ends with a limit still set cannot starve that cleanup or the next test.
    DralvoStandInFailAllocationsAfter(-1);
    AgentTest::TearDown();
  }

  // The agent linked into the test, as LoadExtensionAgent would keep it.
  static ExtensionAgent InProcess() {
    ExtensionAgent agent;
    // The entry point is kept as a plain function pointer and has to be cast back to its real
    // signature before it is called; calling it through the stored type would be undefined
    // behaviour.
    agent.query = reinterpret_cast<void (*)()>(&SnmpExtensionQueryEx);
    return agent;
  }

  // Fills in names alone, as a request carries no values; type, number and text stay at their
  // defaults, so anything found there later came from the call.
  static std::vector<AgentBinding> Named(const std::vector<Ids> &names) {
    std::vector<AgentBinding> bindings(names.size());
    for (size_t i = 0; i < names.size(); ++i) bindings[i].name = names[i];
    return bindings;
  }
};

TEST_F(ExtensionAgentTest, AnswersComeBackAsTheAgentGaveThem) {
  // One temperature, one fan and one voltage. Name {1, 2, 1} is the first temperature as a number,
  // 455, and {1, 5, 1} is the same reading as text, in hundredths: "4.55".
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
  std::vector<AgentBinding> bindings = Named({AgentIds({1, 2, 1}), AgentIds({1, 5, 1})});
  // Starts at a value no success gives, so the 0 expected below proves that the call wrote it.
  int index = -1;
  std::string refusal;
  ASSERT_EQ(AgentNoError,
            AskExtensionAgent(InProcess(), AgentRequest::Get, &bindings, &index, &refusal));
  EXPECT_EQ(0, index);
  EXPECT_EQ(AgentBinding::Type::Integer, bindings[0].type);
  EXPECT_EQ(455, bindings[0].number);
  EXPECT_EQ(AgentBinding::Type::Text, bindings[1].type);
  EXPECT_EQ("4.55", bindings[1].text);

  // GET-NEXT renames the binding; an error names the binding and carries no value.
  bindings = Named({AgentIds({1, 3})});
  // {1, 3} names a group and has no row of its own, so the following row is its first, {1, 3, 1},
  // the fan's 980.
  ASSERT_EQ(AgentNoError,
            AskExtensionAgent(InProcess(), AgentRequest::GetNext, &bindings, &index, &refusal));
  EXPECT_EQ(AgentIds({1, 3, 1}), bindings[0].name);
  EXPECT_EQ(980, bindings[0].number);
  // The first name could be answered, but {1, 2, 9} lies past the single temperature. The error
  // index counts from 1, hence 2, and the good binding gets no value either.
  bindings = Named({AgentIds({1, 2, 1}), AgentIds({1, 2, 9})});
  ASSERT_EQ(AgentNoSuchName,
            AskExtensionAgent(InProcess(), AgentRequest::Get, &bindings, &index, &refusal));
  EXPECT_EQ(2, index);
  EXPECT_EQ(AgentBinding::Type::None, bindings[0].type);
  bindings = Named({AgentIds({1, 2, 1})});
  EXPECT_EQ(AgentReadOnly,
            AskExtensionAgent(InProcess(), AgentRequest::SetTest, &bindings, &index, &refusal));
}

TEST_F(ExtensionAgentTest, EachAllocationFailingAnswersResourceUnavailable) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
  // All three names are text rows, whose values need memory of their own, so there are more
  // allocations to fail than with numbers.
  for (AgentRequest request : {AgentRequest::Get, AgentRequest::GetNext}) {
    // The number of allocations allowed grows by one per pass until the call succeeds, so each
    // allocation on the way is the one that fails in some pass.
    for (long allowed = 0;; ++allowed) {
      // Built afresh in each pass and before the limit is set, so the test's own allocations are
      // not counted and nothing is left from the failed pass before.
      std::vector<AgentBinding> bindings =
          Named({AgentIds({1, 5, 1}), AgentIds({1, 6, 1}), AgentIds({1, 7, 1})});
      int index = -1;
      std::string refusal;
      DralvoStandInFailAllocationsAfter(allowed);
      int status = AskExtensionAgent(InProcess(), request, &bindings, &index, &refusal);
      DralvoStandInFailAllocationsAfter(-1);
      if (status == AgentNoError) break;  // enough memory at last
      ASSERT_EQ(AgentResourceUnavailable, status) << allowed;
      // Ends the test if the call still fails with 100 allocations allowed, where the loop would
      // otherwise never stop.
      ASSERT_LT(allowed, 100);
    }
  }
}

// An agent that answers what no agent may, one way per case.
enum class Lie {
  LongerList,
  ShorterList,
  NoValue,
  MissingText,
  HugeText,
  IndexPast,
  IndexBefore,
  NoIds,
  LongName
};
// The query's signature is fixed by the interface and has no room for a parameter of the test's
// own, so the lie to tell is passed in this variable, set before each call.
Lie lie;

BOOL SNMP_FUNC_TYPE LyingQuery(UINT, UINT, SnmpVarBindList *list, AsnOctetString *,
                               AsnInteger32 *status, AsnInteger32 *index) {
  // Sound but for the one lie.
  for (UINT i = 0; i < list->len; ++i) {
    // Each binding first gets a valid integer, so a refusal can only come from the lie told below.
    list->list[i].value.asnType = ASN_INTEGER;
    list->list[i].value.asnValue.number = 1;
  }
  SnmpVarBind &first = list->list[0];
  AsnOctetString &text = first.value.asnValue.string;
  *status = SNMP_ERRORSTATUS_NOERROR;
  switch (lie) {
    case Lie::LongerList:
      // Two bindings become 202, though the array still holds the two the host made; a host that
      // went by this length would read far past its end.
      list->len += 200;
      break;
    case Lie::ShorterList:
      // The second binding still exists and is still the host's, so releasing by the answered
      // length would miss it.
      list->len -= 1;
      break;
    case Lie::NoValue:
      first.value.asnType = ASN_NULL;
      break;
    case Lie::MissingText:
      first.value.asnType = ASN_OCTETSTRING;
      text = {nullptr, 10, FALSE};
      break;
    case Lie::HugeText:
      first.value.asnType = ASN_OCTETSTRING;
      // Only 16 bytes stand behind a length of 1048576, so copying the text before checking its
      // length would read past the block. It is marked dynamic, so the receiver has to release it.
      text = {static_cast<BYTE *>(SnmpUtilMemAlloc(16)), 1 << 20, TRUE};
      break;
    case Lie::IndexPast:
    case Lie::IndexBefore:
      *status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *index = lie == Lie::IndexPast ? 3 : -1;
      break;
    case Lie::NoIds:
      // The name's old components are released before the pointer is overwritten, or they would
      // leak.
      SnmpUtilOidFree(&first.name);
      first.name = {3, nullptr};
      break;
    case Lie::LongName:
      SnmpUtilOidFree(&first.name);
      // All 200 components are really there, so this name is refused for its length alone; an SNMP
      // name has at most 128.
      first.name.ids = static_cast<UINT *>(SnmpUtilMemAlloc(200 * sizeof(UINT)));
      first.name.idLength = 200;
      break;
  }
  return *status == SNMP_ERRORSTATUS_NOERROR;
}

TEST_F(ExtensionAgentTest, AnAnswerThatBreaksTheRulesIsRefused) {
  ExtensionAgent liar;
  liar.query = reinterpret_cast<void (*)()>(&LyingQuery);
  struct Case {
    Lie lie;
    const char *refusal;
  };
  // The texts are compared whole. They count bindings from 1, as the error index does, so only 1
  // and 2 would be valid indexes here.
  const Case cases[] = {
      {Lie::LongerList, "202 bindings for the 2 asked"},
      {Lie::ShorterList, "1 bindings for the 2 asked"},
      {Lie::NoValue, "binding 1: no value"},
      {Lie::MissingText, "binding 1: a text of 10 bytes without them"},
      {Lie::HugeText, "binding 1: a text of 1048576 bytes"},
      {Lie::IndexPast, "error index 3 of 2 bindings"},
      {Lie::IndexBefore, "error index -1 of 2 bindings"},
      {Lie::NoIds, "binding 1: a name of 3 components without them"},
      {Lie::LongName, "binding 1: a name of 200 components"},
  };
  for (const Case &c : cases) {
    lie = c.lie;
    std::vector<AgentBinding> bindings = Named({AgentIds({1, 2, 1}), AgentIds({1, 2, 2})});
    int index = -1;
    std::string refusal;
    EXPECT_EQ(AgentGenErr, AskExtensionAgent(liar, AgentRequest::Get, &bindings, &index, &refusal))
        << c.refusal;
    EXPECT_EQ(c.refusal, refusal);
    // A refused answer leaves nothing behind: the index is 0, and the bindings keep their number,
    // their names and their empty values.
    EXPECT_EQ(0, index);
    ASSERT_EQ(2u, bindings.size());
    EXPECT_EQ(AgentIds({1, 2, 1}), bindings[0].name) << c.refusal;
    EXPECT_EQ(AgentBinding::Type::None, bindings[0].type) << c.refusal;
  }
}

}  // namespace

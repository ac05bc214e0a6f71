// The hosts' one call into an extension agent (tools/agent_call), over the
// agent linked into the test: what the agent answers comes back as it gave
// it, and each allocation the call makes failing in turn answers
// resourceUnavailable, with nothing left unreleased (LeakSanitizer and
// valgrind watch the suite); and over agents that break the interface's
// rules, whose answers are refused without a read or a write past them.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/posix/standin_hooks_posix.h"
#include "sensors/sensor_snapshot.h"
#include "tests/support/agent_state.h"
#include "tests/unit/agent_test.h"
#include "tools/agent_call/extension_agent.h"
#include "tools/agent_call/line_protocol.h"

namespace {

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
    agent.query = reinterpret_cast<void (*)()>(&SnmpExtensionQueryEx);
    agent.region = AgentIds({});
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
  for (AgentRequest request : {AgentRequest::Get, AgentRequest::GetNext}) {
    for (long allowed = 0;; ++allowed) {
      std::vector<AgentBinding> bindings =
          Named({AgentIds({1, 5, 1}), AgentIds({1, 6, 1}), AgentIds({1, 7, 1})});
      int index = -1;
      std::string refusal;
      DralvoStandInFailAllocationsAfter(allowed);
      int status = AskExtensionAgent(InProcess(), request, &bindings, &index, &refusal);
      DralvoStandInFailAllocationsAfter(-1);
      if (status == AgentNoError) break;  // enough memory at last
      ASSERT_EQ(AgentResourceUnavailable, status) << allowed << ": " << refusal;
      ASSERT_LT(allowed, 100);
    }
  }
}

// An agent that answers each binding of a GET with one of SNMP's types, in
// the order of the binding's last component, every value in memory from the
// library, as the interface asks.
BOOL SNMP_FUNC_TYPE TypedQuery(UINT, UINT, SnmpVarBindList *list, AsnOctetString *,
                               AsnInteger32 *status, AsnInteger32 *index) {
  *status = SNMP_ERRORSTATUS_NOERROR;
  *index = 0;
  auto bytes = [](const char *text, UINT length) {
    BYTE *stream = static_cast<BYTE *>(SnmpUtilMemAlloc(length));
    memcpy(stream, text, length);
    return AsnOctetString{stream, length, TRUE};
  };
  for (UINT i = 0; i < list->len; ++i) {
    AsnAny &value = list->list[i].value;
    switch (list->list[i].name.ids[list->list[i].name.idLength - 1]) {
      case 1:
        value.asnType = ASN_COUNTER32;
        value.asnValue.counter = 4294967295u;
        break;
      case 2:
        value.asnType = ASN_GAUGE32;
        value.asnValue.gauge = 7;
        break;
      case 3:
        value.asnType = ASN_TIMETICKS;
        value.asnValue.ticks = 12345;
        break;
      case 4:
        value.asnType = ASN_COUNTER64;
        value.asnValue.counter64.QuadPart = 0x123456789abcdef0ull;
        break;
      case 5:
        value.asnType = ASN_IPADDRESS;
        value.asnValue.address = bytes("\xc0\x00\x02\x01", 4);
        break;
      case 6:
        value.asnType = ASN_OPAQUE;
        value.asnValue.arbitrary = bytes("\x9f\x78\x04", 3);
        break;
      case 7: {
        UINT ids[] = {1, 3, 6, 1, 4, 1, 99999};
        AsnObjectIdentifier object = {7, ids};
        value.asnType = ASN_OBJECTIDENTIFIER;
        SnmpUtilOidCpy(&value.asnValue.object, &object);
        break;
      }
      case 8:
        value.asnType = ASN_OCTETSTRING;
        value.asnValue.string = bytes("", 0);
        break;
    }
  }
  return TRUE;
}

TEST_F(ExtensionAgentTest, EveryTypeComesBackAsTheAgentGaveIt) {
  ExtensionAgent typed;
  typed.query = reinterpret_cast<void (*)()>(&TypedQuery);
  typed.region = AgentIds({});
  std::vector<AgentBinding> bindings;
  for (UINT row = 1; row <= 8; ++row) bindings.push_back(Named({AgentIds({1, 2, row})})[0]);
  int index = -1;
  std::string refusal;
  ASSERT_EQ(AgentNoError, AskExtensionAgent(typed, AgentRequest::Get, &bindings, &index, &refusal))
      << refusal;
  using Type = AgentBinding::Type;
  const Type types[] = {Type::Counter32, Type::Gauge32, Type::TimeTicks, Type::Counter64,
                        Type::IpAddress, Type::Opaque,  Type::Object,    Type::Text};
  for (size_t i = 0; i < bindings.size(); ++i) EXPECT_EQ(types[i], bindings[i].type) << i;
  EXPECT_EQ(4294967295u, bindings[0].count);
  EXPECT_EQ(7u, bindings[1].count);
  EXPECT_EQ(12345u, bindings[2].count);
  EXPECT_EQ(0x123456789abcdef0ull, bindings[3].count);
  EXPECT_EQ(std::string("\xc0\x00\x02\x01", 4), bindings[4].text);
  EXPECT_EQ("\x9f\x78\x04", bindings[5].text);
  EXPECT_EQ(AgentName({1, 3, 6, 1, 4, 1, 99999}), bindings[6].object);
  EXPECT_EQ("", bindings[7].text);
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
  LongName,
  OwnText,
  ShortBlock,
  ShortIdentifier,
  ThreeByteAddress,
  UnknownType,
  OtherName,
  NotAfter
};
// The query's signature is fixed by the interface and has no room for a parameter of the test's
// own, so the lie to tell is passed in this variable, set before each call.
Lie lie;

BOOL SNMP_FUNC_TYPE LyingQuery(UINT, UINT, SnmpVarBindList *list, AsnOctetString *,
                               AsnInteger32 *status, AsnInteger32 *index) {
  // Sound but for the one lie.
  for (UINT i = 0; i < list->len; ++i) {
    list->list[i].value.asnType = ASN_INTEGER;
    list->list[i].value.asnValue.number = 1;
  }
  SnmpVarBind &first = list->list[0];
  AsnOctetString &text = first.value.asnValue.string;
  *status = SNMP_ERRORSTATUS_NOERROR;
  switch (lie) {
    case Lie::LongerList:
      list->len += 200;
      break;
    case Lie::ShorterList:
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
      text = {static_cast<BYTE *>(SnmpUtilMemAlloc(16)), 1 << 20, TRUE};
      break;
    case Lie::IndexPast:
    case Lie::IndexBefore:
      *status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *index = lie == Lie::IndexPast ? 3 : -1;
      break;
    case Lie::NoIds:
      SnmpUtilOidFree(&first.name);
      first.name = {3, nullptr};
      break;
    case Lie::LongName:
      SnmpUtilOidFree(&first.name);
      first.name.ids = static_cast<UINT *>(SnmpUtilMemAlloc(200 * sizeof(UINT)));
      first.name.idLength = 200;
      break;
    case Lie::OwnText: {
      static BYTE own[16] = "sixteen bytes..";
      first.value.asnType = ASN_OCTETSTRING;
      text = {own, 16, FALSE};
      break;
    }
    case Lie::ShortBlock:
      first.value.asnType = ASN_OPAQUE;
      text = {static_cast<BYTE *>(SnmpUtilMemAlloc(16)), 60000, TRUE};
      break;
    case Lie::ShortIdentifier:
      first.value.asnType = ASN_OBJECTIDENTIFIER;
      first.value.asnValue.object = {100, static_cast<UINT *>(SnmpUtilMemAlloc(16))};
      break;
    case Lie::ThreeByteAddress:
      first.value.asnType = ASN_IPADDRESS;
      text = {static_cast<BYTE *>(SnmpUtilMemAlloc(3)), 3, TRUE};
      break;
    case Lie::UnknownType:
      first.value.asnType = 0x99;
      break;
    case Lie::OtherName:
      first.name.ids[first.name.idLength - 1] = 7;
      break;
    case Lie::NotAfter:
      // A GET-NEXT answered with the name it asked for.
      break;
  }
  return *status == SNMP_ERRORSTATUS_NOERROR;
}

TEST_F(ExtensionAgentTest, AnAnswerThatBreaksTheRulesIsRefused) {
  ExtensionAgent liar;
  liar.query = reinterpret_cast<void (*)()>(&LyingQuery);
  liar.region = AgentIds({});
  struct Case {
    Lie lie;
    std::string refusal;
    AgentRequest request = AgentRequest::Get;
  };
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
      {Lie::OwnText,
       "binding 1: a text of 16 bytes in memory of the agent's own, whose size the host cannot "
       "learn"},
      // A block's size is what the heap gave, at least what was asked.
      {Lie::ShortBlock, "binding 1: an Opaque of 60000 bytes in a block of "},
      {Lie::ShortIdentifier, "binding 1: an identifier of 100 components in a block of "},
      {Lie::ThreeByteAddress, "binding 1: an IpAddress of 3 bytes"},
      {Lie::UnknownType, "binding 1: a value of type 0x99, which the host does not carry"},
      {Lie::OtherName, "binding 1: the answer for " + DottedName(AgentIds({1, 2, 7})) +
                           " to a GET of " + DottedName(AgentIds({1, 2, 1}))},
      {Lie::NotAfter,
       "binding 1: the answer for " + DottedName(AgentIds({1, 2, 1})) + " to a GET-NEXT of " +
           DottedName(AgentIds({1, 2, 1})) + ", which is not after it",
       AgentRequest::GetNext},
  };
  for (const Case &c : cases) {
    lie = c.lie;
    std::vector<AgentBinding> bindings = Named({AgentIds({1, 2, 1}), AgentIds({1, 2, 2})});
    int index = -1;
    std::string refusal;
    EXPECT_EQ(AgentGenErr, AskExtensionAgent(liar, c.request, &bindings, &index, &refusal))
        << c.refusal;
    if (c.refusal.back() == ' ')
      EXPECT_EQ(c.refusal, refusal.substr(0, c.refusal.size()));
    else
      EXPECT_EQ(c.refusal, refusal);
    EXPECT_EQ(0, index);
    ASSERT_EQ(2u, bindings.size());
    EXPECT_EQ(AgentIds({1, 2, 1}), bindings[0].name) << c.refusal;
    EXPECT_EQ(AgentBinding::Type::None, bindings[0].type) << c.refusal;
  }
}

}  // namespace

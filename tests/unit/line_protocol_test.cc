// The service host's line protocol: everything one end writes, the other
// reads back as it was; every line that is not the protocol's is refused.
#include "tools/agent_call/line_protocol.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace {

// The lines of a text, each without its line feed; the text must end in one.
std::vector<std::string> Lines(const std::string &text) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so only
  // work in void functions.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ('\n', text.back());
  std::vector<std::string> lines;
  size_t at = 0;
  // Each turn cuts at the next line feed and goes on just after it, so "a\n\nb\n" gives "a", ""
  // and "b". Anything behind the last line feed would be dropped, which the check above reports.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The longest name SNMP allows, 128 components, alternating the smallest and the largest value a
// component can have.
AgentName LongName() {
  AgentName name;
  for (int i = 0; i < 128; ++i) name.push_back(i % 2 == 0 ? 0u : UINT32_MAX);
  return name;
}

// Holds the bytes that could break a line protocol, among them zero, space, carriage return and
// line feed. The counter is an int, as a char could not count to 256.
std::string EveryByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

AgentBinding Integer(AgentName name, int32_t number) {
  AgentBinding binding;
  binding.name = name;
  binding.type = AgentBinding::Type::Integer;
  binding.number = number;
  return binding;
}

AgentBinding Text(AgentName name, std::string text) {
  AgentBinding binding;
  binding.name = name;
  binding.type = AgentBinding::Type::Text;
  binding.text = text;
  return binding;
}

AgentBinding Typed(AgentBinding::Type type, uint64_t count, std::string text = "",
                   AgentName object = {}) {
  AgentBinding binding;
  binding.name = {1, 8, 1};
  binding.type = type;
  binding.count = count;
  binding.text = text;
  binding.object = object;
  return binding;
}

// Relies on a new binding's type being None.
AgentBinding None(AgentName name) {
  AgentBinding binding;
  binding.name = name;
  return binding;
}

void ExpectSame(const AgentBinding &expected, const AgentBinding &actual) {
  EXPECT_EQ(expected.name, actual.name);
  EXPECT_EQ(expected.type, actual.type);
  EXPECT_EQ(expected.number, actual.number);
  EXPECT_EQ(expected.count, actual.count);
  EXPECT_EQ(expected.text, actual.text);
  EXPECT_EQ(expected.object, actual.object);
}

const std::vector<AgentBinding> &Bindings() {
  static const std::vector<AgentBinding> bindings = {
      None({}),
      None({0}),
      None({UINT32_MAX}),
      Integer({1, 3, 6, 1, 4, 1, 32473, 1, 2, 1}, 4550),
      Integer({1}, 0),
      Integer({1}, INT32_MIN),
      Integer({1}, INT32_MAX),
      Integer(LongName(), -1),
      Text({1, 5, 1}, ""),
      Text({1, 5, 1}, "45.50"),
      Text({1, 5, 1}, "text with spaces  and a trailing one "),
      Text({1, 5, 1}, "lines\nand\r\nline ends\n"),
      Text(LongName(), EveryByte()),
      Typed(AgentBinding::Type::Object, 0, "", {1, 3, 6, 1, 4, 1, 32473}),
      Typed(AgentBinding::Type::Object, 0, "", LongName()),
      Typed(AgentBinding::Type::IpAddress, 0, std::string("\xc0\x00\x02\xff", 4)),
      Typed(AgentBinding::Type::IpAddress, 0, std::string(4, '\0')),
      Typed(AgentBinding::Type::Counter32, UINT32_MAX),
      Typed(AgentBinding::Type::Gauge32, 0),
      Typed(AgentBinding::Type::TimeTicks, 4294967295u),
      Typed(AgentBinding::Type::Opaque, 0, EveryByte()),
      Typed(AgentBinding::Type::Opaque, 0, ""),
      Typed(AgentBinding::Type::Counter64, UINT64_MAX),
      Typed(AgentBinding::Type::Counter64, 0),
  };
  return bindings;
}

TEST(LineProtocol, EveryBindingComesBackAsItWasWritten) {
  for (const AgentBinding &binding : Bindings()) {
    std::string text = BindingLine(binding);
    SCOPED_TRACE(text);
    std::vector<std::string> lines = Lines(text);
    // Even a text with line feeds in it has to fit one line; if it were split, the reader would
    // take its rest for the next binding.
    ASSERT_EQ(1u, lines.size());
    AgentBinding read;
    ASSERT_TRUE(ParseBindingLine(lines[0], &read));
    ExpectSame(binding, read);
  }
}

TEST(LineProtocol, EveryQueryComesBackAsItWasWritten) {
  for (AgentRequest request : {AgentRequest::Get, AgentRequest::GetNext, AgentRequest::SetTest}) {
    // The ends of the number's range, and 1. The agent is derived from it and comes out as 0, 1
    // and 0, since UINT64_MAX is divisible by 3.
    for (uint64_t number : {uint64_t{0}, uint64_t{1}, UINT64_MAX}) {
      size_t agent = static_cast<size_t>(number % 3);
      std::vector<std::string> lines = Lines(QueryLines(number, agent, request, Bindings()));
      // One line for the head and one for each name: 14 lines for the 13 bindings.
      ASSERT_EQ(Bindings().size() + 1, lines.size());
      QueryHead head;
      ASSERT_TRUE(ParseQueryHead(lines[0], &head)) << lines[0];
      EXPECT_EQ(number, head.number);
      EXPECT_EQ(agent, head.agent);
      EXPECT_EQ(request, head.request);
      // Has to be an ASSERT, since the loop below uses this count to index both the lines and the
      // bindings.
      ASSERT_EQ(Bindings().size(), head.count);
      for (size_t i = 0; i < head.count; ++i) {
        AgentName name;
        // A query sends names only, so the values that the bindings carry are not expected back.
        ASSERT_TRUE(ParseDottedName(lines[i + 1], &name)) << lines[i + 1];
        EXPECT_EQ(Bindings()[i].name, name);
      }
    }
  }
  // A query of no names is a query still.
  QueryHead head;
  ASSERT_TRUE(ParseQueryHead(Lines(QueryLines(7, 0, AgentRequest::Get, {}))[0], &head));
  EXPECT_EQ(0u, head.count);
}

TEST(LineProtocol, AnswerHeadsAndAgentLinesComeBackAsTheyWereWritten) {
  // Status and index are signed and have to survive at both ends of their range, while number and
  // count are unsigned; the second case also has the largest count the protocol takes.
  struct Case {
    uint64_t number;
    int32_t status, index;
    size_t count;
  } cases[] = {{0, 0, 0, 0},
               {UINT64_MAX, INT32_MAX, INT32_MIN, ProtocolMaxBindings},
               {42, 13, 1, 3},
               {1, -1, -1, 1}};
  for (const Case &each : cases) {
    AnswerHead head;
    head.number = each.number;
    head.status = each.status;
    head.index = each.index;
    head.count = each.count;
    std::vector<std::string> lines = Lines(AnswerHeadLine(head));
    ASSERT_EQ(1u, lines.size());
    AnswerHead read;
    ASSERT_TRUE(ParseAnswerHead(lines[0], &read)) << lines[0];
    EXPECT_EQ(head.number, read.number);
    EXPECT_EQ(head.status, read.status);
    EXPECT_EQ(head.index, read.index);
    EXPECT_EQ(head.count, read.count);
  }
  // The second path has spaces in it, so the path has to be read as the rest of the line, not as
  // one word.
  for (const std::string &dll : {std::string("C:\\agents\\DralvoDLL.dll"),
                                 std::string("C:\\Program Files\\An Agent\\agent.dll")}) {
    std::vector<std::string> lines = Lines(AgentLine(LongName(), dll));
    ASSERT_EQ(1u, lines.size());
    AgentName region;
    std::string read;
    ASSERT_TRUE(ParseAgentLine(lines[0], &region, &read)) << lines[0];
    EXPECT_EQ(LongName(), region);
    EXPECT_EQ(dll, read);
  }
}

TEST(LineProtocol, RefusesEveryLineThatIsNotTheProtocols) {
  const char *answers[] = {
      "",
      "answer",
      "answer 1 0 0",             // short
      "answer 1 0 0 1 1",         // one word too many
      "answer 1 0 0 1 ",          // a trailing space
      "answer  1 0 0 1",          // two spaces
      "answer x 0 0 1",           // garbled
      "answer -1 0 0 1",          // numbers are never negative
      "answer 1 0 0 10001",       // more bindings than any request holds
      "answer 1 2147483648 0 1",  // past a status
      "answer 1 0 0 18446744073709551616",
      "answer 0 0 1",    // unnumbered
      "Answer 1 0 0 1",  // an unknown word
      "reply 1 0 0 1",
  };
  for (const char *line : answers) {
    AnswerHead head;
    EXPECT_FALSE(ParseAnswerHead(line, &head)) << line;
  }
  const char *queries[] = {"",
                           "query",
                           "query 1 0 get",
                           "query 1 0 walk 1",
                           "query 1 0 GET 1",
                           "query 1 0 get -1",
                           "query 1 0 get 1 .1.3",
                           "query 1 get 1",  // no agent
                           "query 1 -1 get 1",
                           "query 1 x get 1",
                           "query get 1",
                           "querry 1 0 get 1",
                           "query 1 0 get 10001"};
  for (const char *line : queries) {
    QueryHead head;
    EXPECT_FALSE(ParseQueryHead(line, &head)) << line;
  }
  const char *bindings[] = {
      "",
      ".1.2",                     // no value
      ".1.2 integer",             // short
      ".1.2 integer 2147483648",  // past INTEGER
      ".1.2 integer -2147483649",
      ".1.2 integer 12x",
      ".1.2 integer 1 2",
      ".1.2 text",
      ".1.2 text abc",  // half a byte
      ".1.2 text zz",
      ".1.2 text 4A",  // written in lower case only
      ".1.2 text -00",
      ".1.2 counter 5",  // an unknown word
      ".1.2 counter32 4294967296",
      ".1.2 gauge32 -1",
      ".1.2 timeticks 4294967296",
      ".1.2 counter64 18446744073709551616",
      ".1.2 ipaddress c00002",  // not four bytes
      ".1.2 ipaddress -",
      ".1.2 ipaddress c0000201ff",
      ".1.2 object 1.3",
      ".1.2 opaque abc",
      ".1.2 none extra",
      "1.2 none",  // names start with a dot
      ".1..2 none",
      ".1.2. none",
      ".1.4294967296 none",  // past a component
      ".1.-1 none",
      ".1.+1 none",
      ".1. 2 none",
  };
  for (const char *line : bindings) {
    AgentBinding binding;
    EXPECT_FALSE(ParseBindingLine(line, &binding)) << line;
  }
  const char *agents[] = {"agent", "agent .1.3", "agent  C:\\a.dll", "agent 1.3 C:\\a.dll",
                          "agents .1.3 C:\\a.dll"};
  for (const char *line : agents) {
    AgentName region;
    std::string dll;
    EXPECT_FALSE(ParseAgentLine(line, &region, &dll)) << line;
  }
}

TEST(LineProtocol, LinesAreTakenWholeWithoutTheirEnds) {
  // As a pipe delivers it: two lines, one with a Windows line end, and the
  // start of a third.
  std::string pending = "ready\nanswer 1 0 0 0\r\n.1.3";
  std::string line;
  // A taken line is removed from the pending text together with its end, so the next call starts
  // at the following line.
  ASSERT_TRUE(TakeProtocolLine(&pending, &line));
  EXPECT_EQ("ready", line);
  ASSERT_TRUE(TakeProtocolLine(&pending, &line));
  EXPECT_EQ("answer 1 0 0 0", line);
  // False means that no whole line has arrived yet; the part already there has to stay, or the
  // rest would be read as a line of its own.
  EXPECT_FALSE(TakeProtocolLine(&pending, &line));
  EXPECT_EQ(".1.3", pending);  // kept for the rest of its line
  pending += " none\n\n";
  ASSERT_TRUE(TakeProtocolLine(&pending, &line));
  EXPECT_EQ(".1.3 none", line);
  // An empty line counts as a line: the call returns true with an empty string, unlike the false
  // for a line still incomplete.
  ASSERT_TRUE(TakeProtocolLine(&pending, &line));
  EXPECT_EQ("", line);
  EXPECT_TRUE(pending.empty());
}

}  // namespace

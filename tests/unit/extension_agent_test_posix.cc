// The hosts' one call into an extension agent (tools/agent_call), over the
// agent linked into the test: what the agent answers comes back as it gave
// it, and each allocation the call makes failing in turn answers
// resourceUnavailable, with nothing left unreleased (LeakSanitizer and
// valgrind watch the suite).
#include <gtest/gtest.h>

#include "platform/posix/standin_hooks_posix.h"
#include "sensors/sensor_snapshot.h"
#include "tests/support/agent_state.h"
#include "tests/unit/agent_test.h"
#include "tools/agent_call/extension_agent.h"

namespace {

class ExtensionAgentTest : public AgentTest {
 protected:
  void TearDown() override {
    DralvoStandInFailAllocationsAfter(-1);
    AgentTest::TearDown();
  }

  // The agent linked into the test, as LoadExtensionAgent would keep it.
  static ExtensionAgent InProcess() {
    ExtensionAgent agent;
    agent.query = reinterpret_cast<void (*)()>(&SnmpExtensionQueryEx);
    return agent;
  }

  static std::vector<AgentBinding> Named(const std::vector<Ids> &names) {
    std::vector<AgentBinding> bindings(names.size());
    for (size_t i = 0; i < names.size(); ++i) bindings[i].name = names[i];
    return bindings;
  }
};

TEST_F(ExtensionAgentTest, AnswersComeBackAsTheAgentGaveThem) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
  std::vector<AgentBinding> bindings = Named({AgentIds({1, 2, 1}), AgentIds({1, 5, 1})});
  int index = -1;
  ASSERT_EQ(AgentNoError, AskExtensionAgent(InProcess(), AgentRequest::Get, &bindings, &index));
  EXPECT_EQ(0, index);
  EXPECT_EQ(AgentBinding::Type::Integer, bindings[0].type);
  EXPECT_EQ(455, bindings[0].number);
  EXPECT_EQ(AgentBinding::Type::Text, bindings[1].type);
  EXPECT_EQ("4.55", bindings[1].text);

  // GET-NEXT renames the binding; an error names the binding and carries no value.
  bindings = Named({AgentIds({1, 3})});
  ASSERT_EQ(AgentNoError, AskExtensionAgent(InProcess(), AgentRequest::GetNext, &bindings, &index));
  EXPECT_EQ(AgentIds({1, 3, 1}), bindings[0].name);
  EXPECT_EQ(980, bindings[0].number);
  bindings = Named({AgentIds({1, 2, 1}), AgentIds({1, 2, 9})});
  ASSERT_EQ(AgentNoSuchName, AskExtensionAgent(InProcess(), AgentRequest::Get, &bindings, &index));
  EXPECT_EQ(2, index);
  EXPECT_EQ(AgentBinding::Type::None, bindings[0].type);
  bindings = Named({AgentIds({1, 2, 1})});
  EXPECT_EQ(AgentReadOnly,
            AskExtensionAgent(InProcess(), AgentRequest::SetTest, &bindings, &index));
}

TEST_F(ExtensionAgentTest, EachAllocationFailingAnswersResourceUnavailable) {
  PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
  for (AgentRequest request : {AgentRequest::Get, AgentRequest::GetNext}) {
    for (long allowed = 0;; ++allowed) {
      std::vector<AgentBinding> bindings =
          Named({AgentIds({1, 5, 1}), AgentIds({1, 6, 1}), AgentIds({1, 7, 1})});
      int index = -1;
      DralvoStandInFailAllocationsAfter(allowed);
      int status = AskExtensionAgent(InProcess(), request, &bindings, &index);
      DralvoStandInFailAllocationsAfter(-1);
      if (status == AgentNoError) break;  // enough memory at last
      ASSERT_EQ(AgentResourceUnavailable, status) << allowed;
      ASSERT_LT(allowed, 100);
    }
  }
}

}  // namespace

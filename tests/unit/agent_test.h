// The fixture of the tests that link the agent's code into themselves: each
// starts and ends with the state the agent has at load.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/agent_state.h"

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAgent(); }
  void TearDown() override { ResetAgent(); }
};

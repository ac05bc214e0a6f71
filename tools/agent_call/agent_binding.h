// A request to an extension agent and its bindings, in plain types: both
// hosts and the line protocol between them use these, and none of them needs
// the Windows API or net-snmp to name them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The error statuses an extension agent answers with.
constexpr int AgentNoError = 0;
constexpr int AgentNoSuchName = 2;
constexpr int AgentReadOnly = 4;
constexpr int AgentGenErr = 5;
constexpr int AgentResourceUnavailable = 13;

enum class AgentRequest { Get, GetNext, SetTest };

using AgentName = std::vector<uint32_t>;

// One variable binding, before and after the agent has answered it.
struct AgentBinding {
  AgentName name;
  enum class Type { None, Integer, Text } type = Type::None;
  int32_t number = 0;
  std::string text;
};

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

// One variable binding, before and after the agent has answered it: its
// value is one of SNMP's types, or none (unanswered, or an error).
struct AgentBinding {
  enum class Type {
    None,
    Integer,    // number
    Text,       // text: an OCTET STRING's bytes
    Object,     // object: an OBJECT IDENTIFIER
    IpAddress,  // text: its four bytes, in network order
    Counter32,  // count, as every unsigned type below
    Gauge32,
    TimeTicks,
    Opaque,  // text: its bytes
    Counter64,
  };
  AgentName name;
  Type type = Type::None;
  int32_t number = 0;
  uint64_t count = 0;
  std::string text;
  AgentName object;
};

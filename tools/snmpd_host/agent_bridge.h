// The host's view of the extension agent, in plain types: the snmpd side of
// the host never sees the Windows API, and the agent side never sees net-snmp
// (their headers define some of the same names).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The error statuses an extension agent answers with.
constexpr int AgentNoError = 0;
constexpr int AgentNoSuchName = 2;
constexpr int AgentReadOnly = 4;
constexpr int AgentResourceUnavailable = 13;

enum class AgentRequest { Get, GetNext, SetTest };

// One variable binding, before and after the agent has answered it.
struct AgentBinding {
  std::vector<uint32_t> name;
  enum class Type { None, Integer, Text } type = Type::None;
  int32_t number = 0;
  std::string text;
};

// Loads the agent module the way the Windows SNMP service does (load, then
// SnmpExtensionInit) and learns the region it serves.
bool LoadAgent(const std::string &path, std::vector<uint32_t> *region, std::string *error);

// Hands one binding to SnmpExtensionQueryEx and returns its error status.
int QueryAgent(AgentRequest request, AgentBinding *binding);

void UnloadAgent();

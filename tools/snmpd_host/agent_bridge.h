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
// SnmpExtensionInit) and learns the region it serves. (The other way to an
// agent, the Windows DLL behind the service host, is in
// service_host_client.h; QueryAgent takes whichever was set up.)
bool LoadAgent(const std::string &path, std::vector<uint32_t> *region, std::string *error);

// Hands the bindings to one SnmpExtensionQueryEx call, as the Windows SNMP
// service hands it a request, and returns its error status; `errorIndex`
// gets the 1-based position it names (0 for none). The bindings come back
// as the agent left them, values only when it answered without an error.
int QueryAgent(AgentRequest request, std::vector<AgentBinding> *bindings, int *errorIndex);

void UnloadAgent();

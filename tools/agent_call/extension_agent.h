// Load, ask, release: an SNMP extension agent called the way the Windows
// SNMP service calls it, for both hosts (dralvo_host.so in snmpd, and
// dralvo-service-host.exe under Wine). Plain types only, so that a caller
// that also includes net-snmp never sees the Windows API.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/agent_call/agent_binding.h"

// One loaded agent: its module, its SnmpExtensionQueryEx and a copy of the
// region it reported. Empty (module null) until loaded, and after release.
struct ExtensionAgent {
  void *module = nullptr;
  void (*query)() = nullptr;
  AgentName region;
};

// Loads the module, looks up its exports and calls SnmpExtensionInit with
// `uptimeReference`; false, with why not in `error`, if any step fails.
bool LoadExtensionAgent(const std::string &path, uint32_t uptimeReference, ExtensionAgent *agent,
                        std::string *error);

// Hands the bindings to one SnmpExtensionQueryEx call, as the Windows SNMP
// service hands it a request, and returns its error status; `errorIndex`
// gets the 1-based position it names (0 for none). The bindings come back
// as the agent left them, values only when it answered without an error.
int AskExtensionAgent(const ExtensionAgent &agent, AgentRequest request,
                      std::vector<AgentBinding> *bindings, int *errorIndex);

void ReleaseExtensionAgent(ExtensionAgent *agent);

// Load, ask, release: an SNMP extension agent called the way the Windows
// SNMP service calls it, for both hosts (dralvo_host.so in snmpd, and
// dralvo-service-host.exe under Wine). Plain types only, so that a caller
// that also includes net-snmp never sees the Windows API.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/agent_call/agent_binding.h"

// One loaded agent: its module, its SnmpExtensionQueryEx, a copy of the
// region it reported and the path it was loaded from. Empty (module null)
// until loaded, and after release. It holds the module, so it is moved,
// never copied: one release per load.
struct ExtensionAgent {
  ExtensionAgent() = default;
  ExtensionAgent(ExtensionAgent &&other) noexcept { *this = static_cast<ExtensionAgent &&>(other); }
  ExtensionAgent &operator=(ExtensionAgent &&other) noexcept {
    module = other.module;
    query = other.query;
    region.swap(other.region);
    path.swap(other.path);
    other.module = nullptr;
    other.query = nullptr;
    return *this;
  }
  ExtensionAgent(const ExtensionAgent &) = delete;
  ExtensionAgent &operator=(const ExtensionAgent &) = delete;

  void *module = nullptr;
  void (*query)() = nullptr;
  AgentName region;
  std::string path;
};

// Loads the module, looks up its exports and calls SnmpExtensionInit with
// `uptimeReference`; false, with why not in `error`, if any step fails.
bool LoadExtensionAgent(const std::string &path, uint32_t uptimeReference, ExtensionAgent *agent,
                        std::string *error);

// Hands the bindings to one SnmpExtensionQueryEx call, as the Windows SNMP
// service hands it a request, and returns its error status; `errorIndex`
// gets the 1-based position it names (0 for none). The bindings come back
// as the agent left them, values only when it answered without an error.
// An answer that breaks the interface's rules (a list of another length, a
// name or a value that is missing or longer than SNMP carries, an error
// index past the list) is taken for none: genErr, the bindings as they were
// asked, and what was wrong in `refusal` (empty for an answer taken).
int AskExtensionAgent(const ExtensionAgent &agent, AgentRequest request,
                      std::vector<AgentBinding> *bindings, int *errorIndex, std::string *refusal);

void ReleaseExtensionAgent(ExtensionAgent *agent);

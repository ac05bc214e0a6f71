// The other way to reach an agent: the Windows DLL itself, loaded by
// dralvo-service-host.exe (which does what the Windows SNMP service does)
// under Wine, spoken to over its standard input and output.
#pragma once

#include <string>
#include <vector>

#include "tools/snmpd_host/agent_bridge.h"

// How to start the service host: Wine's loader, the Wine prefix, the program.
struct ServiceHostCommand {
  std::string wine;
  std::string prefix;
  std::string program;
};

// Starts the service host and learns the regions of the agents it loaded.
bool StartServiceHost(const ServiceHostCommand &command,
                      std::vector<std::vector<uint32_t>> *regions, std::string *error);

// One request, as QueryAgent makes it. A service host that has died answers
// resourceUnavailable, and a request a second later starts it anew.
int QueryServiceHost(AgentRequest request, std::vector<AgentBinding> *bindings, int *errorIndex);

void StopServiceHost();

// The other way to reach an agent: the Windows DLL itself, loaded by
// dralvo-service-host.exe (which does what the Windows SNMP service does)
// under Wine, spoken to over a pipe of its own as its standard input and
// output, in the lines of tools/agent_call/line_protocol.h.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/agent_call/agent_binding.h"

// How to start the service host: Wine's loader, the Wine prefix, the program.
struct ServiceHostCommand {
  std::string wine;
  std::string prefix;
  std::string program;
};

using Deadline = std::chrono::steady_clock::time_point;

// How long one request from a manager may wait for the service host, all its
// queries together: snmpd answers nothing else meanwhile, and a sound host
// answers in milliseconds.
constexpr std::chrono::milliseconds ServiceHostAnswerTime(1000);

// Starts the service host and learns the regions of the agents it loaded,
// waiting for it as long as Wine may take to make a new prefix.
bool StartServiceHost(const ServiceHostCommand &command, std::vector<AgentName> *regions,
                      std::string *error);

// One query, answered by `deadline` or not at all. A service host that has
// gone, or answers late or out of turn, is ended and answers
// resourceUnavailable; it is started again outside any request, after a
// pause that grows while it keeps failing, and until it is ready requests
// answer resourceUnavailable at once. Each loss and failed start is logged.
int QueryServiceHost(AgentRequest request, std::vector<AgentBinding> *bindings, int *errorIndex,
                     Deadline deadline);

void StopServiceHost();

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
  bool operator==(const ServiceHostCommand &other) const {
    return wine == other.wine && prefix == other.prefix && program == other.program;
  }
};

// How long one request from a manager may wait for the service host, all its
// queries together (a GETBULK's repetitions too): snmpd answers nothing else
// meanwhile, and a sound host answers in milliseconds.
constexpr std::chrono::milliseconds ServiceHostAnswerTime(1000);

// Called with the regions of the agents a start of the service host loaded,
// in the order the host lists them, each time a start of it is ready.
using ServiceHostReady = void (*)(const std::vector<AgentName> &regions);

// Starts the service host in the background and keeps it running: snmpd
// never waits for a start, which may take as long as Wine needs to make a
// new prefix. A start that fails, and a host that is lost, are started again
// after a pause that grows while it keeps failing; each is logged.
void StartServiceHost(const ServiceHostCommand &command, ServiceHostReady ready);

// One query to the agent at `agent` in the host's list, for the request of
// snmpd's numbered `requestNumber`: all the queries of one request are answered
// within ServiceHostAnswerTime of its first, or not at all. A service host
// that has gone, or answers late or out of turn, is ended and answers
// resourceUnavailable; until a start of it is ready, and once the request's
// time is spent, queries answer resourceUnavailable at once.
int QueryServiceHost(size_t agent, AgentRequest request, std::vector<AgentBinding> *bindings,
                     int *errorIndex, long requestNumber);

void StopServiceHost();

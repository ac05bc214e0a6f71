// dralvo-service-host: does with SNMP extension agents what the Windows SNMP
// service does, for a caller that speaks to it over a channel of its own
// (dralvo_host.so in snmpd), in the lines of tools/agent_call/line_protocol.h.
// It reads the agents the service would load from the registry (as
// tools/agent_call/registered_agents.h reads them), loads each one, calls its SnmpExtensionInit,
// and hands each request to the agent whose region holds it. An agent that cannot be loaded or
// started is reported on standard error, and the others still load.
//
// The channel is what the caller passed as standard input and output; the
// host takes both for itself before it loads any agent, and gives the agents
// a standard input that reads nothing and a standard output that is its own
// standard error (the caller's log), so that nothing an agent prints or
// reads can come between a request and its answer.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/windows_api.h"
#include "tools/agent_call/extension_agent.h"
#include "tools/agent_call/line_protocol.h"
#include "tools/agent_call/registered_agents.h"

namespace {

void Complain(const std::string &what) {
  fprintf(stderr, "dralvo-service-host: %s\n", what.c_str());
  fflush(stderr);
}

// Loads every registered agent; says why not of each that does not load,
// and the others still load.
std::vector<ExtensionAgent> LoadAgents() {
  std::vector<ExtensionAgent> agents;
  std::vector<RegisteredAgent> registered;
  if (!ReadRegisteredAgents(&registered)) {
    Complain("no extension agents are registered (HKLM\\" DRALVO_EXTENSION_AGENTS_KEY ")");
    return agents;
  }
  for (const RegisteredAgent &each : registered) {
    std::string what = "extension agent " + each.value + " (" + each.keyPath + ")";
    ExtensionAgent loaded;
    std::string error = each.problem;
    if (error.empty() && LoadExtensionAgent(each.dll, GetTickCount(), &loaded, &error)) {
      agents.push_back(std::move(loaded));
      continue;
    }
    Complain(what + ": " + error + "; the other agents still load");
  }
  return agents;
}

// The caller's end of the channel, taken from standard input and output.
struct Channel {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  std::string pending;  // read, not yet taken as lines
};

bool Duplicate(HANDLE from, HANDLE *to) {
  HANDLE self = GetCurrentProcess();
  return from != nullptr && from != INVALID_HANDLE_VALUE &&
         DuplicateHandle(self, from, self, to, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

// Takes standard input and output as the channel, under handles of the
// host's own that no child inherits, and points both, for the C runtime and
// for the process, somewhere harmless: input at NUL, output at the log.
bool TakeChannel(Channel *channel) {
  if (!Duplicate(GetStdHandle(STD_INPUT_HANDLE), &channel->in) ||
      !Duplicate(GetStdHandle(STD_OUTPUT_HANDLE), &channel->out))
    return false;
  int nothing = _open("NUL", _O_RDONLY | _O_BINARY);
  if (nothing < 0) return false;
  // _dup2 closes the descriptors' old handles, the channel's other names.
  bool moved = _dup2(nothing, 0) == 0 && _dup2(2, 1) == 0;
  _close(nothing);
  return moved && SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0))) &&
         SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
}

// One line from the caller, without its line end; false once it has gone.
bool ReadLine(Channel *channel, std::string *line) {
  for (;;) {
    if (TakeProtocolLine(&channel->pending, line)) return true;
    if (channel->pending.size() > ProtocolLongestLine) return false;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(channel->in, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
    channel->pending.append(buffer, got);
  }
}

bool WriteAll(const Channel &channel, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    if (!WriteFile(channel.out, text.data() + done, static_cast<DWORD>(text.size() - done), &put,
                   nullptr) ||
        put == 0)
      return false;
    done += put;
  }
  return true;
}

// One request from the caller, and its answer; false when the caller has
// gone or said something that is not a request.
bool Serve(Channel *channel, const std::vector<ExtensionAgent> &agents) {
  std::string line;
  if (!ReadLine(channel, &line)) return false;
  QueryHead head;
  if (!ParseQueryHead(line, &head) || head.agent >= agents.size()) {
    Complain("not a request: " + line);
    return false;
  }
  std::vector<AgentBinding> bindings(head.count);
  for (AgentBinding &binding : bindings) {
    if (!ReadLine(channel, &line) || !ParseDottedName(line, &binding.name)) {
      Complain("a request ended early, or named no identifier");
      return false;
    }
  }
  const ExtensionAgent &agent = agents[head.agent];
  AnswerHead answer;
  answer.number = head.number;
  answer.count = bindings.size();
  int index = 0;
  std::string refusal;
  answer.status = AskExtensionAgent(agent, head.request, &bindings, &index, &refusal);
  answer.index = index;
  if (!refusal.empty()) Complain(agent.path + " answered what no agent may: " + refusal);
  std::string text = AnswerHeadLine(answer);
  for (const AgentBinding &binding : bindings) text += BindingLine(binding);
  return WriteAll(*channel, text);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("dralvo-service-host %s\n", DRALVO_VERSION);
    return 0;
  }
  if (argc > 1) {
    fprintf(stderr,
            "Usage: dralvo-service-host [--version]\n"
            "Loads the SNMP extension agents registered for the Windows SNMP service and\n"
            "answers requests for them over its standard input and output.\n");
    return 2;
  }
  Channel channel;
  if (!TakeChannel(&channel)) {
    Complain("cannot take standard input and output as the channel (error " +
             std::to_string(GetLastError()) + ")");
    return 2;
  }
  std::vector<ExtensionAgent> agents = LoadAgents();
  std::string started;
  for (const ExtensionAgent &agent : agents) started += AgentLine(agent.region, agent.path);
  started += std::string(ProtocolReady) + "\n";
  bool going = WriteAll(channel, started);
  while (going) going = Serve(&channel, agents);
  // The caller has gone: the agents are unloaded as the service unloads them.
  for (ExtensionAgent &agent : agents) ReleaseExtensionAgent(&agent);
  return 0;
}

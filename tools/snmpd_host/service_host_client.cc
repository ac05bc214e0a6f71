// The service host as a child process: started with its own Wine prefix,
// fed one request at a time, and started again when it has gone.
#include "tools/snmpd_host/service_host_client.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

// A request that takes longer than this has lost its service host; a start
// may take longer, as Wine makes a new prefix.
constexpr int AnswerTimeoutMs = 10000;
constexpr int StartTimeoutMs = 120000;
// After the host has gone, requests answer an error for this long before one
// starts it again: the retries of the bindings of the very request that
// found it gone, or a host that fails at every start, cost no more starts.
constexpr auto RestartPause = std::chrono::seconds(1);

ServiceHostCommand command;
bool configured = false;
pid_t child = -1;
int toHost = -1, fromHost = -1;
std::string pending;                             // read from the host, not yet taken as lines
std::chrono::steady_clock::time_point lastLoss;  // when it was last found gone

void Stop() {
  if (toHost >= 0) close(toHost);
  if (fromHost >= 0) close(fromHost);
  toHost = fromHost = -1;
  pending.clear();
  if (child > 0) {
    // Its input is closed, which ends it; one that does not end is ended.
    for (int waited = 0; waited < 50 && waitpid(child, nullptr, WNOHANG) == 0; ++waited)
      usleep(20000);
    if (waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  child = -1;
}

// One line from the host, without its line end; false when it has gone or
// says nothing for too long.
bool ReadLine(std::string *line, int timeoutMs = AnswerTimeoutMs) {
  for (;;) {
    size_t end = pending.find('\n');
    if (end != std::string::npos) {
      *line = pending.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pending.erase(0, end + 1);
      return true;
    }
    struct pollfd wait = {fromHost, POLLIN, 0};
    int ready = poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t got = read(fromHost, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
  }
}

bool WriteAll(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(toHost, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool ParseDotted(const std::string &text, std::vector<uint32_t> *ids) {
  ids->clear();
  size_t at = 0;
  while (at < text.size() && text[at] == '.') {
    char *end = nullptr;
    unsigned long long value = strtoull(text.c_str() + at + 1, &end, 10);
    size_t next = static_cast<size_t>(end - text.c_str());
    if (next == at + 1 || value > 0xFFFFFFFFull) return false;
    ids->push_back(static_cast<uint32_t>(value));
    at = next;
  }
  return at == text.size();
}

std::string Dotted(const std::vector<uint32_t> &ids) {
  std::string text;
  for (uint32_t id : ids) text += "." + std::to_string(id);
  return text;
}

// Starts the host and reads its list of agents, up to "ready".
bool Start(std::vector<std::vector<uint32_t>> *regions, std::string *error) {
  int input[2], output[2];
  if (pipe(input) != 0) {
    *error = "cannot make a pipe";
    return false;
  }
  if (pipe(output) != 0) {
    close(input[0]);
    close(input[1]);
    *error = "cannot make a pipe";
    return false;
  }
  child = fork();
  if (child == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    setenv("WINEPREFIX", command.prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    execl(command.wine.c_str(), command.wine.c_str(), command.program.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  toHost = input[1];
  fromHost = output[0];
  if (child < 0) {
    Stop();
    *error = "cannot start " + command.wine;
    return false;
  }
  regions->clear();
  std::string line;
  while (ReadLine(&line, StartTimeoutMs)) {
    if (line == "ready") return true;
    std::vector<uint32_t> region;
    if (line.compare(0, 6, "agent ") == 0 &&
        ParseDotted(line.substr(6, line.find(' ', 6) - 6), &region) && !region.empty())
      regions->push_back(region);
  }
  Stop();
  *error = command.program + " under " + command.wine + " did not start";
  return false;
}

}  // namespace

bool StartServiceHost(const ServiceHostCommand &how, std::vector<std::vector<uint32_t>> *regions,
                      std::string *error) {
  // A host that goes while snmpd writes to it must not end snmpd.
  signal(SIGPIPE, SIG_IGN);
  command = how;
  configured = true;
  return Start(regions, error);
}

int QueryServiceHost(AgentRequest request, std::vector<AgentBinding> *bindings, int *errorIndex) {
  *errorIndex = 0;
  if (!configured) return AgentResourceUnavailable;
  if (child < 0) {
    if (std::chrono::steady_clock::now() - lastLoss < RestartPause) return AgentResourceUnavailable;
    std::vector<std::vector<uint32_t>> regions;
    std::string ignored;
    if (!Start(&regions, &ignored)) {
      lastLoss = std::chrono::steady_clock::now();
      return AgentResourceUnavailable;
    }
  }
  const char *type = request == AgentRequest::Get       ? "get"
                     : request == AgentRequest::GetNext ? "getnext"
                                                        : "settest";
  std::string asked = "query " + std::string(type) + " " + std::to_string(bindings->size()) + "\n";
  for (const AgentBinding &binding : *bindings) asked += Dotted(binding.name) + "\n";
  std::string line;
  long status = 0, index = 0, count = 0;
  if (!WriteAll(asked) || !ReadLine(&line) ||
      sscanf(line.c_str(), "answer %ld %ld %ld", &status, &index, &count) != 3 ||
      count != static_cast<long>(bindings->size())) {
    // It has gone, or speaks no more sense: a request after the pause starts it anew.
    Stop();
    lastLoss = std::chrono::steady_clock::now();
    return AgentResourceUnavailable;
  }
  for (AgentBinding &binding : *bindings) {
    if (!ReadLine(&line)) {
      Stop();
      lastLoss = std::chrono::steady_clock::now();
      return AgentResourceUnavailable;
    }
    size_t space = line.find(' ');
    std::string name = line.substr(0, space);
    std::string rest = space == std::string::npos ? "none" : line.substr(space + 1);
    ParseDotted(name, &binding.name);
    binding.type = AgentBinding::Type::None;
    if (rest.compare(0, 8, "integer ") == 0) {
      binding.type = AgentBinding::Type::Integer;
      binding.number = static_cast<int32_t>(strtol(rest.c_str() + 8, nullptr, 10));
    } else if (rest.compare(0, 5, "text ") == 0) {
      binding.type = AgentBinding::Type::Text;
      binding.text.clear();
      std::string hex = rest.substr(5);
      for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        binding.text += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    }
  }
  *errorIndex = static_cast<int>(index);
  return static_cast<int>(status);
}

void StopServiceHost() {
  Stop();
  configured = false;
}

// The service host as a child process of snmpd: started with nothing of
// snmpd's but its standard error, fed one query at a time, and, once lost,
// started again from snmpd's own timers and descriptor events, never inside
// a request.

// net-snmp's headers must come in this order.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
// clang-format on

#include "tools/snmpd_host/service_host_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tools/agent_call/line_protocol.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// The first start may take long, as Wine may make a new prefix; a start
// again, in the prefix it made, takes a second or two.
constexpr auto FirstStartTime = std::chrono::seconds(120);
constexpr auto RestartTime = std::chrono::seconds(20);
// The pause before a start again: doubled at every loss or failed start in a
// row, back to the first once the host answers.
constexpr unsigned FirstRetryPauseSeconds = 1;
constexpr unsigned LongestRetryPauseSeconds = 60;

struct ServiceHost {
  ServiceHostCommand command;
  bool configured = false;
  pid_t child = -1;
  int toHost = -1, fromHost = -1;
  std::string pending;  // read from the host, not yet taken as lines
  bool ready = false;
  Clock::time_point readyBy;  // a start that is not ready by then has failed
  unsigned failures = 0;      // losses and failed starts since the host last answered
  uint64_t lastQuery = 0;
  unsigned retryAlarm = 0, startAlarm = 0;
  std::vector<AgentName> regions;
};

ServiceHost host;

void OnReadable(int, void *);
void OnRetryAlarm(unsigned, void *);
void OnStartAlarm(unsigned, void *);

void Unalarm(unsigned *alarm) {
  if (*alarm != 0) snmp_alarm_unregister(*alarm);
  *alarm = 0;
}

std::string Described(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was killed by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

// Ends the child, given `graceMs` to end by itself once its channel is
// closed; says how it ended, if it ended by itself.
std::string EndChild(int graceMs) {
  if (host.fromHost >= 0) {
    unregister_readfd(host.fromHost);
    close(host.fromHost);
  }
  if (host.toHost >= 0) close(host.toHost);
  host.toHost = host.fromHost = -1;
  host.pending.clear();
  host.ready = false;
  host.regions.clear();
  Unalarm(&host.startAlarm);
  std::string how;
  if (host.child > 0) {
    int status = 0;
    pid_t ended = waitpid(host.child, &status, WNOHANG);
    for (int waited = 0; ended == 0 && waited < graceMs; waited += 10) {
      usleep(10000);
      ended = waitpid(host.child, &status, WNOHANG);
    }
    if (ended == host.child) {
      how = Described(status);
    } else if (ended == 0) {
      kill(host.child, SIGKILL);
      waitpid(host.child, nullptr, 0);
    }
  }
  host.child = -1;
  return how;
}

// After a loss or a failed start: the next start, after a pause that grows
// while the host keeps failing.
void ScheduleStart(const std::string &what) {
  unsigned pause = FirstRetryPauseSeconds << std::min(host.failures, 6u);
  pause = std::min(pause, LongestRetryPauseSeconds);
  ++host.failures;
  snmp_log(LOG_WARNING, "dralvo: %s; starting it again in %u s\n", what.c_str(), pause);
  Unalarm(&host.retryAlarm);
  host.retryAlarm = snmp_alarm_register(pause, 0, OnRetryAlarm, nullptr);
}

// Ends a host that has failed, and logs `what` once, with how it ended.
void EndAndStartAgain(const std::string &what) {
  std::string how = EndChild(100);
  ScheduleStart(what + (how.empty() ? "" : ", " + how));
}

// A host that was ready has failed.
void Lose(const std::string &why) {
  EndAndStartAgain("lost the service host (pid " + std::to_string(host.child) + "): " + why);
}

// A host that was starting has failed.
void FailStart(const std::string &why) {
  EndAndStartAgain("the service host (pid " + std::to_string(host.child) +
                   ") did not start: " + why);
}

// Forks and runs the service host with a pipe as its standard input and
// output, its standard error snmpd's, and no other descriptor of snmpd's.
bool Launch(Clock::duration startTime, std::string *error) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    close(input[0]);
    close(input[1]);
    return false;
  }
  // Everything the child needs is made before the fork, which it follows
  // with nothing but system calls.
  // (The DLL overrides are the project's one setting, from scripts/wine.sh.)
  std::vector<std::string> variables = {"WINEPREFIX=" + host.command.prefix, "WINEDEBUG=-all",
                                        "WINEDLLOVERRIDES=" DRALVO_WINE_DLL_OVERRIDES};
  for (char **each = environ; *each != nullptr; ++each) {
    std::string variable = *each;
    std::string name = variable.substr(0, variable.find('='));
    if (name != "WINEPREFIX" && name != "WINEDEBUG" && name != "WINEDLLOVERRIDES")
      variables.push_back(variable);
  }
  std::vector<char *> environment;
  for (std::string &variable : variables) environment.push_back(&variable[0]);
  environment.push_back(nullptr);
  const char *arguments[] = {host.command.wine.c_str(), host.command.program.c_str(), nullptr};

  pid_t child = fork();
  if (child == 0) {
    // dup2 clears close-on-exec on the copies; everything else of snmpd's
    // (its sockets, configuration, log) is closed, so that neither the host
    // nor a wineserver it starts, which may outlive snmpd, keeps any of it.
    if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0) _exit(127);
    if (close_range(3, ~0u, 0) != 0) {
      for (long fd = 3, last = sysconf(_SC_OPEN_MAX); fd < last; ++fd) close(static_cast<int>(fd));
    }
    execve(arguments[0], const_cast<char **>(arguments), environment.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  if (child < 0) {
    *error = std::string("cannot start a process: ") + strerror(errno);
    close(input[1]);
    close(output[0]);
    return false;
  }
  host.child = child;
  host.toHost = input[1];
  host.fromHost = output[0];
  // snmpd never waits on the host: every wait is a poll with a deadline.
  fcntl(host.toHost, F_SETFL, O_NONBLOCK);
  fcntl(host.fromHost, F_SETFL, O_NONBLOCK);
  host.pending.clear();
  host.ready = false;
  host.regions.clear();
  host.readyBy = Clock::now() + startTime;
  register_readfd(host.fromHost, OnReadable, nullptr);
  snmp_log(LOG_INFO, "dralvo: started the service host, pid %ld: %s %s\n", static_cast<long>(child),
           host.command.wine.c_str(), host.command.program.c_str());
  return true;
}

// Whatever the host has written, without waiting; false when its end of
// the channel has closed.
bool ReadAvailable() {
  for (;;) {
    char buffer[4096];
    ssize_t got = read(host.fromHost, buffer, sizeof buffer);
    if (got > 0) {
      host.pending.append(buffer, static_cast<size_t>(got));
      if (host.pending.size() > ProtocolLongestLine) return false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

bool TakeLine(std::string *line) { return TakeProtocolLine(&host.pending, line); }

// The lines of a starting host, up to "ready".
void TakeStartLines() {
  std::string line;
  while (!host.ready && TakeLine(&line)) {
    AgentName region;
    std::string dll;
    if (line == ProtocolReady)
      host.ready = true;
    else if (ParseAgentLine(line, &region, &dll))
      host.regions.push_back(region);
  }
}

// Waits for one line until `deadline`; says why not, if not.
bool ReceiveLine(std::string *line, Deadline deadline, std::string *why) {
  for (;;) {
    if (TakeLine(line)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd wait = {host.fromHost, POLLIN, 0};
    int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      *why = "it did not answer in time";
      return false;
    }
    if (ready < 0 || !ReadAvailable()) {
      *why = "its channel closed";
      return false;
    }
  }
}

bool SendAll(const std::string &text, Deadline deadline, std::string *why) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(host.toHost, text.data() + done, text.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      struct pollfd wait = {host.toHost, POLLOUT, 0};
      if (left.count() > 0 && poll(&wait, 1, static_cast<int>(left.count())) > 0) continue;
      *why = "it did not take the request in time";
      return false;
    }
    *why = "its channel closed";
    return false;
  }
  return true;
}

// The host has written, or closed its end, outside any request.
void OnReadable(int, void *) {
  bool open = ReadAvailable();
  if (!host.ready) {
    TakeStartLines();
    if (host.ready) {
      Unalarm(&host.startAlarm);
      snmp_log(LOG_INFO, "dralvo: the service host (pid %ld) is ready\n",
               static_cast<long>(host.child));
    } else if (!open) {
      FailStart("it closed its channel before it was ready");
      return;
    }
  }
  if (host.ready && !host.pending.empty())
    Lose("it spoke out of turn: \"" + host.pending.substr(0, 60) + "\"");
  else if (host.ready && !open)
    Lose("its channel closed");
}

void OnStartAlarm(unsigned, void *) {
  host.startAlarm = 0;
  if (host.child > 0 && !host.ready)
    FailStart(
        "it was not ready within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(RestartTime).count()) +
        " s");
}

void OnRetryAlarm(unsigned, void *) {
  host.retryAlarm = 0;
  if (!host.configured || host.child > 0) return;
  std::string error;
  if (!Launch(RestartTime, &error)) {
    ScheduleStart("cannot start the service host: " + error);
    return;
  }
  host.startAlarm = snmp_alarm_register(
      static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(RestartTime).count()),
      0, OnStartAlarm, nullptr);
}

}  // namespace

bool StartServiceHost(const ServiceHostCommand &how, std::vector<AgentName> *regions,
                      std::string *error) {
  // A host that goes while snmpd writes to it must not end snmpd.
  signal(SIGPIPE, SIG_IGN);
  host.command = how;
  host.configured = true;
  if (!Launch(FirstStartTime, error)) return false;
  // snmpd serves nothing yet: this start may take as long as Wine needs.
  while (!host.ready) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(host.readyBy - Clock::now());
    struct pollfd wait = {host.fromHost, POLLIN, 0};
    int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    bool open = ready > 0 && ReadAvailable();
    TakeStartLines();
    if (!host.ready && !open) {
      std::string ended = EndChild(100);
      *error =
          how.program + " under " + how.wine + " did not start" +
          (ready == 0
               ? " within " +
                     std::to_string(
                         std::chrono::duration_cast<std::chrono::seconds>(FirstStartTime).count()) +
                     " s"
               : "") +
          (ended.empty() ? "" : ": " + ended);
      return false;
    }
  }
  if (!host.pending.empty()) {
    EndChild(100);
    *error = how.program + " said more than it should before its first request";
    return false;
  }
  *regions = host.regions;
  return true;
}

int QueryServiceHost(AgentRequest request, std::vector<AgentBinding> *bindings, int *errorIndex,
                     Deadline deadline) {
  *errorIndex = 0;
  // Gone, or not started again yet, or this request's time already spent on
  // earlier queries: an error at once, and the host is not to blame.
  if (!host.configured || host.child < 0 || !host.ready || Clock::now() >= deadline)
    return AgentResourceUnavailable;
  uint64_t number = ++host.lastQuery;
  std::string why, line;
  if (!SendAll(QueryLines(number, request, *bindings), deadline, &why) ||
      !ReceiveLine(&line, deadline, &why)) {
    Lose(why);
    return AgentResourceUnavailable;
  }
  AnswerHead head;
  if (!ParseAnswerHead(line, &head) || head.number != number || head.count != bindings->size()) {
    Lose("it answered out of turn: \"" + line.substr(0, 60) + "\"");
    return AgentResourceUnavailable;
  }
  for (AgentBinding &binding : *bindings) {
    if (!ReceiveLine(&line, deadline, &why)) {
      Lose(why);
      return AgentResourceUnavailable;
    }
    if (!ParseBindingLine(line, &binding)) {
      Lose("it sent a binding that does not parse: \"" + line.substr(0, 60) + "\"");
      return AgentResourceUnavailable;
    }
  }
  if (!host.pending.empty()) {
    Lose("it said more than its answer: \"" + host.pending.substr(0, 60) + "\"");
    return AgentResourceUnavailable;
  }
  host.failures = 0;
  *errorIndex = head.index;
  return head.status;
}

void StopServiceHost() {
  host.configured = false;
  Unalarm(&host.retryAlarm);
  // Its input closed ends it; one that does not end within a second is ended.
  EndChild(1000);
}

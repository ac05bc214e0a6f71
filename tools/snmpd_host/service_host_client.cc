// The service host as a child process of snmpd: started with nothing of
// snmpd's but its standard error, fed one query at a time, and started (and
// once lost, started again) from snmpd's own timers and descriptor events,
// never inside a request, and never waited for: a reload of snmpd's
// configuration (a HUP) leaves snmpd answering while the host starts.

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

// A start that snmpd's configuration asks for may take long, as Wine may
// make a new prefix; a start again, in the prefix it made, takes a second or
// two.
constexpr auto FirstStartTime = std::chrono::seconds(120);
constexpr auto RestartTime = std::chrono::seconds(20);
// The pause before a start again: doubled at every loss or failed start in a
// row, back to the first once the host answers.
constexpr unsigned FirstRetryPauseSeconds = 1;
constexpr unsigned LongestRetryPauseSeconds = 60;

unsigned Seconds(Clock::duration time) {
  return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

struct ServiceHost {
  ServiceHostCommand command;
  ServiceHostReady onReady = nullptr;
  bool configured = false;
  pid_t child = -1;
  int toHost = -1, fromHost = -1;
  std::string pending;  // read from the host, not yet taken as lines
  bool ready = false;
  Clock::duration startTime{};  // how long this start may take to be ready
  unsigned failures = 0;        // losses and failed starts since the host last answered
  uint64_t lastQuery = 0;
  unsigned retryAlarm = 0, startAlarm = 0;
  std::vector<AgentName> regions;
  // The request of snmpd's whose queries are being answered, and when its
  // time is up.
  bool inRequest = false;
  long request = 0;
  Clock::time_point requestEnds;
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
  host.startTime = startTime;
  register_readfd(host.fromHost, OnReadable, nullptr);
  host.startAlarm = snmp_alarm_register(Seconds(startTime), 0, OnStartAlarm, nullptr);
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

enum class Waited { Ready, Late, Closed };

// Waits until the channel's end `fd` is ready for `events` (POLLIN or
// POLLOUT), at most until `deadline`.
Waited WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Waited::Late;
    struct pollfd wait = {fd, events, 0};
    int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready > 0) return Waited::Ready;
    if (ready == 0) return Waited::Late;
    if (errno != EINTR) return Waited::Closed;
  }
}

// Waits for one line until `deadline`; says why not, if not.
bool ReceiveLine(std::string *line, Clock::time_point deadline, std::string *why) {
  while (!TakeLine(line)) {
    Waited waited = WaitFor(host.fromHost, POLLIN, deadline);
    if (waited == Waited::Late) {
      *why = "it did not answer in time";
      return false;
    }
    if (waited == Waited::Closed || !ReadAvailable()) {
      *why = "its channel closed";
      return false;
    }
  }
  return true;
}

bool SendAll(const std::string &text, Clock::time_point deadline, std::string *why) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(host.toHost, text.data() + done, text.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(host.toHost, POLLOUT, deadline) == Waited::Ready) continue;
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
      host.onReady(host.regions);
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
    FailStart("it was not ready within " + std::to_string(Seconds(host.startTime)) + " s");
}

// Starts the host, or schedules the next try if it cannot be started.
void Start(Clock::duration startTime) {
  std::string error;
  if (!Launch(startTime, &error)) ScheduleStart("cannot start the service host: " + error);
}

void OnRetryAlarm(unsigned, void *) {
  host.retryAlarm = 0;
  if (host.configured && host.child < 0) Start(RestartTime);
}

}  // namespace

void StartServiceHost(const ServiceHostCommand &command, ServiceHostReady ready) {
  // A host that goes while snmpd writes to it must not end snmpd.
  signal(SIGPIPE, SIG_IGN);
  host.command = command;
  host.onReady = ready;
  host.configured = true;
  host.failures = 0;
  Start(FirstStartTime);
}

int QueryServiceHost(size_t agent, AgentRequest request, std::vector<AgentBinding> *bindings,
                     int *errorIndex, long requestNumber) {
  *errorIndex = 0;
  // Every query of one request of snmpd's shares its time.
  if (!host.inRequest || host.request != requestNumber) {
    host.inRequest = true;
    host.request = requestNumber;
    host.requestEnds = Clock::now() + ServiceHostAnswerTime;
  }
  // Gone, or not started again yet, or this request's time already spent on
  // earlier queries: an error at once, and the host is not to blame.
  if (!host.configured || host.child < 0 || !host.ready || agent >= host.regions.size() ||
      Clock::now() >= host.requestEnds)
    return AgentResourceUnavailable;
  uint64_t number = ++host.lastQuery;
  std::string why, line;
  if (!SendAll(QueryLines(number, agent, request, *bindings), host.requestEnds, &why) ||
      !ReceiveLine(&line, host.requestEnds, &why)) {
    Lose(why);
    return AgentResourceUnavailable;
  }
  AnswerHead head;
  if (!ParseAnswerHead(line, &head) || head.number != number || head.count != bindings->size()) {
    Lose("it answered out of turn: \"" + line.substr(0, 60) + "\"");
    return AgentResourceUnavailable;
  }
  for (AgentBinding &binding : *bindings) {
    if (!ReceiveLine(&line, host.requestEnds, &why)) {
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
  host.onReady = nullptr;
  Unalarm(&host.retryAlarm);
  // Its input closed ends it; one that does not end within a second is ended.
  EndChild(1000);
}

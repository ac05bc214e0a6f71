// Through a real snmpd on 127.0.0.1: what a manager's walk (GETBULK) and a
// GET of 50 names cost from the agent, from a pass_persist script serving
// the same values, and from snmpd's own objects, in interleaved rounds,
// each case by its median, as a ratio to snmpd's own objects.
//   snmp_bench PEER AGENT_ROOT PASS_ROOT ROUNDS
//   snmp_bench --smoke PEER AGENT_ROOT PASS_ROOT    each case once, checked
//   snmp_bench --memory PEER AGENT_ROOT PID REQUESTS
// --memory sends REQUESTS mixed requests to the agent and prints the
// resident memory of process PID (snmpd) after a warm-up and at the end.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Name = std::vector<oid>;

netsnmp_session *session = nullptr;

Name Parse(const char *text) {
  oid ids[MAX_OID_LEN];
  size_t length = MAX_OID_LEN;
  if (!read_objid(text, ids, &length)) {
    fprintf(stderr, "snmp_bench: '%s' is not an identifier\n", text);
    exit(2);
  }
  return Name(ids, ids + length);
}

bool Under(const Name &name, const Name &root) {
  return name.size() > root.size() && std::equal(root.begin(), root.end(), name.begin());
}

// One request; the answer's bindings, or none when it failed.
std::vector<Name> Ask(int type, const std::vector<Name> &names, long repetitions = 0) {
  netsnmp_pdu *pdu = snmp_pdu_create(type);
  if (type == SNMP_MSG_GETBULK) {
    pdu->non_repeaters = 0;
    pdu->max_repetitions = repetitions;
  }
  for (const Name &name : names) snmp_add_null_var(pdu, name.data(), name.size());
  netsnmp_pdu *response = nullptr;
  std::vector<Name> answered;
  if (snmp_synch_response(session, pdu, &response) == STAT_SUCCESS &&
      response->errstat == SNMP_ERR_NOERROR) {
    for (netsnmp_variable_list *variable = response->variables; variable != nullptr;
         variable = variable->next_variable) {
      if (variable->type == SNMP_ENDOFMIBVIEW || variable->type == SNMP_NOSUCHOBJECT ||
          variable->type == SNMP_NOSUCHINSTANCE)
        break;
      answered.emplace_back(variable->name, variable->name + variable->name_length);
    }
  }
  if (response != nullptr) snmp_free_pdu(response);
  return answered;
}

// A manager's walk with GETBULK (10 at a time), as far as the subtree goes
// but no further than `most` rows; the rows it found.
std::vector<Name> Walk(const Name &root, size_t most) {
  std::vector<Name> rows;
  Name from = root;
  while (rows.size() < most) {
    std::vector<Name> answered = Ask(SNMP_MSG_GETBULK, {from}, 10);
    if (answered.empty()) break;
    for (const Name &name : answered) {
      if (!Under(name, root) || rows.size() == most) return rows;
      rows.push_back(name);
    }
    from = rows.back();
  }
  return rows;
}

struct Case {
  std::string name;
  Name root;
  bool walk;               // a walk, or a GET of the first 50 rows
  std::vector<Name> rows;  // the subtree's rows, found before timing
};

long ResidentKilobytes(long pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  long kilobytes = -1;
  while (fgets(line, sizeof line, file) != nullptr)
    if (strncmp(line, "VmRSS:", 6) == 0) kilobytes = atol(line + 6);
  fclose(file);
  return kilobytes;
}

}  // namespace

int main(int argc, char **argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  bool memory = argc > 1 && strcmp(argv[1], "--memory") == 0;
  int first = smoke || memory ? 2 : 1;
  if (argc < first + (smoke ? 3 : 4)) {
    fprintf(stderr, "usage: snmp_bench [--smoke|--memory] PEER AGENT_ROOT PASS_ROOT|PID ROUNDS\n");
    return 2;
  }
  // Numbers only: no MIB files, no settings of the machine's.
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  init_snmp("snmp_bench");
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.peername = argv[first];
  settings.version = SNMP_VERSION_2c;
  settings.community = reinterpret_cast<u_char *>(const_cast<char *>("public"));
  settings.community_len = 6;
  settings.timeout = 2000000;
  settings.retries = 2;
  session = snmp_open(&settings);
  if (session == nullptr) {
    snmp_perror("snmp_bench");
    return 1;
  }
  Name agentRoot = Parse(argv[first + 1]);

  if (memory) {
    long pid = atol(argv[first + 2]), requests = atol(argv[first + 3]);
    std::vector<Name> rows = Walk(agentRoot, 1000);
    if (rows.empty()) return 1;
    long warm = 0;
    for (long request = 0; request < requests; ++request) {
      if (request == requests / 10) warm = ResidentKilobytes(pid);
      switch (request % 3) {
        case 0:
          Ask(SNMP_MSG_GET, {rows[request % rows.size()], rows[(7 * request) % rows.size()]});
          break;
        case 1:
          Ask(SNMP_MSG_GETNEXT, {rows[request % rows.size()]});
          break;
        default:
          Ask(SNMP_MSG_GETBULK, {rows[request % rows.size()]}, 10);
      }
    }
    long end = ResidentKilobytes(pid);
    printf(
        "snmpd's resident memory over %ld requests to the agent: %ld kB after the first "
        "tenth, %ld kB at the end (%+ld kB)\n",
        requests, warm, end, end - warm);
    return 0;
  }

  Name passRoot = Parse(argv[first + 2]);
  int rounds = smoke ? 1 : atoi(argv[first + 3]);
  Name ownRoot = Parse(".1.3.6.1.2.1");
  std::vector<Case> cases = {
      {"snmpd's own objects: GETBULK walk, 195 rows", ownRoot, true, {}},
      {"the agent: GETBULK walk of its 195 rows", agentRoot, true, {}},
      {"a pass_persist script: GETBULK walk, 195 rows", passRoot, true, {}},
      {"snmpd's own objects: GET of 50 names", ownRoot, false, {}},
      {"the agent: GET of 50 names", agentRoot, false, {}},
      {"a pass_persist script: GET of 50 names", passRoot, false, {}},
  };
  for (Case &c : cases) {
    c.rows = Walk(c.root, 195);
    if (c.rows.size() != 195) {
      fprintf(stderr, "snmp_bench: %s: %zu rows, not 195\n", c.name.c_str(), c.rows.size());
      return 1;
    }
  }
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> samples(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case &c = cases[i];
      std::vector<Name> fifty(c.rows.begin(), c.rows.begin() + 50);
      Clock::time_point start = Clock::now();
      size_t got = c.walk ? Walk(c.root, 195).size() : Ask(SNMP_MSG_GET, fifty).size();
      samples[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (got != (c.walk ? 195u : 50u)) {
        fprintf(stderr, "snmp_bench: %s: %zu answers\n", c.name.c_str(), got);
        return 1;
      }
    }
  }
  if (smoke) {
    for (const Case &c : cases) printf("%s: answered\n", c.name.c_str());
    return 0;
  }
  std::vector<double> medians;
  for (std::vector<double> &times : samples) {
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  printf("Through snmpd on 127.0.0.1, median of %d interleaved rounds:\n", rounds);
  printf("%-48s %12s %14s\n", "case", "us each", "x snmpd's own");
  for (size_t i = 0; i < cases.size(); ++i) {
    double own = medians[cases[i].walk ? 0 : 3];
    printf("%-48s %12.0f %14.2f\n", cases[i].name.c_str(), medians[i], medians[i] / own);
  }
  snmp_close(session);
  return 0;
}

// dralvo-service-host: does with SNMP extension agents what the Windows SNMP
// service does, for a caller that speaks to it over its standard input and
// output (dralvo_host.so in snmpd). It reads the agents the service would
// load from the registry (the values of ...\SNMP\Parameters\ExtensionAgents,
// each naming a key whose Pathname is the DLL), loads each one, calls its
// SnmpExtensionInit, and hands each request to the agent whose region holds
// it, with bindings made by the SnmpUtil functions; what the agent hands
// back is released with them. An agent that cannot be loaded or started is
// reported on standard error, and the others still load.
//
// The lines it speaks, names written as ".1.3.6...":
//   out, once:  agent REGION DLL          one line for each agent started
//               ready
//   in:         query get|getnext|settest COUNT, then COUNT names
//   out:        answer STATUS INDEX COUNT, then COUNT lines of
//               NAME none | NAME integer N | NAME text HEX
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace {

const char ExtensionAgentsKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

using Ids = std::vector<UINT>;

struct Agent {
  std::string dll;
  HMODULE module;
  PFNSNMPEXTENSIONQUERYEX query;
  Ids region;
};

std::vector<Agent> agents;

template <typename Function>
Function Export(HMODULE module, const char *name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string Dotted(const UINT *ids, UINT length) {
  std::string text;
  for (UINT i = 0; i < length; ++i) text += "." + std::to_string(ids[i]);
  return text;
}

bool ParseDotted(const char *text, Ids *ids) {
  ids->clear();
  while (*text == '.') {
    char *end = nullptr;
    unsigned long long value = strtoull(text + 1, &end, 10);
    if (end == text + 1 || value > 0xFFFFFFFFull) return false;
    ids->push_back(static_cast<UINT>(value));
    text = end;
  }
  return *text == '\0' || *text == '\n' || *text == '\r';
}

// A string value of the registry, REG_EXPAND_SZ expanded as the service does.
bool ReadString(HKEY key, const char *name, std::string *value) {
  char data[1024];
  DWORD type = 0, size = sizeof data - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size) !=
      ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  data[size] = '\0';
  if (type == REG_EXPAND_SZ) {
    char expanded[1024];
    DWORD length = ExpandEnvironmentStringsA(data, expanded, sizeof expanded);
    if (length == 0 || length > sizeof expanded) return false;
    *value = expanded;
  } else {
    *value = data;
  }
  return true;
}

void Complain(const std::string &what) {
  fprintf(stderr, "dralvo-service-host: %s\n", what.c_str());
  fflush(stderr);
}

// Loads one agent named by an ExtensionAgents value; says why not, if not.
void LoadAgent(const std::string &valueName, const std::string &keyPath) {
  std::string what = "extension agent " + valueName + " (" + keyPath + ")";
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    Complain(what + ": its key does not exist; the other agents still load");
    return;
  }
  std::string dll;
  bool named = ReadString(key, "Pathname", &dll);
  RegCloseKey(key);
  if (!named) {
    Complain(what + ": its key has no Pathname; the other agents still load");
    return;
  }
  HMODULE module = LoadLibraryA(dll.c_str());
  if (module == nullptr) {
    Complain(what + ": cannot load " + dll + " (error " + std::to_string(GetLastError()) +
             "); the other agents still load");
    return;
  }
  auto init = Export<PFNSNMPEXTENSIONINIT>(module, "SnmpExtensionInit");
  auto query = Export<PFNSNMPEXTENSIONQUERYEX>(module, "SnmpExtensionQueryEx");
  HANDLE trapEvent = nullptr;
  AsnObjectIdentifier region = {0, nullptr};
  if (init == nullptr || query == nullptr) {
    Complain(what + ": " + dll + " lacks SnmpExtensionInit or SnmpExtensionQueryEx");
    FreeLibrary(module);
    return;
  }
  if (!init(GetTickCount(), &trapEvent, &region) || region.idLength == 0) {
    Complain(what + ": " + dll + " did not start (SnmpExtensionInit failed)");
    FreeLibrary(module);
    return;
  }
  // The region stays the agent's; the host keeps a copy of its own.
  agents.push_back({dll, module, query, Ids(region.ids, region.ids + region.idLength)});
}

void LoadAgents() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ExtensionAgentsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    Complain(std::string("no extension agents are registered (HKLM\\") + ExtensionAgentsKey + ")");
    return;
  }
  std::vector<std::pair<std::string, std::string>> registered;
  for (DWORD index = 0;; ++index) {
    char name[256], data[1024];
    DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                reinterpret_cast<BYTE *>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    data[dataSize] = '\0';
    registered.emplace_back(name, data);
  }
  RegCloseKey(key);
  for (const auto &[valueName, keyPath] : registered) LoadAgent(valueName, keyPath);
}

bool Holds(const Ids &region, const Ids &name) {
  return name.size() >= region.size() && std::equal(region.begin(), region.end(), name.begin());
}

// The agent whose region holds the name; for a GET-NEXT from before every
// region it holds, the agent of the first region after the name.
Agent *AgentFor(const Ids &name, bool getNext) {
  for (Agent &agent : agents)
    if (Holds(agent.region, name)) return &agent;
  if (!getNext) return nullptr;
  Agent *next = nullptr;
  for (Agent &agent : agents)
    if (name < agent.region && (next == nullptr || agent.region < next->region)) next = &agent;
  return next;
}

std::string Hex(const BYTE *bytes, UINT length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (UINT i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text.empty() ? "-" : text;
}

// One request from the caller, answered on standard output.
void Answer(const char *type, long count) {
  std::vector<Ids> names;
  char line[4096];
  for (long i = 0; i < count; ++i) {
    Ids ids;
    if (fgets(line, sizeof line, stdin) == nullptr || !ParseDotted(line, &ids)) {
      Complain("a request ended early, or named no identifier");
      exit(2);
    }
    names.push_back(ids);
  }
  UINT requestType = strcmp(type, "get") == 0       ? SNMP_PDU_GET
                     : strcmp(type, "getnext") == 0 ? SNMP_PDU_GETNEXT
                                                    : SNMP_EXTENSION_SET_TEST;
  Agent *agent = names.empty() ? nullptr : AgentFor(names[0], requestType == SNMP_PDU_GETNEXT);

  SnmpVarBindList list = {nullptr, 0};
  AsnInteger32 status = SNMP_ERRORSTATUS_NOSUCHNAME, index = names.empty() ? 0 : 1;
  if (agent != nullptr) {
    list.list = static_cast<SnmpVarBind *>(
        SnmpUtilMemAlloc(static_cast<UINT>((names.size() + 1) * sizeof(SnmpVarBind))));
    for (const Ids &ids : names) {
      SnmpVarBind &binding = list.list[list.len];
      memset(&binding, 0, sizeof binding);
      AsnObjectIdentifier name = {static_cast<UINT>(ids.size()), const_cast<UINT *>(ids.data())};
      SnmpUtilOidCpy(&binding.name, &name);
      binding.value.asnType = ASN_NULL;
      ++list.len;
    }
    status = SNMP_ERRORSTATUS_NOERROR;
    index = 0;
    agent->query(requestType, 0, &list, nullptr, &status, &index);
  }
  printf("answer %ld %ld %ld\n", static_cast<long>(status), static_cast<long>(index), count);
  for (long i = 0; i < count; ++i) {
    if (agent == nullptr) {
      printf("%s none\n", Dotted(names[i].data(), static_cast<UINT>(names[i].size())).c_str());
      continue;
    }
    const SnmpVarBind &binding = list.list[i];
    std::string name = Dotted(binding.name.ids, binding.name.idLength);
    if (status == SNMP_ERRORSTATUS_NOERROR && binding.value.asnType == ASN_INTEGER)
      printf("%s integer %ld\n", name.c_str(), static_cast<long>(binding.value.asnValue.number));
    else if (status == SNMP_ERRORSTATUS_NOERROR && binding.value.asnType == ASN_OCTETSTRING)
      printf(
          "%s text %s\n", name.c_str(),
          Hex(binding.value.asnValue.string.stream, binding.value.asnValue.string.length).c_str());
    else
      printf("%s none\n", name.c_str());
  }
  fflush(stdout);
  // Everything the agent handed over is the host's to release.
  if (list.list != nullptr) SnmpUtilVarBindListFree(&list);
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
            "answers requests for them on standard input and output.\n");
    return 2;
  }
  // The lines end in a line feed, as the caller reads them: no text mode.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  LoadAgents();
  for (const Agent &agent : agents)
    printf("agent %s %s\n",
           Dotted(agent.region.data(), static_cast<UINT>(agent.region.size())).c_str(),
           agent.dll.c_str());
  printf("ready\n");
  fflush(stdout);

  char line[256];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    char type[16];
    long count = 0;
    if (sscanf(line, "query %15s %ld", type, &count) != 2 || count < 0 || count > 10000) {
      Complain("not a request: " + std::string(line));
      return 2;
    }
    Answer(type, count);
  }
  // The caller has gone: the agents are unloaded as the service unloads them.
  for (Agent &agent : agents) FreeLibrary(agent.module);
  return 0;
}

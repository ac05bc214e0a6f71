// A net-snmp dlmod module that hosts the extension agent the way the Windows
// SNMP service does, in one of two ways, named by a snmpd.conf line after
// the "dlmod dralvo_host ..." line:
//     dralvoModule /path/to/DralvoDLL.so
// loads the agent's shared object into snmpd;
//     dralvoServiceHost /usr/lib/wine/wine64 WINEPREFIX /path/to/dralvo-service-host.exe
// starts the service host under Wine, which loads the Windows DLLs that the
// prefix's registry names as extension agents, as the Windows service does.
// Either way it registers the regions the agents report, and hands every
// GET, GET-NEXT and SET in them to the agent, turning its answers into SNMP's.

// net-snmp's headers must come in this order.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <sstream>
#include <string>
#include <vector>

#include "tools/agent_call/extension_agent.h"
#include "tools/agent_call/line_protocol.h"
#include "tools/snmpd_host/service_host_client.h"

namespace {

const char ModuleToken[] = "dralvoModule";
const char ServiceHostToken[] = "dralvoServiceHost";

// What the host serves, and how it reaches the agents: chosen once, by the
// configuration line that loads them. Each registration holds, as its
// my_reg_void, the place of its agent in the service host's list.
struct Served {
  std::vector<netsnmp_handler_registration *> registrations;
  ExtensionAgent loaded;  // the agent in snmpd itself, for dralvoModule
  int (*ask)(size_t agent, AgentRequest, std::vector<AgentBinding> *, int *errorIndex,
             long request) = nullptr;
};

Served served;

// The service host's command and its agents' regions, as its last start
// reported them. They outlast a reload of snmpd's configuration (the module
// is linked to stay loaded), so that while the host starts again the regions
// answer resourceUnavailable, not noSuchObject.
ServiceHostCommand lastCommand;
std::vector<AgentName> lastRegions;

int AskLoadedAgent(size_t, AgentRequest request, std::vector<AgentBinding> *bindings,
                   int *errorIndex, long) {
  std::string refusal;
  int status = AskExtensionAgent(served.loaded, request, bindings, errorIndex, &refusal);
  if (!refusal.empty())
    snmp_log(LOG_WARNING, "dralvo: %s answered what no agent may: %s\n", served.loaded.path.c_str(),
             refusal.c_str());
  return status;
}

AgentName ToName(const oid *name, size_t length) { return AgentName(name, name + length); }

// Whether the name lies in the region of this registration.
bool InRegion(const AgentName &name, const netsnmp_handler_registration *registration) {
  return name.size() >= registration->rootoid_len &&
         std::equal(registration->rootoid, registration->rootoid + registration->rootoid_len,
                    name.begin());
}

// The one thing the host knows of an agent's MIB, DRALVO-MIB's layout: the
// region's table entry .1 has columns .1 to .7, each row one name under
// them (.1.C.N). The extension-agent interface answers every missing name
// alike (noSuchName), while SNMPv2c tells a missing row of an existing
// column (noSuchInstance) from a name that is no object (noSuchObject); the
// region alone does not say which names are columns, so this does, for
// every region the host serves.
constexpr uint32_t TableEntry = 1;
constexpr uint32_t FirstColumn = 1, LastColumn = 7;

// A GET for a name the agent has no row for: the row's column exists but
// not this instance, or there is no such object.
int MissingException(const AgentName &name, const netsnmp_handler_registration *registration) {
  size_t base = registration->rootoid_len;
  bool column = InRegion(name, registration) && name.size() == base + 3 &&
                name[base] == TableEntry && name[base + 1] >= FirstColumn &&
                name[base + 1] <= LastColumn;
  return column ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT;
}

// The agent's value as net-snmp's; false for a binding without one.
bool SetValue(netsnmp_variable_list *variable, const AgentBinding &binding) {
  using Type = AgentBinding::Type;
  u_long count = static_cast<u_long>(binding.count);
  switch (binding.type) {
    case Type::Integer: {
      long number = binding.number;
      return snmp_set_var_typed_value(variable, ASN_INTEGER, &number, sizeof number) == 0;
    }
    case Type::Text:
    case Type::Opaque:
    case Type::IpAddress: {
      u_char type = binding.type == Type::Text     ? ASN_OCTET_STR
                    : binding.type == Type::Opaque ? ASN_OPAQUE
                                                   : ASN_IPADDRESS;
      return snmp_set_var_typed_value(variable, type, binding.text.data(), binding.text.size()) ==
             0;
    }
    case Type::Object: {
      std::vector<oid> object(binding.object.begin(), binding.object.end());
      return snmp_set_var_typed_value(variable, ASN_OBJECT_ID, object.data(),
                                      object.size() * sizeof(oid)) == 0;
    }
    case Type::Counter32:
      return snmp_set_var_typed_value(variable, ASN_COUNTER, &count, sizeof count) == 0;
    case Type::Gauge32:
      return snmp_set_var_typed_value(variable, ASN_GAUGE, &count, sizeof count) == 0;
    case Type::TimeTicks:
      return snmp_set_var_typed_value(variable, ASN_TIMETICKS, &count, sizeof count) == 0;
    case Type::Counter64: {
      struct counter64 wide;
      wide.high = static_cast<u_long>(binding.count >> 32);
      wide.low = static_cast<u_long>(binding.count & 0xFFFFFFFFu);
      return snmp_set_var_typed_value(variable, ASN_COUNTER64, &wide, sizeof wide) == 0;
    }
    case Type::None:
      break;
  }
  return false;
}

// SNMPv1 has fewer error statuses than v2c; each agent status maps to the
// nearest of its version.
int ErrorFor(int agentStatus, bool v1) {
  switch (agentStatus) {
    case AgentReadOnly:
      return v1 ? SNMP_ERR_READONLY : SNMP_ERR_NOTWRITABLE;
    case AgentResourceUnavailable:
      return v1 ? SNMP_ERR_GENERR : SNMP_ERR_RESOURCEUNAVAILABLE;
    default:
      return SNMP_ERR_GENERR;
  }
}

// An answer without a value (which the hosts refuse before it gets here) is
// an error, never an empty text.
void NoValue(netsnmp_agent_request_info *info, netsnmp_request_info *request,
             const AgentBinding &binding) {
  snmp_log(LOG_WARNING, "dralvo: no value to answer for %s\n", DottedName(binding.name).c_str());
  netsnmp_set_request_error(info, request, SNMP_ERR_GENERR);
}

// One binding's answer, turned into SNMP's.
void Answer(netsnmp_agent_request_info *info, netsnmp_request_info *request, AgentRequest type,
            int status, const AgentBinding &binding, bool v1,
            const netsnmp_handler_registration *registration) {
  netsnmp_variable_list *variable = request->requestvb;
  switch (type) {
    case AgentRequest::Get:
      if (status == AgentNoError) {
        if (!SetValue(variable, binding)) NoValue(info, request, binding);
      } else if (status == AgentNoSuchName) {
        // snmpd itself turns these into noSuchName for SNMPv1.
        netsnmp_set_request_error(info, request, MissingException(binding.name, registration));
      } else {
        netsnmp_set_request_error(info, request, ErrorFor(status, v1));
      }
      break;
    case AgentRequest::GetNext:
      if (status == AgentNoError && InRegion(binding.name, registration)) {
        std::vector<oid> name(binding.name.begin(), binding.name.end());
        snmp_set_var_objid(variable, name.data(), name.size());
        if (!SetValue(variable, binding)) NoValue(info, request, binding);
      } else if (status != AgentNoError && status != AgentNoSuchName) {
        netsnmp_set_request_error(info, request, ErrorFor(status, v1));
      }
      // Past the agent's last row (the next region's name, or noSuchName)
      // the binding stays unanswered, and snmpd goes on to the subtree
      // after ours, as the Windows service does.
      break;
    case AgentRequest::SetTest:
      // The agent refuses every set; should it ever not, the host still
      // does, since it has no way to carry a value to it.
      netsnmp_set_request_error(info, request,
                                ErrorFor(status == AgentNoError ? AgentReadOnly : status, v1));
      break;
  }
}

// The number snmpd gave the request (its PDU's), or one of our own for a
// request without one: every request gets a number of its own.
long RequestNumber(const netsnmp_agent_request_info *info) {
  static long unnumbered = 0;
  if (info->asp != nullptr && info->asp->pdu != nullptr) return info->asp->pdu->transid;
  return --unnumbered;
}

int HandleRequests(netsnmp_mib_handler *, netsnmp_handler_registration *registration,
                   netsnmp_agent_request_info *info, netsnmp_request_info *requests) {
  AgentRequest type;
  switch (info->mode) {
    case MODE_GET:
      type = AgentRequest::Get;
      break;
    case MODE_GETNEXT:
      type = AgentRequest::GetNext;
      break;
    case MODE_SET_RESERVE1:
      type = AgentRequest::SetTest;
      break;
    default:
      // The later set phases follow a refused first phase: nothing to do.
      return SNMP_ERR_NOERROR;
  }
  bool v1 = info->asp != nullptr && info->asp->pdu != nullptr &&
            info->asp->pdu->version == SNMP_VERSION_1;

  std::vector<netsnmp_request_info *> pending;
  std::vector<AgentBinding> bindings;
  for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
    if (request->processed) continue;
    pending.push_back(request);
    bindings.emplace_back();
    bindings.back().name = ToName(request->requestvb->name, request->requestvb->name_length);
  }
  if (pending.empty()) return SNMP_ERR_NOERROR;

  // The whole request in one call, as the Windows service makes it, so that
  // a GET reads the sensors once. The request's number lets the service host
  // give all the calls of one request (a GETBULK's repetitions too) one time.
  size_t agent = reinterpret_cast<uintptr_t>(registration->my_reg_void);
  long number = RequestNumber(info);
  int index = 0;
  int status = served.ask(agent, type, &bindings, &index, number);
  if (status == AgentNoError || type == AgentRequest::SetTest) {
    for (size_t i = 0; i < pending.size(); ++i)
      Answer(info, pending[i], type, status, bindings[i], v1, registration);
    return SNMP_ERR_NOERROR;
  }
  // SNMPv1 answers a GET with one error, for the first name that has no row,
  // as the agent names it (snmpd would name the last).
  if (v1 && type == AgentRequest::Get && status == AgentNoSuchName && index >= 1 &&
      static_cast<size_t>(index) <= pending.size()) {
    netsnmp_set_request_error(info, pending[index - 1], SNMP_ERR_NOSUCHNAME);
    return SNMP_ERR_NOERROR;
  }
  // The agent names only the first binding that failed, and may have
  // renamed others: each binding is asked again on its own, from its
  // original name, so that every one gets its own answer.
  for (size_t i = 0; i < pending.size(); ++i) {
    // snmpd's own binding still holds the name as it was asked.
    std::vector<AgentBinding> one(1);
    one[0].name = ToName(pending[i]->requestvb->name, pending[i]->requestvb->name_length);
    int own = served.ask(agent, type, &one, &index, number);
    Answer(info, pending[i], type, own, one[0], v1, registration);
  }
  return SNMP_ERR_NOERROR;
}

// Registers an agent's region with snmpd, its agent at `agent` in the
// service host's list; says so, or why not.
bool Register(const AgentName &region, size_t agent, const std::string &from) {
  std::vector<oid> root(region.begin(), region.end());
  netsnmp_handler_registration *registration = netsnmp_create_handler_registration(
      "dralvo", HandleRequests, root.data(), root.size(), HANDLER_CAN_RWRITE);
  if (registration == nullptr) {
    config_perror("dralvo: cannot register an agent's region");
    return false;
  }
  registration->my_reg_void = reinterpret_cast<void *>(static_cast<uintptr_t>(agent));
  if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
    config_perror("dralvo: cannot register an agent's region");
    return false;
  }
  served.registrations.push_back(registration);
  snmp_log(LOG_INFO, "dralvo: serving %s from %s\n", DottedName(region).c_str(), from.c_str());
  return true;
}

void UnregisterAll() {
  for (netsnmp_handler_registration *registration : served.registrations)
    netsnmp_unregister_handler(registration);
  served.registrations.clear();
}

// The regions the service host's last start reported, each with its place
// in the host's list.
void RegisterLastRegions() {
  for (size_t agent = 0; agent < lastRegions.size(); ++agent)
    Register(lastRegions[agent], agent, lastCommand.program + " under Wine");
}

// A start of the service host is ready: its regions are served, registered
// anew if they are not those registered.
void ServeRegions(const std::vector<AgentName> &regions) {
  if (regions == lastRegions && served.registrations.size() == regions.size()) return;
  UnregisterAll();
  lastRegions = regions;
  if (regions.empty()) snmp_log(LOG_WARNING, "dralvo: the service host loaded no agent\n");
  RegisterLastRegions();
}

std::string Trimmed(const char *line) {
  std::string text = line != nullptr ? line : "";
  while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

void ParseModuleLine(const char *, char *line) {
  if (served.ask != nullptr) {
    config_perror("dralvo: an agent is loaded already");
    return;
  }
  std::string path = Trimmed(line);
  if (path.empty()) {
    config_perror("dralvoModule needs the path of DralvoDLL.so");
    return;
  }
  std::string error;
  if (!LoadExtensionAgent(path, 0, &served.loaded, &error)) {
    config_perror(error.c_str());
    return;
  }
  served.ask = AskLoadedAgent;
  if (!Register(served.loaded.region, 0, path)) {
    served.ask = nullptr;
    ReleaseExtensionAgent(&served.loaded);
  }
}

void ParseServiceHostLine(const char *, char *line) {
  if (served.ask != nullptr) {
    config_perror("dralvo: an agent is loaded already");
    return;
  }
  std::istringstream words(Trimmed(line));
  ServiceHostCommand command;
  std::string extra;
  if (!(words >> command.wine >> command.prefix >> command.program) || (words >> extra)) {
    config_perror("dralvoServiceHost needs Wine's loader, the Wine prefix and the service host");
    return;
  }
  // Until the host is ready, the regions its last start reported answer
  // resourceUnavailable; once it is, those it reports are served.
  if (!(command == lastCommand)) lastRegions.clear();
  lastCommand = command;
  served.ask = QueryServiceHost;
  RegisterLastRegions();
  StartServiceHost(command, ServeRegions);
}

}  // namespace

// The two names snmpd looks for in a dlmod module.
extern "C" __attribute__((visibility("default"))) void init_dralvo_host(void) {
  snmpd_register_config_handler(ModuleToken, ParseModuleLine, nullptr, "PATH-TO-DralvoDLL.so");
  snmpd_register_config_handler(ServiceHostToken, ParseServiceHostLine, nullptr,
                                "WINE-LOADER WINEPREFIX PATH-TO-dralvo-service-host.exe");
}

extern "C" __attribute__((visibility("default"))) void deinit_dralvo_host(void) {
  UnregisterAll();
  StopServiceHost();
  ReleaseExtensionAgent(&served.loaded);
  served.ask = nullptr;
  snmpd_unregister_config_handler(ModuleToken);
  snmpd_unregister_config_handler(ServiceHostToken);
}

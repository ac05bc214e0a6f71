// The calls into an extension agent, with bindings made and released by the
// SnmpUtil functions, as the Windows SNMP service makes them.
#include "tools/agent_call/extension_agent.h"

#include <algorithm>

#include "platform/windows_api.h"
#include "tools/agent_call/agent_exports.h"

namespace {

UINT PduType(AgentRequest request) {
  switch (request) {
    case AgentRequest::Get:
      return SNMP_PDU_GET;
    case AgentRequest::GetNext:
      return SNMP_PDU_GETNEXT;
    case AgentRequest::SetTest:
      return SNMP_EXTENSION_SET_TEST;
  }
  return SNMP_EXTENSION_SET_TEST;
}

// The request's bindings as the agent takes them, every one made by the
// SnmpUtil functions, so that whatever the agent does with them the host
// releases all with SnmpUtilVarBindListFree; false if any allocation fails.
bool MakeList(const std::vector<AgentBinding> &bindings, SnmpVarBindList *list) {
  *list = {nullptr, 0};
  if (bindings.empty()) return true;
  list->list = static_cast<SnmpVarBind *>(
      SnmpUtilMemAlloc(static_cast<UINT>(bindings.size() * sizeof(SnmpVarBind))));
  if (list->list == nullptr) return false;
  for (const AgentBinding &binding : bindings) {
    SnmpVarBind &made = list->list[list->len];
    made.value.asnType = ASN_NULL;
    // UINT is the name's component type on every platform: no copy is needed to lend it.
    AsnObjectIdentifier name = {static_cast<UINT>(binding.name.size()),
                                const_cast<UINT *>(binding.name.data())};
    if (!SnmpUtilOidCpy(&made.name, &name)) {
      SnmpUtilVarBindListFree(list);
      return false;
    }
    ++list->len;
  }
  return true;
}

// Limits of what an answer may hold: no SNMP message carries a name of
// more components, or a longer text.
constexpr UINT LongestAnswerName = 128;
constexpr UINT LongestAnswerText = 65535;

// One binding of a sound answer, as the agent left it.
void TakeAnswer(const SnmpVarBind &answer, AsnInteger32 status, AgentBinding *binding) {
  binding->name.assign(answer.name.ids, answer.name.ids + answer.name.idLength);
  binding->type = AgentBinding::Type::None;
  if (status != SNMP_ERRORSTATUS_NOERROR) return;
  if (answer.value.asnType == ASN_INTEGER) {
    binding->type = AgentBinding::Type::Integer;
    binding->number = answer.value.asnValue.number;
  } else if (answer.value.asnType == ASN_OCTETSTRING) {
    binding->type = AgentBinding::Type::Text;
    const AsnOctetString &text = answer.value.asnValue.string;
    binding->text.assign(text.stream != nullptr ? reinterpret_cast<const char *>(text.stream) : "",
                         text.length);
  }
}

// What the host refuses of an agent's answer, or nothing when it is sound:
// the list as long as the host gave it, every name present and every value
// a GET answered, none longer than an SNMP message carries, an error index
// within the list. (A GET-NEXT past the agent's last row renames its
// binding to the next region's start and leaves its value to that region.)
std::string Refusal(AgentRequest request, const SnmpVarBindList &list, UINT asked,
                    AsnInteger32 status, AsnInteger32 index) {
  if (list.len != asked)
    return std::to_string(list.len) + " bindings for the " + std::to_string(asked) + " asked";
  if (list.len > 0 && list.list == nullptr) return "no list of bindings";
  if (status != SNMP_ERRORSTATUS_NOERROR && (index < 0 || static_cast<UINT>(index) > list.len))
    return "error index " + std::to_string(index) + " of " + std::to_string(list.len) + " bindings";
  for (UINT i = 0; i < list.len; ++i) {
    const SnmpVarBind &answer = list.list[i];
    std::string which = "binding " + std::to_string(i + 1) + ": ";
    if (answer.name.idLength > LongestAnswerName ||
        (answer.name.idLength > 0 && answer.name.ids == nullptr))
      return which + "a name of " + std::to_string(answer.name.idLength) + " components" +
             (answer.name.ids == nullptr ? " without them" : "");
    if (status != SNMP_ERRORSTATUS_NOERROR) continue;
    if (request == AgentRequest::Get && answer.value.asnType == ASN_NULL) return which + "no value";
    const AsnOctetString &text = answer.value.asnValue.string;
    if (answer.value.asnType == ASN_OCTETSTRING &&
        (text.length > LongestAnswerText || (text.length > 0 && text.stream == nullptr)))
      return which + "a text of " + std::to_string(text.length) + " bytes" +
             (text.stream == nullptr ? " without them" : "");
  }
  return "";
}

}  // namespace

bool LoadExtensionAgent(const std::string &path, uint32_t uptimeReference, ExtensionAgent *agent,
                        std::string *error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  AgentExports exports = FindAgentExports(module);
  if (exports.init == nullptr || exports.query == nullptr) {
    *error = path + " lacks SnmpExtensionInit or SnmpExtensionQueryEx";
    FreeLibrary(module);
    return false;
  }
  HANDLE trapEvent = nullptr;
  AsnObjectIdentifier region = {0, nullptr};
  if (!exports.init(uptimeReference, &trapEvent, &region) || region.idLength == 0 ||
      region.idLength > LongestAnswerName || region.ids == nullptr) {
    *error = path + " did not start (SnmpExtensionInit failed)";
    FreeLibrary(module);
    return false;
  }
  agent->module = module;
  agent->query = reinterpret_cast<void (*)()>(exports.query);
  // The region stays the agent's; the host keeps a copy of its own.
  agent->region.assign(region.ids, region.ids + region.idLength);
  agent->path = path;
  return true;
}

int AskExtensionAgent(const ExtensionAgent &agent, AgentRequest request,
                      std::vector<AgentBinding> *bindings, int *errorIndex, std::string *refusal) {
  *errorIndex = 0;
  refusal->clear();
  SnmpVarBindList list;
  if (!MakeList(*bindings, &list)) return AgentResourceUnavailable;
  UINT asked = list.len;
  const SnmpVarBind *made = list.list;
  auto query = reinterpret_cast<PFNSNMPEXTENSIONQUERYEX>(agent.query);
  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
  query(PduType(request), 0, &list, nullptr, &status, &index);

  *refusal = Refusal(request, list, asked, status, index);
  if (refusal->empty()) {
    *errorIndex = index;
    for (UINT i = 0; i < list.len; ++i) TakeAnswer(list.list[i], status, &(*bindings)[i]);
  } else {
    status = SNMP_ERRORSTATUS_GENERR;
    // The list the host made holds the bindings it made; one the agent made
    // instead, only as far as both lengths reach.
    list.len = list.list == made ? asked : std::min(list.len, asked);
  }
  // Everything the agent handed over is the host's to release.
  if (list.list != nullptr) SnmpUtilVarBindListFree(&list);
  return status;
}

void ReleaseExtensionAgent(ExtensionAgent *agent) {
  if (agent->module != nullptr) FreeLibrary(static_cast<HMODULE>(agent->module));
  *agent = ExtensionAgent();
}

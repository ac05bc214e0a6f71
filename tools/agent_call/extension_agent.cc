// The calls into an extension agent, with bindings made and released by the
// SnmpUtil functions, as the Windows SNMP service makes them.
#include "tools/agent_call/extension_agent.h"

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
  if (!exports.init(uptimeReference, &trapEvent, &region) || region.idLength == 0) {
    *error = path + " did not start (SnmpExtensionInit failed)";
    FreeLibrary(module);
    return false;
  }
  agent->module = module;
  agent->query = reinterpret_cast<void (*)()>(exports.query);
  // The region stays the agent's; the host keeps a copy of its own.
  agent->region.assign(region.ids, region.ids + region.idLength);
  return true;
}

int AskExtensionAgent(const ExtensionAgent &agent, AgentRequest request,
                      std::vector<AgentBinding> *bindings, int *errorIndex) {
  *errorIndex = 0;
  SnmpVarBindList list;
  if (!MakeList(*bindings, &list)) return AgentResourceUnavailable;
  auto query = reinterpret_cast<PFNSNMPEXTENSIONQUERYEX>(agent.query);
  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
  query(PduType(request), 0, &list, nullptr, &status, &index);
  *errorIndex = index;

  for (UINT i = 0; i < list.len; ++i) {
    const SnmpVarBind &answer = list.list[i];
    AgentBinding &binding = (*bindings)[i];
    binding.name.assign(answer.name.ids, answer.name.ids + answer.name.idLength);
    binding.type = AgentBinding::Type::None;
    if (status != SNMP_ERRORSTATUS_NOERROR) continue;
    if (answer.value.asnType == ASN_INTEGER) {
      binding.type = AgentBinding::Type::Integer;
      binding.number = answer.value.asnValue.number;
    } else if (answer.value.asnType == ASN_OCTETSTRING) {
      binding.type = AgentBinding::Type::Text;
      const AsnOctetString &text = answer.value.asnValue.string;
      binding.text.assign(text.stream != nullptr ? reinterpret_cast<const char *>(text.stream) : "",
                          text.stream != nullptr ? text.length : 0);
    }
  }
  // Everything the agent handed over is the host's to release.
  if (list.list != nullptr) SnmpUtilVarBindListFree(&list);
  return status;
}

void ReleaseExtensionAgent(ExtensionAgent *agent) {
  if (agent->module != nullptr) FreeLibrary(static_cast<HMODULE>(agent->module));
  *agent = ExtensionAgent();
}

// The agent side of the host: loads the module and calls its exports with
// bindings made by the SnmpUtil functions, as the Windows SNMP service does.
#include "tools/snmpd_host/agent_bridge.h"

#include <string.h>

#include "platform/windows_api.h"
#include "tools/snmpd_host/service_host_client.h"

namespace {

// Null means that no agent lives in this process: LoadAgent refuses a second load while it is set,
// and QueryAgent turns to the service host while it is not. UnloadAgent resets it together with
// queryEx, which points into the module.
HMODULE agentModule = nullptr;
PFNSNMPEXTENSIONQUERYEX queryEx = nullptr;

// Needs agentModule set first. A name the module does not export comes back as null, which the
// caller has to check before calling it.
template <typename Function>
Function Export(const char *name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(agentModule, name)));
}

UINT RequestType(AgentRequest request) {
  switch (request) {
    case AgentRequest::Get:
      return SNMP_PDU_GET;
    case AgentRequest::GetNext:
      return SNMP_PDU_GETNEXT;
    case AgentRequest::SetTest:
      return SNMP_EXTENSION_SET_TEST;
  }
  // Reached only by a value outside the enumeration, which is then asked as a set test.
  return SNMP_EXTENSION_SET_TEST;
}

}  // namespace

bool LoadAgent(const std::string &path, std::vector<uint32_t> *region, std::string *error) {
  if (agentModule != nullptr) {
    *error = "the agent is loaded already";
    return false;
  }
  agentModule = LoadLibraryA(path.c_str());
  if (agentModule == nullptr) {
    *error = "cannot load " + path;
    return false;
  }
  auto init = Export<PFNSNMPEXTENSIONINIT>("SnmpExtensionInit");
  queryEx = Export<PFNSNMPEXTENSIONQUERYEX>("SnmpExtensionQueryEx");
  HANDLE trapEvent = nullptr;
  AsnObjectIdentifier firstRegion = {0, nullptr};
  // The order matters: init runs only once both exports are known to exist, and the region is
  // looked at only after init has succeeded. A region of length 0 counts as a failed start.
  if (init == nullptr || queryEx == nullptr || !init(0, &trapEvent, &firstRegion) ||
      firstRegion.idLength == 0) {
    *error = path + " is not an extension agent, or did not start";
    // Puts agentModule back to null, so that a later LoadAgent is not refused as a second load.
    UnloadAgent();
    return false;
  }
  // The region stays the agent's; the host keeps a copy of its own.
  region->assign(firstRegion.ids, firstRegion.ids + firstRegion.idLength);
  return true;
}

int QueryAgent(AgentRequest request, std::vector<AgentBinding> *bindings, int *errorIndex) {
  if (agentModule == nullptr) return QueryServiceHost(request, bindings, errorIndex);
  *errorIndex = 0;
  SnmpVarBindList list = {nullptr, 0};
  UINT count = static_cast<UINT>(bindings->size());
  if (count > 0) {
    list.list = static_cast<SnmpVarBind *>(SnmpUtilMemAlloc(count * sizeof(SnmpVarBind)));
    if (list.list == nullptr) return AgentResourceUnavailable;
  }
  for (UINT i = 0; i < count; ++i) {
    // SnmpUtilOidCpy makes its own copy of the identifiers, so this vector may go at the end of
    // each pass.
    std::vector<UINT> ids((*bindings)[i].name.begin(), (*bindings)[i].name.end());
    AsnObjectIdentifier name = {static_cast<UINT>(ids.size()), ids.data()};
    list.list[list.len].value.asnType = ASN_NULL;
    if (!SnmpUtilOidCpy(&list.list[list.len].name, &name)) {
      SnmpUtilVarBindListFree(&list);
      return AgentResourceUnavailable;
    }
    // Counted only once its name is copied: if the third copy fails, len is 2 and the release
    // above touches just the two finished names.
    ++list.len;
  }

  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
  queryEx(RequestType(request), 0, &list, nullptr, &status, &index);
  *errorIndex = index;

  for (UINT i = 0; i < count; ++i) {
    const SnmpVarBind &answer = list.list[i];
    AgentBinding &binding = (*bindings)[i];
    binding.name.assign(answer.name.ids, answer.name.ids + answer.name.idLength);
    binding.type = AgentBinding::Type::None;
    // After an error the names are still copied back, but each type stays None.
    if (status != SNMP_ERRORSTATUS_NOERROR) continue;
    if (answer.value.asnType == ASN_INTEGER) {
      binding.type = AgentBinding::Type::Integer;
      binding.number = answer.value.asnValue.number;
    } else if (answer.value.asnType == ASN_OCTETSTRING) {
      binding.type = AgentBinding::Type::Text;
      const AsnOctetString &text = answer.value.asnValue.string;
      // The length is passed along because an octet string may hold zero bytes and need not end in
      // one.
      binding.text.assign(text.stream != nullptr ? reinterpret_cast<const char *>(text.stream) : "",
                          text.stream != nullptr ? text.length : 0);
    }
  }
  // Everything the agent handed over is the host's to release.
  SnmpUtilVarBindListFree(&list);
  return status;
}

void UnloadAgent() {
  // Runs for a module loaded here too; with no service host started it finds no child to end.
  StopServiceHost();
  if (agentModule != nullptr) FreeLibrary(agentModule);
  agentModule = nullptr;
  queryEx = nullptr;
}

// The calls into an extension agent, with bindings made and released by the
// SnmpUtil functions, as the Windows SNMP service makes them.
#include "tools/agent_call/extension_agent.h"

#include <stdio.h>

#include <algorithm>

#include "platform/windows_api.h"
#include "tools/agent_call/agent_exports.h"
#include "tools/agent_call/line_protocol.h"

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

// SnmpUtilMemAlloc takes its memory from the process heap (under Wine, and
// in the stand-in), so the size of a block it gave is the one length an
// agent can prove: HeapValidate refuses a pointer that starts no live block
// (a freed one included, under Wine), and HeapSize is what the block holds.
// 0 for anything else; memory of the agent's own (a text that is not
// dynamic) has no size the host can learn. A block freed and given out
// again is live: that no check can see.
SIZE_T HeldBytes(const void *memory) {
  HANDLE heap = GetProcessHeap();
  if (memory == nullptr || !HeapValidate(heap, 0, memory)) return 0;
  SIZE_T size = HeapSize(heap, 0, memory);
  return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

bool SameName(const AsnObjectIdentifier &name, const AgentName &other) {
  return name.idLength == other.size() && std::equal(other.begin(), other.end(), name.ids);
}

bool StartsWith(const AsnObjectIdentifier &name, const AgentName &region) {
  return name.idLength >= region.size() && std::equal(region.begin(), region.end(), name.ids);
}

// Whether the name sorts after `asked`, as SNMP orders names.
bool After(const AsnObjectIdentifier &name, const AgentName &asked) {
  return std::lexicographical_compare(asked.begin(), asked.end(), name.ids,
                                      name.ids + name.idLength);
}

// The value types that hold bytes, and what an answer calls them.
const char *BytesType(BYTE type) {
  switch (type) {
    case ASN_OCTETSTRING:
      return "a text";
    case ASN_OPAQUE:
      return "an Opaque";
    case ASN_IPADDRESS:
      return "an IpAddress";
  }
  return nullptr;
}

// What of an answer the host is to release that is not a live block of the
// library's, taken out of it, so that releasing the answer never frees
// memory twice or memory that was never the library's; what was taken out,
// or nothing. A value of a type the host does not carry is taken out too:
// how to release it is not known.
std::string Disown(SnmpVarBind *answer) {
  std::string what;
  if (answer->name.ids != nullptr && HeldBytes(answer->name.ids) == 0) {
    what = "a name in memory that is no live block of SnmpUtilMemAlloc's";
    answer->name = {0, nullptr};
  }
  AsnAny &value = answer->value;
  std::string why;
  if (BytesType(value.asnType) != nullptr) {
    AsnOctetString &bytes = value.asnValue.string;
    if (bytes.dynamic && bytes.stream != nullptr && HeldBytes(bytes.stream) == 0) {
      why = std::string(BytesType(value.asnType)) + " of " + std::to_string(bytes.length) +
            " bytes in memory that is no live block of SnmpUtilMemAlloc's";
      bytes = {nullptr, 0, FALSE};
    }
  } else if (value.asnType == ASN_OBJECTIDENTIFIER) {
    AsnObjectIdentifier &object = value.asnValue.object;
    if (object.ids != nullptr && HeldBytes(object.ids) == 0) {
      why = "an identifier in memory that is no live block of SnmpUtilMemAlloc's";
      object = {0, nullptr};
    }
  } else if (value.asnType != ASN_NULL && value.asnType != ASN_INTEGER &&
             value.asnType != ASN_COUNTER32 && value.asnType != ASN_GAUGE32 &&
             value.asnType != ASN_TIMETICKS && value.asnType != ASN_COUNTER64) {
    char type[8];
    snprintf(type, sizeof type, "0x%02x", value.asnType);
    why = std::string("a value of type ") + type + ", which the host does not carry";
    value.asnType = ASN_NULL;
  }
  return what.empty() ? why : what;
}

// Why the host cannot take the value, or nothing: every length is within
// what SNMP carries and within the block the library gave for it.
std::string ValueRefusal(const AsnAny &value) {
  if (value.asnType == ASN_NULL) return "no value";
  if (const char *type = BytesType(value.asnType)) {
    const AsnOctetString &bytes = value.asnValue.string;
    std::string what = std::string(type) + " of " + std::to_string(bytes.length) + " bytes";
    if (bytes.length > LongestAnswerText) return what;
    if (value.asnType == ASN_IPADDRESS && bytes.length != 4) return what;
    if (bytes.length == 0) return "";
    if (bytes.stream == nullptr) return what + " without them";
    if (!bytes.dynamic)
      return what + " in memory of the agent's own, whose size the host cannot learn";
    SIZE_T held = HeldBytes(bytes.stream);
    if (held < bytes.length) return what + " in a block of " + std::to_string(held);
  } else if (value.asnType == ASN_OBJECTIDENTIFIER) {
    const AsnObjectIdentifier &object = value.asnValue.object;
    std::string what = "an identifier of " + std::to_string(object.idLength) + " components";
    if (object.idLength == 0 || object.idLength > LongestAnswerName) return what;
    if (object.ids == nullptr) return what + " without them";
    SIZE_T held = HeldBytes(object.ids);
    if (held < object.idLength * sizeof(UINT))
      return what + " in a block of " + std::to_string(held);
  }
  return "";
}

// Whether the host takes the binding's value: a GET's always, a GET-NEXT's
// while its name stays in the agent's region (past it, the binding is
// renamed to the next region's start and its value left to that region).
bool ValueTaken(const ExtensionAgent &agent, AgentRequest request, const SnmpVarBind &answer) {
  return request == AgentRequest::Get ||
         (request == AgentRequest::GetNext && StartsWith(answer.name, agent.region));
}

// What the host refuses of one binding of the agent's answer, or nothing.
std::string BindingRefusal(const ExtensionAgent &agent, AgentRequest request,
                           const SnmpVarBind &answer, const AgentName &asked, bool answered) {
  const AsnObjectIdentifier &name = answer.name;
  if (name.idLength > LongestAnswerName || (name.idLength > 0 && name.ids == nullptr))
    return "a name of " + std::to_string(name.idLength) + " components" +
           (name.ids == nullptr ? " without them" : "");
  SIZE_T held = name.ids != nullptr ? HeldBytes(name.ids) : 0;
  if (name.idLength > 0 && held < name.idLength * sizeof(UINT))
    return "a name of " + std::to_string(name.idLength) + " components in a block of " +
           std::to_string(held);
  if (!answered) return "";
  if (request == AgentRequest::Get && !SameName(name, asked))
    return "the answer for " + DottedName(name.ids, name.idLength) + " to a GET of " +
           DottedName(asked);
  if (!ValueTaken(agent, request, answer)) return "";
  if (request == AgentRequest::GetNext && !After(name, asked))
    return "the answer for " + DottedName(name.ids, name.idLength) + " to a GET-NEXT of " +
           DottedName(asked) + ", which is not after it";
  return ValueRefusal(answer.value);
}

// What the host refuses of an agent's answer, or nothing when it is sound:
// the list as long as the host gave it, every name present and every value
// a GET answered, none longer than an SNMP message carries or than its
// memory, each of a type the host carries, a GET-NEXT's names after those
// asked, an error index within the list. What the host would release and
// cannot prove is the library's is taken out of the list first.
std::string Refusal(const ExtensionAgent &agent, AgentRequest request, SnmpVarBindList *list,
                    const std::vector<AgentBinding> &asked, AsnInteger32 status,
                    AsnInteger32 index) {
  std::string refusal;
  if (list->len != asked.size())
    refusal =
        std::to_string(list->len) + " bindings for the " + std::to_string(asked.size()) + " asked";
  else if (list->len > 0 && list->list == nullptr)
    refusal = "no list of bindings";
  else if (status != SNMP_ERRORSTATUS_NOERROR &&
           (index < 0 || static_cast<UINT>(index) > list->len))
    refusal =
        "error index " + std::to_string(index) + " of " + std::to_string(list->len) + " bindings";
  UINT released = list->list != nullptr ? std::min<UINT>(list->len, asked.size()) : 0;
  for (UINT i = 0; i < released; ++i) {
    std::string why = Disown(&list->list[i]);
    if (refusal.empty() && !why.empty()) refusal = "binding " + std::to_string(i + 1) + ": " + why;
  }
  for (UINT i = 0; refusal.empty() && i < released; ++i) {
    std::string why = BindingRefusal(agent, request, list->list[i], asked[i].name,
                                     status == SNMP_ERRORSTATUS_NOERROR);
    if (!why.empty()) refusal = "binding " + std::to_string(i + 1) + ": " + why;
  }
  return refusal;
}

// One binding of a sound answer, as the agent left it.
void TakeAnswer(const ExtensionAgent &agent, AgentRequest request, const SnmpVarBind &answer,
                AsnInteger32 status, AgentBinding *binding) {
  AgentName name(answer.name.ids, answer.name.ids + answer.name.idLength);
  *binding = AgentBinding();
  binding->name = name;
  if (status != SNMP_ERRORSTATUS_NOERROR || !ValueTaken(agent, request, answer)) return;
  const AsnAny &value = answer.value;
  std::string text;
  if (BytesType(value.asnType) != nullptr && value.asnValue.string.stream != nullptr)
    text.assign(reinterpret_cast<const char *>(value.asnValue.string.stream),
                value.asnValue.string.length);
  using Type = AgentBinding::Type;
  switch (value.asnType) {
    case ASN_INTEGER:
      binding->type = Type::Integer;
      binding->number = value.asnValue.number;
      break;
    case ASN_OCTETSTRING:
      binding->type = Type::Text;
      binding->text = text;
      break;
    case ASN_OPAQUE:
      binding->type = Type::Opaque;
      binding->text = text;
      break;
    case ASN_IPADDRESS:
      binding->type = Type::IpAddress;
      binding->text = text;
      break;
    case ASN_OBJECTIDENTIFIER:
      binding->type = Type::Object;
      binding->object.assign(value.asnValue.object.ids,
                             value.asnValue.object.ids + value.asnValue.object.idLength);
      break;
    case ASN_COUNTER32:
      binding->type = Type::Counter32;
      binding->count = value.asnValue.counter;
      break;
    case ASN_GAUGE32:
      binding->type = Type::Gauge32;
      binding->count = value.asnValue.gauge;
      break;
    case ASN_TIMETICKS:
      binding->type = Type::TimeTicks;
      binding->count = value.asnValue.ticks;
      break;
    case ASN_COUNTER64:
      binding->type = Type::Counter64;
      binding->count = value.asnValue.counter64.QuadPart;
      break;
  }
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

  *refusal = Refusal(agent, request, &list, *bindings, status, index);
  if (refusal->empty()) {
    *errorIndex = index;
    for (UINT i = 0; i < list.len; ++i)
      TakeAnswer(agent, request, list.list[i], status, &(*bindings)[i]);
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

// SnmpUtil functions of the stand-in, as the SNMP utility library documents
// them: identifiers and text values live in memory from SnmpUtilMemAlloc, so
// that whoever receives them can release them with the matching functions.
#include <stdlib.h>
#include <string.h>

#include "allocation_countdown_posix.h"
#include "snmp_posix.h"
#include "standin_hooks_posix.h"

namespace {

AllocationCountdown countdown;

}  // namespace

extern "C" {

long DralvoStandInFailAllocationsAfter(long count) {
  return SetAllocationCountdown(&countdown, count);
}

LPVOID SNMP_FUNC_TYPE SnmpUtilMemAlloc(UINT bytes) {
  if (!AllocationAllowed(&countdown)) return nullptr;
  // Zero-filled, as the library hands out memory; never a null result for
  // a zero-byte request.
  return calloc(1, bytes == 0 ? 1 : bytes);
}

VOID SNMP_FUNC_TYPE SnmpUtilMemFree(LPVOID memory) { free(memory); }

SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCpy(AsnObjectIdentifier *destination,
                                      AsnObjectIdentifier *source) {
  if (destination == nullptr || source == nullptr) return SNMPAPI_ERROR;
  if (source->idLength == 0 || source->ids == nullptr) {
    destination->idLength = 0;
    destination->ids = nullptr;
    return SNMPAPI_NOERROR;
  }
  UINT *ids =
      static_cast<UINT *>(SnmpUtilMemAlloc(source->idLength * static_cast<UINT>(sizeof(UINT))));
  if (ids == nullptr) return SNMPAPI_ERROR;
  memcpy(ids, source->ids, source->idLength * sizeof(UINT));
  destination->ids = ids;
  destination->idLength = source->idLength;
  return SNMPAPI_NOERROR;
}

// Compares at most subIdentifiers components, each as an unsigned number;
// when those are equal, the identifier that ran out first sorts first.
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidNCmp(AsnObjectIdentifier *first, AsnObjectIdentifier *second,
                                       UINT subIdentifiers) {
  UINT firstLength = first->idLength < subIdentifiers ? first->idLength : subIdentifiers;
  UINT secondLength = second->idLength < subIdentifiers ? second->idLength : subIdentifiers;
  UINT common = firstLength < secondLength ? firstLength : secondLength;
  for (UINT i = 0; i < common; ++i) {
    if (first->ids[i] != second->ids[i]) return first->ids[i] < second->ids[i] ? -1 : 1;
  }
  if (firstLength == secondLength) return 0;
  return firstLength < secondLength ? -1 : 1;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCmp(AsnObjectIdentifier *first, AsnObjectIdentifier *second) {
  UINT longer = first->idLength > second->idLength ? first->idLength : second->idLength;
  return SnmpUtilOidNCmp(first, second, longer);
}

VOID SNMP_FUNC_TYPE SnmpUtilOidFree(AsnObjectIdentifier *oid) {
  if (oid == nullptr) return;
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

VOID SNMP_FUNC_TYPE SnmpUtilAsnAnyFree(AsnAny *any) {
  if (any == nullptr) return;
  switch (any->asnType) {
    case ASN_OBJECTIDENTIFIER:
      SnmpUtilOidFree(&any->asnValue.object);
      break;
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      if (any->asnValue.string.dynamic) SnmpUtilMemFree(any->asnValue.string.stream);
      any->asnValue.string.stream = nullptr;
      any->asnValue.string.length = 0;
      any->asnValue.string.dynamic = FALSE;
      break;
    default:
      break;
  }
  any->asnType = ASN_NULL;
}

VOID SNMP_FUNC_TYPE SnmpUtilVarBindFree(SnmpVarBind *varBind) {
  if (varBind == nullptr) return;
  SnmpUtilOidFree(&varBind->name);
  SnmpUtilAsnAnyFree(&varBind->value);
}

VOID SNMP_FUNC_TYPE SnmpUtilVarBindListFree(SnmpVarBindList *varBindList) {
  if (varBindList == nullptr) return;
  for (UINT i = 0; i < varBindList->len; ++i) SnmpUtilVarBindFree(&varBindList->list[i]);
  SnmpUtilMemFree(varBindList->list);
  varBindList->list = nullptr;
  varBindList->len = 0;
}

}  // extern "C"

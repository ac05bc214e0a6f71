// An extension agent that answers what no agent may, one way for each row
// of its region .1.3.6.1.3.98, to a GET of that row alone:
//   .1  a list 200 bindings longer than it was given
//   .2  no value at all
//   .3  a text whose bytes are missing
//   .4  a text of 1 MiB in a buffer of 16 bytes
//   .5  an error index past the list
//   .6  a name whose components are missing
// and .7 = INTEGER 77, soundly, to show the host still serves.
#include <snmp.h>
#include <string.h>
#include <windows.h>

namespace {

UINT regionIds[] = {1, 3, 6, 1, 3, 98};
constexpr UINT RegionLength = sizeof regionIds / sizeof regionIds[0];

// The row a name names, or 0.
UINT RowOf(const AsnObjectIdentifier &name) {
  if (name.idLength != RegionLength + 1 ||
      memcmp(name.ids, regionIds, RegionLength * sizeof(UINT)) != 0)
    return 0;
  return name.ids[RegionLength];
}

}  // namespace

extern "C" BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trapEvent, AsnObjectIdentifier *region) {
  *trapEvent = nullptr;
  region->idLength = RegionLength;
  region->ids = regionIds;
  return TRUE;
}

extern "C" BOOL WINAPI SnmpExtensionQueryEx(UINT type, UINT, SnmpVarBindList *bindings,
                                            AsnOctetString *, AsnInteger32 *status,
                                            AsnInteger32 *index) {
  *status = SNMP_ERRORSTATUS_NOERROR;
  *index = 0;
  if (type != SNMP_PDU_GET || bindings->len != 1) {
    *status = SNMP_ERRORSTATUS_NOSUCHNAME;
    *index = 1;
    return FALSE;
  }
  SnmpVarBind &binding = bindings->list[0];
  AsnAny &value = binding.value;
  switch (RowOf(binding.name)) {
    case 1:
      bindings->len += 200;
      break;
    case 2:
      break;
    case 3:
      value.asnType = ASN_OCTETSTRING;
      value.asnValue.string = {nullptr, 10, FALSE};
      break;
    case 4:
      value.asnType = ASN_OCTETSTRING;
      value.asnValue.string = {static_cast<BYTE *>(SnmpUtilMemAlloc(16)), 1 << 20, TRUE};
      break;
    case 5:
      *status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *index = 2;
      break;
    case 6:
      SnmpUtilOidFree(&binding.name);
      binding.name = {3, nullptr};
      break;
    case 7:
      value.asnType = ASN_INTEGER;
      value.asnValue.number = 77;
      break;
    default:
      *status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *index = 1;
  }
  return *status == SNMP_ERRORSTATUS_NOERROR;
}

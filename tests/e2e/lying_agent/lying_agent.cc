// An extension agent that answers what no agent may, one way for each row
// of its region .1.3.6.1.3.98, to a GET of that row alone:
//   .1  a list 200 bindings longer than it was given
//   .2  no value at all (NULL)
//   .3  a text whose bytes are missing
//   .4  a text of 1 MiB in a buffer of 16 bytes
//   .5  an error index past the list
//   .6  a name whose components are missing
//   .8  a text of 60,000 bytes in a buffer of 16 bytes
//   .9  a text it has freed
//   .10 a value of a type that no SNMP answer has
//   .11 a text in memory of its own, not from SnmpUtilMemAlloc
//   .12 an IpAddress of 3 bytes
// and to a GET-NEXT of .30, .30 itself; of .31, .29: neither after the name
// asked. Soundly, .7 = INTEGER 77, to show the host still serves, and each
// type an agent may answer: .20 Counter32, .21 Gauge32, .22 TimeTicks,
// .23 Counter64, .24 IpAddress, .25 OBJECT IDENTIFIER, .26 Opaque,
// .27 OCTET STRING; a GET-NEXT of .40 answers .41 = Gauge32 41.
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

// Bytes in memory from the library, as the interface asks.
AsnOctetString Bytes(const char *text, UINT length) {
  BYTE *stream = static_cast<BYTE *>(SnmpUtilMemAlloc(length));
  memcpy(stream, text, length);
  return {stream, length, TRUE};
}

BOOL NoSuchName(AsnInteger32 *status, AsnInteger32 *index) {
  *status = SNMP_ERRORSTATUS_NOSUCHNAME;
  *index = 1;
  return FALSE;
}

// GET-NEXT: a row of the region renamed to another.
BOOL Next(SnmpVarBind *binding, AsnInteger32 *status, AsnInteger32 *index) {
  UINT row = RowOf(binding->name);
  UINT next = row == 30 ? 30 : row == 31 ? 29 : row == 40 ? 41 : 0;
  if (next == 0) return NoSuchName(status, index);
  binding->name.ids[RegionLength] = next;
  binding->value.asnType = ASN_GAUGE32;
  binding->value.asnValue.gauge = next;
  return TRUE;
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
  if ((type != SNMP_PDU_GET && type != SNMP_PDU_GETNEXT) || bindings->len != 1)
    return NoSuchName(status, index);
  SnmpVarBind &binding = bindings->list[0];
  if (type == SNMP_PDU_GETNEXT) return Next(&binding, status, index);
  AsnAny &value = binding.value;
  static BYTE own[] = "the agent's own";
  static UINT object[] = {1, 3, 6, 1, 4, 1, 99999, 1};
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
    case 8:
      value.asnType = ASN_OCTETSTRING;
      value.asnValue.string = Bytes("sixteen bytes...", 16);
      value.asnValue.string.length = 60000;
      break;
    case 9:
      value.asnType = ASN_OCTETSTRING;
      value.asnValue.string = Bytes("a text now freed", 16);
      SnmpUtilMemFree(value.asnValue.string.stream);
      break;
    case 10:
      value.asnType = 0x99;
      break;
    case 11:
      value.asnType = ASN_OCTETSTRING;
      value.asnValue.string = {own, sizeof own - 1, FALSE};
      break;
    case 12:
      value.asnType = ASN_IPADDRESS;
      value.asnValue.address = Bytes("\xc0\x00\x02", 3);
      break;
    case 20:
      value.asnType = ASN_COUNTER32;
      value.asnValue.counter = 4000000000u;
      break;
    case 21:
      value.asnType = ASN_GAUGE32;
      value.asnValue.gauge = 21;
      break;
    case 22:
      value.asnType = ASN_TIMETICKS;
      value.asnValue.ticks = 360000;
      break;
    case 23:
      value.asnType = ASN_COUNTER64;
      value.asnValue.counter64.QuadPart = 18446744073709551615ull;
      break;
    case 24:
      value.asnType = ASN_IPADDRESS;
      value.asnValue.address = Bytes("\xc0\x00\x02\x01", 4);
      break;
    case 25: {
      AsnObjectIdentifier name = {sizeof object / sizeof object[0], object};
      value.asnType = ASN_OBJECTIDENTIFIER;
      SnmpUtilOidCpy(&value.asnValue.object, &name);
      break;
    }
    case 26:
      value.asnType = ASN_OPAQUE;
      value.asnValue.arbitrary = Bytes("\x9f\x78\x04\x40\x49\x0f\xdb", 7);
      break;
    case 27:
      value.asnType = ASN_OCTETSTRING;
      value.asnValue.string = Bytes("sound", 5);
      break;
    default:
      return NoSuchName(status, index);
  }
  return *status == SNMP_ERRORSTATUS_NOERROR;
}

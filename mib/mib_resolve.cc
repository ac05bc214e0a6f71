#include <stdint.h>
#include <string.h>

#include "mib/mib_table.h"

namespace {

// The documented identifier order (component by component as unsigned
// numbers, a prefix before every longer identifier), asked for explicitly:
// some implementations of SnmpUtilOidCmp compare the lengths first.
int CompareOids(AsnObjectIdentifier *first, AsnObjectIdentifier *second) {
  UINT longer = first->idLength > second->idLength ? first->idLength : second->idLength;
  return SnmpUtilOidNCmp(first, second, longer);
}

// The row's full identifier, in memory from the SnmpUtil functions.
bool RowOid(const MibEntry &row, AsnObjectIdentifier *oid) {
  if (!SnmpUtilOidCpy(oid, &AgentViewOid)) return false;
  AsnObjectIdentifier suffix = row.suffix;
  if (!SnmpUtilOidAppend(oid, &suffix)) {
    SnmpUtilOidFree(oid);
    return false;
  }
  return true;
}

// Fills the binding's value from a row, first releasing what it carried.
AsnInteger32 FillValue(SnmpVarBind *binding, const MibEntry &row) {
  SnmpUtilAsnAnyFree(&binding->value);
  memset(&binding->value, 0, sizeof binding->value);
  binding->value.asnType = row.type;
  if (EncodeValue(&binding->value, row)) return SNMP_ERRORSTATUS_NOERROR;
  // No text could be had: leave a value that the host can release safely.
  binding->value.asnType = ASN_NULL;
  return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
}

// Hands a freshly made identifier to the binding as its name. The old name is
// released only once the new one exists, so a failure leaves it as it came.
void Rename(SnmpVarBind *binding, const AsnObjectIdentifier &name) {
  SnmpUtilOidFree(&binding->name);
  binding->name = name;
}

}  // namespace

AsnInteger32 ResolveVarBind(SnmpVarBind *binding, bool getNext) {
  for (size_t i = 0; i < mibTable.size(); ++i) {
    AsnObjectIdentifier candidate;
    if (!RowOid(mibTable[i], &candidate)) return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
    int order = CompareOids(&candidate, &binding->name);

    if (order > 0 && getNext) {
      Rename(binding, candidate);
      return FillValue(binding, mibTable[i]);
    }
    SnmpUtilOidFree(&candidate);
    if (order != 0) continue;

    if (!getNext) return FillValue(binding, mibTable[i]);

    // GET-NEXT on a row itself: the answer is the following row, or past the
    // last one the start of the next region, whose value is not ours to fill.
    AsnObjectIdentifier next;
    bool last = i + 1 == mibTable.size();
    bool made = last ? SnmpUtilOidCpy(&next, &NextViewOid) != SNMPAPI_ERROR
                     : RowOid(mibTable[i + 1], &next);
    if (!made) return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
    Rename(binding, next);
    if (last) return SNMP_ERRORSTATUS_NOERROR;
    return FillValue(binding, mibTable[i + 1]);
  }
  return SNMP_ERRORSTATUS_NOSUCHNAME;
}

bool EncodeValue(AsnAny *value, const MibEntry &row) {
  // The slot is a little-endian signed 32-bit number at a byte address.
  int32_t reading;
  memcpy(&reading, row.value, sizeof reading);

  switch (value->asnType) {
    case ASN_INTEGER:
      value->asnValue.number = reading;
      return true;
    case ASN_OCTETSTRING: {
      char text[32];
      int length = sprintf_s(text, sizeof text, "%.2f",
                             static_cast<double>(reading) / static_cast<double>(row.divisor));
      BYTE *stream = static_cast<BYTE *>(SnmpUtilMemAlloc(static_cast<UINT>(length) + 1));
      if (stream == nullptr) return false;
      strcpy_s(reinterpret_cast<char *>(stream), static_cast<size_t>(length) + 1, text);
      value->asnValue.string.stream = stream;
      value->asnValue.string.length = static_cast<UINT>(length);
      value->asnValue.string.dynamic = TRUE;
      return true;
    }
    default:
      return true;
  }
}

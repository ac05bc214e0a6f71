// Answering one binding from the table: the row is found by binary search
// over the sorted rows, comparing the binding's name in place with the
// region's components and then each row's suffix, so that a lookup
// allocates nothing but what it hands over (the answer's name and text).
#include <stdint.h>
#include <string.h>

#include "mib/mib_table.h"

namespace {

// Sign of a - b for two runs of components, in the documented identifier
// order: component by component as unsigned numbers, and a run that ends
// first sorts first.
int CompareComponents(const UINT *a, UINT aLength, const UINT *b, UINT bLength) {
  UINT common = aLength < bLength ? aLength : bLength;
  for (UINT i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

// Where the name falls among the rows: the index of the first row that does
// not sort before it (the table's size when every row does), and whether
// that row is the name itself.
size_t FirstRowNotBefore(const AsnObjectIdentifier &name, bool *exact) {
  *exact = false;
  const UINT regionLength = AgentViewOid.idLength;
  UINT prefix = name.idLength < regionLength ? name.idLength : regionLength;
  int region = CompareComponents(AgentViewOid.ids, regionLength, name.ids, prefix);
  // A name outside the region sorts before all rows or after all of them;
  // one that ends within the region's own components, before all of them.
  if (region > 0) return 0;
  if (region < 0) return mibTable.size();
  if (name.idLength < regionLength) return 0;

  // Within the region, a row compares as its suffix against the rest.
  const UINT *rest = name.ids + regionLength;
  UINT restLength = name.idLength - regionLength;
  size_t low = 0, high = mibTable.size();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    const AsnObjectIdentifier &suffix = mibTable[middle].suffix;
    int order = CompareComponents(suffix.ids, suffix.idLength, rest, restLength);
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
      if (order == 0) *exact = true;
    }
  }
  return low;
}

// The row's full identifier in one block from SnmpUtilMemAlloc, which the
// host releases with SnmpUtilOidFree.
bool RowOid(const MibEntry &row, AsnObjectIdentifier *oid) {
  UINT length = AgentViewOid.idLength + row.suffix.idLength;
  UINT *ids = static_cast<UINT *>(SnmpUtilMemAlloc(length * static_cast<UINT>(sizeof(UINT))));
  if (ids == nullptr) return false;
  memcpy(ids, AgentViewOid.ids, AgentViewOid.idLength * sizeof(UINT));
  memcpy(ids + AgentViewOid.idLength, row.suffix.ids, row.suffix.idLength * sizeof(UINT));
  oid->idLength = length;
  oid->ids = ids;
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
  bool exact;
  size_t index = FirstRowNotBefore(binding->name, &exact);

  if (!getNext) {
    if (!exact) return SNMP_ERRORSTATUS_NOSUCHNAME;
    return FillValue(binding, mibTable[index]);
  }

  // GET-NEXT: the first row after the name. On a row itself that is the
  // following one, or past the last row the start of the next region, whose
  // value is not ours to fill.
  if (exact) ++index;
  AsnObjectIdentifier next;
  if (index == mibTable.size()) {
    if (!exact) return SNMP_ERRORSTATUS_NOSUCHNAME;
    if (!SnmpUtilOidCpy(&next, &NextViewOid)) return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
    Rename(binding, next);
    return SNMP_ERRORSTATUS_NOERROR;
  }
  if (!RowOid(mibTable[index], &next)) return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
  Rename(binding, next);
  return FillValue(binding, mibTable[index]);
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

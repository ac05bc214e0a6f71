// The agent's MIB: a sorted table of rows under 1.3.6.1.4.1.E, each pointing
// at one reading or count of the sensor snapshot, and how one variable
// binding of a GET or GET-NEXT is answered from it.
#pragma once

#include <stddef.h>

#include "platform/windows_api.h"

#ifndef DRALVO_ENTERPRISE_NUMBER
#error "the build sets DRALVO_ENTERPRISE_NUMBER"
#endif

constexpr UINT AgentEnterpriseNumber = DRALVO_ENTERPRISE_NUMBER;

// The agent's region, 1.3.6.1.4.1.E, and the first identifier past it.
extern AsnObjectIdentifier AgentViewOid;
extern AsnObjectIdentifier NextViewOid;

struct MibEntry {
  AsnObjectIdentifier suffix;  // {1, group, index}, owned by the row
  const BYTE *value;           // a signed 32-bit little-endian number
  BYTE type;                   // ASN_INTEGER or ASN_OCTETSTRING
  UINT divisor;                // for text rows: 1 or 100
};

// The rows in ascending identifier order: a growable array whose storage
// comes from the process heap and is kept from one build to the next. The
// module builds without C++ exceptions and without the C++ runtime's
// containers, whose start-up allocations a DLL's unload would leave behind.
struct MibTable {
  MibEntry *rows;
  size_t count;
  size_t capacity;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() { count = 0; }
  MibEntry *data() { return rows; }
  MibEntry &operator[](size_t i) { return rows[i]; }
  MibEntry *begin() { return rows; }
  MibEntry *end() { return rows + count; }
};

extern MibTable mibTable;
extern BYTE tableBuilt;

// Lays out the rows for the snapshot's counts, unless the table is built.
// Should memory run out, the table stays empty and unbuilt.
void BuildMibTable();

// True when the built table has the rows that the snapshot's counts call for.
bool MibTableFitsSnapshot();

// Answers one binding of a GET (getNext false) or GET-NEXT: noError, or
// noSuchName when no row fits, or resourceUnavailable when memory ran out.
AsnInteger32 ResolveVarBind(SnmpVarBind *binding, bool getNext);

// Fills a value whose type tag is already the row's; false when no memory
// could be had for a text.
bool EncodeValue(AsnAny *value, const MibEntry &row);

// Releases the rows' identifier arrays; the rows stay until the next build.
void DestroyMibTable();

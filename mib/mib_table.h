// The agent's MIB: a sorted table of rows under 1.3.6.1.4.1.E, each pointing
// at one reading or count of the sensor snapshot, and how one variable
// binding of a GET or GET-NEXT is answered from it.
#pragma once

#include <vector>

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

using MibTable = std::vector<MibEntry>;

extern MibTable mibTable;
extern BYTE tableBuilt;

void BuildMibTable();
AsnInteger32 ResolveVarBind(SnmpVarBind *binding, bool getNext);
bool EncodeValue(AsnAny *value, const MibEntry &row);
void DestroyMibTable();

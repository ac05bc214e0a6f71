// Stand-in for the Windows SNMP extension-agent API: its types, the constants
// the agent uses, the extension entry points' declarations and the SnmpUtil
// functions that the agent and its hosts call.
#pragma once

#include "win32_posix.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNMP_FUNC_TYPE WINAPI
// The type is INT and not BOOL because the comparison functions return -1, 0 or 1 through it. A 0
// therefore means equal from SnmpUtilOidCmp but SNMPAPI_ERROR from SnmpUtilOidCpy.
#define SNMPAPI INT
#define SNMPAPI_NOERROR TRUE
#define SNMPAPI_ERROR FALSE

// When dynamic is nonzero, SnmpUtilAsnAnyFree releases stream, which must then come from
// SnmpUtilMemAlloc. When it is zero, the pointer is only dropped.
typedef struct {
  BYTE *stream;
  UINT length;
  BOOL dynamic;
} AsnOctetString;

// idLength counts components, not bytes: copying 3 components takes 3 * sizeof(UINT) bytes. With
// no dynamic flag here, SnmpUtilOidFree releases ids whatever its origin, so static arrays must
// not reach it.
typedef struct {
  UINT idLength;
  UINT *ids;
} AsnObjectIdentifier;

typedef LONG AsnInteger32;
typedef ULONG AsnUnsigned32;
typedef ULARGE_INTEGER AsnCounter64;
typedef AsnUnsigned32 AsnCounter32;
typedef AsnUnsigned32 AsnGauge32;
typedef AsnUnsigned32 AsnTimeticks;
// These four share the layout of AsnOctetString, which lets SnmpUtilAsnAnyFree release them all
// through asnValue.string.
typedef AsnOctetString AsnBits;
typedef AsnOctetString AsnSequence;
typedef AsnOctetString AsnIPAddress;
typedef AsnOctetString AsnOpaque;

// asnType tells which union member is live, so both must be set together. A string tag over a
// number would make SnmpUtilAsnAnyFree take the number's bytes for a pointer.
typedef struct {
  BYTE asnType;
  union {
    AsnInteger32 number;
    AsnUnsigned32 unsigned32;
    AsnCounter64 counter64;
    AsnOctetString string;
    AsnBits bits;
    AsnObjectIdentifier object;
    AsnSequence sequence;
    AsnIPAddress address;
    AsnCounter32 counter;
    AsnGauge32 gauge;
    AsnTimeticks ticks;
    AsnOpaque arbitrary;
  } asnValue;
} AsnAny;

typedef AsnObjectIdentifier AsnObjectName;
typedef AsnAny AsnObjectSyntax;

typedef struct {
  AsnObjectName name;
  AsnObjectSyntax value;
} SnmpVarBind;

// list is a single block from SnmpUtilMemAlloc that holds len bindings in a row, so a binding
// can't be released as a block of its own.
typedef struct {
  SnmpVarBind *list;
  UINT len;
} SnmpVarBindList;

// BER tags.
#define ASN_CONSTRUCTOR 0x20
#define ASN_PRIVATE 0xC0

#define ASN_INTEGER 0x02
#define ASN_BITS 0x03
#define ASN_OCTETSTRING 0x04
#define ASN_NULL 0x05
#define ASN_OBJECTIDENTIFIER 0x06
// The constructor bit 0x20 is already included: 0x10 | 0x20 = 0x30.
#define ASN_SEQUENCE 0x30
#define ASN_IPADDRESS 0x40
#define ASN_COUNTER32 0x41
#define ASN_GAUGE32 0x42
#define ASN_TIMETICKS 0x43
#define ASN_OPAQUE 0x44
#define ASN_COUNTER64 0x46
#define ASN_UNSIGNED32 0x47

// Request types.
#define SNMP_PDU_GET 0xA0
#define SNMP_PDU_GETNEXT 0xA1
#define SNMP_PDU_RESPONSE 0xA2
#define SNMP_PDU_SET 0xA3
#define SNMP_PDU_GETBULK 0xA5

// Extension agents see a set in phases.
#define SNMP_EXTENSION_SET_TEST (ASN_PRIVATE | ASN_CONSTRUCTOR | 0x0)
// Equal to SNMP_PDU_SET, so one switch can't have a case for both.
#define SNMP_EXTENSION_SET_COMMIT SNMP_PDU_SET
// 0xC0 | 0x20 | 0x1 = 0xE1, outside the 0xA0 range of the request types above.
#define SNMP_EXTENSION_SET_UNDO (ASN_PRIVATE | ASN_CONSTRUCTOR | 0x1)
#define SNMP_EXTENSION_SET_CLEANUP (ASN_PRIVATE | ASN_CONSTRUCTOR | 0x2)

// Error statuses.
#define SNMP_ERRORSTATUS_NOERROR 0
#define SNMP_ERRORSTATUS_TOOBIG 1
#define SNMP_ERRORSTATUS_NOSUCHNAME 2
#define SNMP_ERRORSTATUS_BADVALUE 3
#define SNMP_ERRORSTATUS_READONLY 4
#define SNMP_ERRORSTATUS_GENERR 5
#define SNMP_ERRORSTATUS_NOACCESS 6
#define SNMP_ERRORSTATUS_WRONGTYPE 7
#define SNMP_ERRORSTATUS_WRONGLENGTH 8
#define SNMP_ERRORSTATUS_WRONGENCODING 9
#define SNMP_ERRORSTATUS_WRONGVALUE 10
#define SNMP_ERRORSTATUS_NOCREATION 11
#define SNMP_ERRORSTATUS_INCONSISTENTVALUE 12
#define SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE 13
#define SNMP_ERRORSTATUS_COMMITFAILED 14
#define SNMP_ERRORSTATUS_UNDOFAILED 15
#define SNMP_ERRORSTATUS_AUTHORIZATIONERROR 16
#define SNMP_ERRORSTATUS_NOTWRITABLE 17
#define SNMP_ERRORSTATUS_INCONSISTENTNAME 18

// The entry points an extension agent exports.
BOOL SNMP_FUNC_TYPE SnmpExtensionInit(DWORD uptimeReference, HANDLE *subagentTrapEvent,
                                      AsnObjectIdentifier *firstSupportedRegion);
BOOL SNMP_FUNC_TYPE SnmpExtensionQueryEx(UINT requestType, UINT transactionId,
                                         SnmpVarBindList *varBindList, AsnOctetString *contextInfo,
                                         AsnInteger32 *errorStatus, AsnInteger32 *errorIndex);

// A symbol from GetProcAddress is cast to this type unchecked, so it must stay in step with the
// declaration of SnmpExtensionInit.
typedef BOOL(SNMP_FUNC_TYPE *PFNSNMPEXTENSIONINIT)(DWORD uptimeReference, HANDLE *subagentTrapEvent,
                                                   AsnObjectIdentifier *firstSupportedRegion);
typedef BOOL(SNMP_FUNC_TYPE *PFNSNMPEXTENSIONQUERYEX)(UINT requestType, UINT transactionId,
                                                      SnmpVarBindList *varBindList,
                                                      AsnOctetString *contextInfo,
                                                      AsnInteger32 *errorStatus,
                                                      AsnInteger32 *errorIndex);

// Identifier, value and memory utilities.
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCpy(AsnObjectIdentifier *destination,
                                      AsnObjectIdentifier *source);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidNCmp(AsnObjectIdentifier *first, AsnObjectIdentifier *second,
                                       UINT subIdentifiers);
// Passes the longer length as the limit, so nothing is cut and a prefix sorts before its
// extensions.
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCmp(AsnObjectIdentifier *first, AsnObjectIdentifier *second);
// Releases ids and clears the fields, but not the structure itself, so a second call finds null
// and does nothing.
VOID SNMP_FUNC_TYPE SnmpUtilOidFree(AsnObjectIdentifier *oid);
// Leaves the tag at ASN_NULL, so a repeated call releases nothing.
VOID SNMP_FUNC_TYPE SnmpUtilAsnAnyFree(AsnAny *any);
VOID SNMP_FUNC_TYPE SnmpUtilVarBindFree(SnmpVarBind *varBind);
// Frees the contents of each binding before the block that holds them, since the loop still reads
// that block.
VOID SNMP_FUNC_TYPE SnmpUtilVarBindListFree(SnmpVarBindList *varBindList);
LPVOID SNMP_FUNC_TYPE SnmpUtilMemAlloc(UINT bytes);
VOID SNMP_FUNC_TYPE SnmpUtilMemFree(LPVOID memory);

#ifdef __cplusplus
}
#endif

// The two functions the SNMP service calls: SnmpExtensionInit once, to learn
// the agent's region, and SnmpExtensionQueryEx for every request in it.
#include "agent/entry_points.h"

#include "agent/debug_log.h"
#include "mib/mib_table.h"
#include "sensors/sensor_snapshot.h"

BYTE snapshotValid = 0;
ULONGLONG snapshotTime = 0;

namespace {

AsnInteger32 AnswerRequest(UINT requestType, SnmpVarBindList *bindings, AsnInteger32 *errorIndex) {
  bool getNext = false;
  switch (requestType) {
    case SNMP_PDU_GET:
      // A GET always reads the block anew.
      snapshotValid = 0;
      break;
    case SNMP_PDU_GETNEXT:
      // A run of GET-NEXTs (a walk) is served from one snapshot, as long as
      // it is a young one.
      getNext = true;
      if (snapshotValid && GetTickCount64() - snapshotTime >= SnapshotMaxAge) snapshotValid = 0;
      break;
    default:
      DebugLog("WARNING: Agent: SnmpExtensionQueryEx: This agent is read only!\n");
      return SNMP_ERRORSTATUS_READONLY;
  }

  if (!snapshotValid) {
    if (!RefreshSnapshot()) {
      DebugLog(
          "ERROR:   Agent: SnmpExtensionQueryEx: Failed to get SpeedFan SHM, "
          "returning \"Resource unavailable\"!\n");
      return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
    }
    snapshotValid = 1;
    snapshotTime = GetTickCount64();
    // Readings that came or went since the table was laid out: the rows
    // follow the counts.
    if (!MibTableFitsSnapshot()) DestroyMibTable();
  }
  // The first good block, or one with other counts, lays out the table.
  // Should memory run out for it, the request fails and the next one tries
  // again.
  if (!tableBuilt) {
    BuildMibTable();
    if (!tableBuilt) return SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
  }

  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
  *errorIndex = 0;
  for (UINT i = 0; i < bindings->len; ++i) {
    AsnInteger32 bindingStatus = ResolveVarBind(&bindings->list[i], getNext);
    if (bindingStatus != SNMP_ERRORSTATUS_NOERROR && status == SNMP_ERRORSTATUS_NOERROR) {
      status = bindingStatus;
      *errorIndex = static_cast<AsnInteger32>(i + 1);
    }
  }
  return status;
}

}  // namespace

extern "C" BOOL SNMP_FUNC_TYPE SnmpExtensionInit(DWORD, HANDLE *trapEvent,
                                                 AsnObjectIdentifier *firstSupportedRegion) {
  DebugLog("INFO:    Agent: SnmpExtensionInit called...\n");
  // The agent sends no traps, so it has no event for the service to wait on.
  *trapEvent = nullptr;
  // The region stays the agent's: the service gets our own component array.
  *firstSupportedRegion = AgentViewOid;
  return TRUE;
}

extern "C" BOOL SNMP_FUNC_TYPE SnmpExtensionQueryEx(UINT requestType, UINT,
                                                    SnmpVarBindList *bindings, AsnOctetString *,
                                                    AsnInteger32 *errorStatus,
                                                    AsnInteger32 *errorIndex) {
  DebugLog("INFO:    Agent: SnmpExtensionQueryEx called...\n");
  AsnInteger32 status = AnswerRequest(requestType, bindings, errorIndex);
  *errorStatus = status;
  return status == SNMP_ERRORSTATUS_NOERROR ? TRUE : FALSE;
}

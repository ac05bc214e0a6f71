/*
 * Puts the agent's globals back to their load state and drives its query entry point. Walk repeats
 * GET-NEXT through Query, feeding each returned name into the next request until the region after
 * the agent's is reached.
 */
#include "tests/support/agent_state.h"

#include "agent/debug_log.h"
#include "agent/entry_points.h"
#include "mib/mib_table.h"
#include "sensors/sensor_snapshot.h"

void ResetAgent() {
  // As an unload does: the rows' identifiers, then the table's storage.
  DestroyMibTable();
  // Must precede the assignment below, which overwrites the only pointer used here to free the
  // rows.
  if (mibTable.rows != nullptr) HeapFree(GetProcessHeap(), 0, mibTable.rows);
  mibTable = MibTable{};
  tableBuilt = 0;
  snapshotValid = 0;
  snapshotTime = 0;
  sensorSnapshot = SensorSnapshot{};
  debugEnabled = 0;
  debugFilePath[0] = '\0';
}

QueryResult Query(UINT requestType, BindingList *bindings, AsnInteger32 initialIndex) {
  QueryResult answer{FALSE, -1, initialIndex};
  answer.result = SnmpExtensionQueryEx(requestType, 0, bindings->get(), nullptr,
                                       &answer.errorStatus, &answer.errorIndex);
  return answer;
}

std::vector<Ids> Walk() {
  std::vector<Ids> rows;
  Ids name = AgentIds({});
  // The bound ends a walk that never reaches the hand-off; three counts and six groups of 32 make
  // 195 rows at most.
  for (int step = 0; step < 300; ++step) {
    BindingList bindings({name});
    QueryResult answer = Query(SNMP_PDU_GETNEXT, &bindings);
    if (!answer.result) {
      rows.push_back({static_cast<UINT>(answer.errorStatus)});
      break;
    }
    name = ToIds(bindings[0].name);
    if (name == Ids{1, 3, 6, 1, 4, 1, TestEnterpriseNumber + 1}) break;
    rows.push_back(name);
  }
  return rows;
}

/*
 * Resets the agent's globals between tests and passes requests to its entry point.
 */
#include "tests/unit/agent_state.h"

#include "agent/debug_log.h"
#include "agent/entry_points.h"
#include "mib/mib_table.h"
#include "sensors/sensor_snapshot.h"

void ResetAgent() {
  // Runs while the rows still exist, since clearing the table discards their identifier pointers.
  DestroyMibTable();
  mibTable.clear();
  tableBuilt = 0;
  snapshotValid = 0;
  sensorSnapshot = SensorSnapshot{};
  debugEnabled = 0;
  debugFilePath[0] = '\0';
}

QueryResult Query(UINT requestType, BindingList *bindings, AsnInteger32 initialIndex) {
  // The -1 status shows up in a test if the entry point sets none.
  QueryResult answer{FALSE, -1, initialIndex};
  answer.result = SnmpExtensionQueryEx(requestType, 0, bindings->get(), nullptr,
                                       &answer.errorStatus, &answer.errorIndex);
  return answer;
}

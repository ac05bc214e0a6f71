#include "mib/mib_table.h"

#include "sensors/sensor_snapshot.h"

namespace {

UINT agentViewIds[] = {1, 3, 6, 1, 4, 1, AgentEnterpriseNumber};
UINT nextViewIds[] = {1, 3, 6, 1, 4, 1, AgentEnterpriseNumber + 1};

// The table's first room: the three counts and 16 readings of each kind in
// both forms (3 + 6 x 16), more than most machines publish, so that most
// tables never grow; one of the block's full 32 of each (195 rows) grows
// once, to 199.
constexpr size_t ReservedRows = 99;

enum Group : UINT {
  CountGroup = 1,
  TemperatureGroup = 2,
  FanGroup = 3,
  VoltageGroup = 4,
  TemperatureTextGroup = 5,
  FanTextGroup = 6,
  VoltageTextGroup = 7,
};

// Room for at least `rows` rows; false, with the table as it was, when the
// heap has none to give.
bool ReserveRows(size_t rows) {
  if (rows <= mibTable.capacity) return true;
  SIZE_T bytes = rows * sizeof(MibEntry);
  void *grown = mibTable.rows == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                         : HeapReAlloc(GetProcessHeap(), 0, mibTable.rows, bytes);
  if (grown == nullptr) return false;
  mibTable.rows = static_cast<MibEntry *>(grown);
  mibTable.capacity = rows;
  return true;
}

// Appends one row with a fresh identifier array {1, group, index}, growing
// the table past its reservation as needed; false when memory ran out.
bool AppendRow(UINT group, UINT index, const void *value, BYTE type, UINT divisor) {
  if (mibTable.count == mibTable.capacity && !ReserveRows(2 * mibTable.capacity + 1)) return false;
  UINT *ids = static_cast<UINT *>(HeapAlloc(GetProcessHeap(), 0, 3 * sizeof(UINT)));
  if (ids == nullptr) return false;
  ids[0] = 1;
  ids[1] = group;
  ids[2] = index;
  mibTable.rows[mibTable.count++] =
      MibEntry{{3, ids}, static_cast<const BYTE *>(value), type, divisor};
  return true;
}

// How many rows a group gets for its count: one per slot, never past its end.
DWORD RowsFor(DWORD count) { return count < SensorSlots ? count : SensorSlots; }

// The rows the table was laid out with, per group of readings.
DWORD builtTemperatureRows = 0, builtFanRows = 0, builtVoltageRows = 0;

bool AppendReadings(UINT group, DWORD rows, const BYTE (*slots)[4], BYTE type, UINT divisor) {
  for (UINT n = 1; n <= rows; ++n)
    if (!AppendRow(group, n, slots[n - 1], type, divisor)) return false;
  return true;
}

void ReleaseRowIdentifiers() {
  for (MibEntry &row : mibTable) {
    if (row.suffix.ids != nullptr) HeapFree(GetProcessHeap(), 0, row.suffix.ids);
    row.suffix.ids = nullptr;
  }
}

// At unload, after the last detach has released the rows' identifiers, the
// table's own storage is given back.
struct MibTableStorage {
  ~MibTableStorage() {
    if (mibTable.rows != nullptr) HeapFree(GetProcessHeap(), 0, mibTable.rows);
    mibTable = MibTable{};
  }
};

}  // namespace

AsnObjectIdentifier AgentViewOid = {7, agentViewIds};
AsnObjectIdentifier NextViewOid = {7, nextViewIds};

MibTable mibTable = {};
BYTE tableBuilt = 0;

static MibTableStorage mibTableStorage;

void BuildMibTable() {
  if (tableBuilt) return;

  // Rows left from an earlier build hold no identifiers any more.
  mibTable.clear();
  const SensorBlock &block = sensorSnapshot.block;
  DWORD temperatures = RowsFor(block.temperatureCount), fans = RowsFor(block.fanCount),
        voltages = RowsFor(block.voltageCount);
  // Appending group by group keeps the table in identifier order.
  bool built = ReserveRows(ReservedRows) &&
               AppendRow(CountGroup, 1, &sensorSnapshot.temperatureCount, ASN_INTEGER, 1) &&
               AppendRow(CountGroup, 2, &sensorSnapshot.fanCount, ASN_INTEGER, 1) &&
               AppendRow(CountGroup, 3, &sensorSnapshot.voltageCount, ASN_INTEGER, 1) &&
               AppendReadings(TemperatureGroup, temperatures, block.temperatures, ASN_INTEGER, 1) &&
               AppendReadings(FanGroup, fans, block.fans, ASN_INTEGER, 1) &&
               AppendReadings(VoltageGroup, voltages, block.voltages, ASN_INTEGER, 1) &&
               AppendReadings(TemperatureTextGroup, temperatures, block.temperatures,
                              ASN_OCTETSTRING, 100) &&
               AppendReadings(FanTextGroup, fans, block.fans, ASN_OCTETSTRING, 1) &&
               AppendReadings(VoltageTextGroup, voltages, block.voltages, ASN_OCTETSTRING, 100);
  if (!built) {
    // Out of memory: nothing half-built stays behind, and the table stays
    // unbuilt, so the caller can tell and the next request tries again.
    ReleaseRowIdentifiers();
    mibTable.clear();
    return;
  }
  builtTemperatureRows = temperatures;
  builtFanRows = fans;
  builtVoltageRows = voltages;
  tableBuilt = 1;
}

bool MibTableFitsSnapshot() {
  return tableBuilt && builtTemperatureRows == RowsFor(sensorSnapshot.temperatureCount) &&
         builtFanRows == RowsFor(sensorSnapshot.fanCount) &&
         builtVoltageRows == RowsFor(sensorSnapshot.voltageCount);
}

void DestroyMibTable() {
  if (!tableBuilt) return;
  ReleaseRowIdentifiers();
  tableBuilt = 0;
}

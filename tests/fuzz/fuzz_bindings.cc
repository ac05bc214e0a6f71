// Fuzzer: binding lists of any names (0 to 130 components of any values),
// each arriving with a value of any type, through SnmpExtensionQueryEx over
// a block of readings from the input, with allocations failing now and then.
// Every answer is checked against the model of the agent's contract.
#include "sensors/sensor_snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/agent_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  ResetAgent();
  AgentModel model;
  std::vector<BYTE> bytes = input.ConsumeBytes<BYTE>(TestBlockSize);
  bytes.resize(TestBlockSize, 0);
  SetWord(&bytes, 0, 1);
  SetDword(&bytes, 4, TestBlockSize);
  PublishedBlock published(SensorMappingName, bytes);
  model.published = published.ok();
  model.block = bytes;
  while (input.remaining_bytes() > 0) {
    UINT type = input.ConsumeBool() ? SNMP_PDU_GET : SNMP_PDU_GETNEXT;
    std::vector<Ids> names;
    std::vector<ModelRow> rows = ModelRows(bytes);
    for (size_t count = input.ConsumeIntegralInRange<size_t>(0, 8); count > 0; --count)
      names.push_back(FuzzedName(&input, rows, 130));
    long snmpUtil =
        input.ConsumeIntegralInRange(0, 5) == 0 ? input.ConsumeIntegralInRange<long>(0, 20) : -1;
    long heap =
        input.ConsumeIntegralInRange(0, 9) == 0 ? input.ConsumeIntegralInRange<long>(0, 30) : -1;
    AskAndCheck(&input, &model, type, names, snmpUtil, heap);
  }
  // Everything the agent still holds goes, so that the leak check sees what
  // this input left behind.
  ResetAgent();
  return 0;
}

// Fuzzer: what the monitor publishes, and when, against a run of requests.
// The input becomes a sequence of events: an object of any bytes and size
// published under either name, parts of it rewritten, the block gone, time
// passing, and requests of every type with allocations failing now and then.
// Every answer is checked against the model of the agent's contract.
#include <memory>

#include "platform/posix/standin_hooks_posix.h"
#include "sensors/sensor_snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/agent_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  ResetAgent();
  AgentModel model;
  std::unique_ptr<PublishedBlock> published;
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        published.reset();
        bool global = input.ConsumeBool();
        size_t objectSize =
            input.ConsumeBool() ? TestBlockSize : input.ConsumeIntegralInRange<size_t>(1, 600);
        std::vector<BYTE> bytes = input.ConsumeBytes<BYTE>(objectSize);
        bytes.resize(objectSize, 0);
        // Mostly a header the agent accepts, so that the rest gets read.
        if (objectSize >= 8 && input.ConsumeBool()) {
          SetWord(&bytes, 0, 1);
          SetDword(&bytes, 4, TestBlockSize);
        }
        published = std::make_unique<PublishedBlock>(
            global ? SensorGlobalMappingName : SensorMappingName, bytes);
        model.published = published->ok();
        model.block = bytes;
        break;
      }
      case 1:
        published.reset();
        model.published = false;
        break;
      case 2:
        DralvoStandInAdvanceTickCount(input.ConsumeIntegralInRange<unsigned>(0, 2000));
        break;
      case 3:
        if (published && !model.block.empty()) {
          size_t offset = input.ConsumeIntegralInRange<size_t>(0, model.block.size() - 1);
          std::vector<BYTE> bytes = input.ConsumeBytes<BYTE>(model.block.size() - offset);
          std::copy(bytes.begin(), bytes.end(), model.block.begin() + offset);
          published->Write(model.block);
        }
        break;
      default: {
        const UINT types[] = {SNMP_PDU_GET,     SNMP_PDU_GETNEXT, SNMP_PDU_GET,
                              SNMP_PDU_GETNEXT, SNMP_PDU_SET,     SNMP_EXTENSION_SET_TEST};
        UINT type = input.ConsumeIntegralInRange(0, 9) == 0 ? input.ConsumeIntegral<UINT>()
                                                            : input.PickValueInArray(types);
        std::vector<Ids> names;
        std::vector<ModelRow> rows = model.Rows();
        for (size_t count = input.ConsumeIntegralInRange<size_t>(0, 8); count > 0; --count)
          names.push_back(FuzzedName(&input, rows, 12));
        long snmpUtil = input.ConsumeIntegralInRange(0, 7) == 0
                            ? input.ConsumeIntegralInRange<long>(0, 20)
                            : -1;
        long heap = input.ConsumeIntegralInRange(0, 7) == 0
                        ? input.ConsumeIntegralInRange<long>(0, 30)
                        : -1;
        AskAndCheck(&input, &model, type, names, snmpUtil, heap);
      }
    }
  }
  // Everything the agent still holds goes, so that the leak check sees what
  // this input left behind.
  ResetAgent();
  return 0;
}

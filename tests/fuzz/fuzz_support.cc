/*
 * Builds request names and binding values from fuzzer input, sends them to the agent in one call
 * and compares the outcome with a model. Names mostly start from a known row or the region, so
 * that requests get past the agent's name matching. AskAndCheck records the bindings before the
 * call, limits allocations only while the call runs, and aborts on the first disagreement.
 */
#include "tests/fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/posix/standin_hooks_posix.h"

Ids FuzzedName(FuzzedDataProvider *input, const std::vector<ModelRow> &rows, size_t longest) {
  Ids name;
  switch (input->ConsumeIntegralInRange(0, 3)) {
    case 0:  // a row, perhaps cut short or carried on
      if (!rows.empty()) {
        name = rows[input->ConsumeIntegralInRange<size_t>(0, rows.size() - 1)].name;
        name.resize(name.size() - input->ConsumeIntegralInRange<size_t>(0, 3));
        break;
      }
      // With no rows to start from, the name starts at the bare region instead.
      [[fallthrough]];
    case 1:  // within the region
      name = AgentIds({});
      break;
    case 2:  // a part of the region
      name = AgentIds({});
      name.resize(input->ConsumeIntegralInRange<size_t>(0, 7));
      break;
    default:
      break;
  }
  size_t extra = input->ConsumeIntegralInRange<size_t>(0, longest);
  // Used-up input yields only zeros, so the loop stops there rather than padding the name with
  // them.
  for (size_t i = 0; i < extra && name.size() < longest && input->remaining_bytes() > 0; ++i)
    name.push_back(input->ConsumeBool() ? input->ConsumeIntegralInRange<UINT>(0, 40)
                                        : input->ConsumeIntegral<UINT>());
  return name;
}

void FuzzedValue(FuzzedDataProvider *input, AsnAny *value) {
  const BYTE types[] = {ASN_NULL,      ASN_INTEGER,   ASN_OCTETSTRING, ASN_BITS,
                        ASN_SEQUENCE,  ASN_IPADDRESS, ASN_OPAQUE,      ASN_OBJECTIDENTIFIER,
                        ASN_COUNTER32, ASN_GAUGE32,   ASN_TIMETICKS,   ASN_COUNTER64,
                        ASN_UNSIGNED32};
  memset(value, 0, sizeof *value);
  value->asnType = input->PickValueInArray(types);
  switch (value->asnType) {
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE: {
      std::string bytes = input->ConsumeRandomLengthString(16);
      // The extra byte holds the terminator and keeps the request above zero: an empty string
      // allocates 1 byte but reports length 0.
      value->asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(bytes.size() + 1));
      memcpy(value->asnValue.string.stream, bytes.c_str(), bytes.size() + 1);
      value->asnValue.string.length = static_cast<UINT>(bytes.size());
      value->asnValue.string.dynamic = TRUE;
      break;
    }
    case ASN_OBJECTIDENTIFIER: {
      UINT length = input->ConsumeIntegralInRange<UINT>(1, 8);
      value->asnValue.object.ids = static_cast<UINT *>(SnmpUtilMemAlloc(length * sizeof(UINT)));
      for (UINT i = 0; i < length; ++i)
        value->asnValue.object.ids[i] = input->ConsumeIntegral<UINT>();
      value->asnValue.object.idLength = length;
      break;
    }
    case ASN_COUNTER64:
      value->asnValue.counter64.QuadPart = input->ConsumeIntegral<uint64_t>();
      break;
    // ASN_NULL lands here too, so a null value can carry a leftover number.
    default:
      value->asnValue.number = input->ConsumeIntegral<int32_t>();
  }
}

void AskAndCheck(FuzzedDataProvider *input, AgentModel *model, UINT type,
                 const std::vector<Ids> &names, long snmpUtilAllocations, long heapAllocations) {
  ModelExchange exchange;
  exchange.type = type;
  exchange.names = names;
  BindingList bindings(names);
  for (size_t i = 0; i < names.size(); ++i) {
    FuzzedValue(input, &bindings[i].value);
    // Described now, because the call works on these same bindings and may overwrite them.
    exchange.before.push_back(DescribeValue(bindings[i].value));
  }
  exchange.status = -1;
  exchange.index = exchange.indexBefore = 77;
  // Zero counts as a limit too: it fails the very first allocation.
  exchange.memoryMayRunOut = snmpUtilAllocations >= 0 || heapAllocations >= 0;
  exchange.start = GetTickCount64();
  // Set only after the values are built, since FuzzedValue writes to its memory without checking
  // for null.
  DralvoStandInFailAllocationsAfter(snmpUtilAllocations);
  DralvoStandInFailHeapAllocationsAfter(heapAllocations);
  exchange.result =
      SnmpExtensionQueryEx(type, 0, bindings.get(), nullptr, &exchange.status, &exchange.index);
  // Lifted before the check, so that later allocations, such as the next request's values, do not
  // fail.
  DralvoStandInFailAllocationsAfter(-1);
  DralvoStandInFailHeapAllocationsAfter(-1);
  exchange.end = GetTickCount64();
  exchange.after = bindings.get();
  std::string problems = model->Check(exchange).problems;
  if (!problems.empty()) {
    std::string asked;
    for (const Ids &name : names) asked += " " + DescribeIds(name);
    fprintf(stderr, "the agent and its model disagree on a request of type 0x%X,%s: %s\n", type,
            asked.c_str(), problems.c_str());
    // The fuzzer treats an abort as a crash and saves the input that led to it.
    abort();
  }
}

// What the two fuzzers share: reading requests out of the input, and
// handing one to the agent with the model watching.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "tests/support/agent_model.h"

// A name near the agent's rows, or anywhere, of 0 to `longest` components.
Ids FuzzedName(FuzzedDataProvider *input, const std::vector<ModelRow> &rows, size_t longest);

// Leaves a value of any type in a binding, the way a host may hand one over,
// with its memory from SnmpUtilMemAlloc where it has any.
void FuzzedValue(FuzzedDataProvider *input, AsnAny *value);

// Sends one request of these names through SnmpExtensionQueryEx, letting the
// SnmpUtil functions and the process heap fail after the given numbers of
// allocations (negative: never), and checks the answer against the model.
// Ends the process with the differences if there are any.
void AskAndCheck(FuzzedDataProvider *input, AgentModel *model, UINT type,
                 const std::vector<Ids> &names, long snmpUtilAllocations, long heapAllocations);

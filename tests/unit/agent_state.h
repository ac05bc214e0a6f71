// Direct access to the agent's process-wide state, for tests that link the
// agent's code into themselves.
#pragma once

#include "tests/support/test_support.h"

// Puts every piece of the agent's process-wide state back as it is at load.
void ResetAgent();

// A request through the exported entry point.
struct QueryResult {
  BOOL result;
  AsnInteger32 errorStatus;
  AsnInteger32 errorIndex;
};
QueryResult Query(UINT requestType, BindingList *bindings, AsnInteger32 initialIndex = -7);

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

// The names of a walk through the entry point, from the region's start to
// the hand-off to the next region; a failed step ends it with {status}.
std::vector<Ids> Walk();

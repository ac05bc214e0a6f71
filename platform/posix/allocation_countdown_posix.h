// Allocation failures on demand, so that tests can reach the agent's
// out-of-memory paths. The stand-in's SnmpUtil memory and its process heap
// each keep a countdown of their own, set through the test hooks.
#pragma once

struct AllocationCountdown {
  long remaining = -1;  // allocations that are still to succeed; negative: all of them
  long refused = 0;     // allocations refused since the countdown was last set
};

// Sets the countdown anew; gives back how many allocations it refused since
// it was last set.
inline long SetAllocationCountdown(AllocationCountdown *countdown, long count) {
  long refused = countdown->refused;
  countdown->remaining = count;
  countdown->refused = 0;
  return refused;
}

// Counts an allocation down; false once allocations are to fail.
inline bool AllocationAllowed(AllocationCountdown *countdown) {
  if (countdown->remaining == 0) {
    ++countdown->refused;
    return false;
  }
  if (countdown->remaining > 0) --countdown->remaining;
  return true;
}

// Test-only controls of the POSIX stand-in; nothing in the agent uses them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Lets the next `count` SnmpUtil allocations succeed and fails every one after
// them; a negative count turns failures off again. Gives back how many
// allocations were failed since the previous call.
long DralvoStandInFailAllocationsAfter(long count);

// The same for the process heap's allocations (HeapAlloc, HeapReAlloc).
long DralvoStandInFailHeapAllocationsAfter(long count);

// Moves GetTickCount64 forward by this many milliseconds, at once.
void DralvoStandInAdvanceTickCount(unsigned long long milliseconds);

#ifdef __cplusplus
}
#endif

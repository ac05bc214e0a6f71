/*
 * Takes the working set from the process counters and adds up the busy entries of the process's
 * heaps, leaving residentKilobytes at -1 if the counters fail.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "tests/support/memory_use.h"

MemoryUse CurrentMemoryUse() {
  MemoryUse use = {-1, 0};
  PROCESS_MEMORY_COUNTERS counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    use.residentKilobytes = static_cast<long long>(counters.WorkingSetSize / 1024);
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    // A null lpData starts the walk at the heap's first entry.
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) use.heapBytes += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return use;
}

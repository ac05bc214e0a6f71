// What the process uses of memory, for watching a long run stay flat.
#pragma once

struct MemoryUse {
  long long residentKilobytes;  // resident set (the working set on Windows)
  long long heapBytes;          // in use in the C library's heap (all heaps on Windows)
};

MemoryUse CurrentMemoryUse();

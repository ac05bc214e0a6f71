// The process heap over malloc: one heap, whose handle is a fixed token.
#include <stdlib.h>
#include <string.h>

#include "standin_hooks_posix.h"
#include "win32_posix.h"

namespace {

int processHeap;  // its address is the heap's handle

// Allocation failures on demand, so that tests can reach the agent's
// out-of-memory paths. Negative means "never fail".
long allocationsBeforeFailure = -1;

bool AllocationAllowed() {
  if (allocationsBeforeFailure == 0) return false;
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  return true;
}

bool IsProcessHeap(HANDLE heap) { return heap == &processHeap; }

}  // namespace

extern "C" {

void DralvoStandInFailHeapAllocationsAfter(long count) { allocationsBeforeFailure = count; }

HANDLE WINAPI GetProcessHeap(void) { return &processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!IsProcessHeap(heap) || !AllocationAllowed()) return nullptr;
  size_t size = bytes == 0 ? 1 : bytes;
  return (flags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, size) : malloc(size);
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD, LPVOID memory, SIZE_T bytes) {
  // On failure the block stays as it was, as on Windows.
  if (!IsProcessHeap(heap) || memory == nullptr || !AllocationAllowed()) return nullptr;
  return realloc(memory, bytes == 0 ? 1 : bytes);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (!IsProcessHeap(heap)) return FALSE;
  free(memory);
  return TRUE;
}

}  // extern "C"

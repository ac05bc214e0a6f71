// The process heap over malloc: one heap, whose handle is a fixed token.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "allocation_countdown_posix.h"
#include "standin_hooks_posix.h"
#include "win32_posix.h"

namespace {

int processHeap;  // its address is the heap's handle

AllocationCountdown countdown;

bool IsProcessHeap(HANDLE heap) { return heap == &processHeap; }

}  // namespace

extern "C" {

long DralvoStandInFailHeapAllocationsAfter(long count) {
  return SetAllocationCountdown(&countdown, count);
}

HANDLE WINAPI GetProcessHeap(void) { return &processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!IsProcessHeap(heap) || !AllocationAllowed(&countdown)) return nullptr;
  size_t size = bytes == 0 ? 1 : bytes;
  return (flags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, size) : malloc(size);
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD, LPVOID memory, SIZE_T bytes) {
  // On failure the block stays as it was, as on Windows.
  if (!IsProcessHeap(heap) || memory == nullptr || !AllocationAllowed(&countdown)) return nullptr;
  return realloc(memory, bytes == 0 ? 1 : bytes);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (!IsProcessHeap(heap)) return FALSE;
  free(memory);
  return TRUE;
}

BOOL WINAPI HeapValidate(HANDLE heap, DWORD, LPCVOID memory) {
  return IsProcessHeap(heap) && memory != nullptr;
}

SIZE_T WINAPI HeapSize(HANDLE heap, DWORD, LPCVOID memory) {
  if (!IsProcessHeap(heap) || memory == nullptr) return static_cast<SIZE_T>(-1);
  return malloc_usable_size(const_cast<void *>(memory));
}

}  // extern "C"

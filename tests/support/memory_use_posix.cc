/*
 * Takes heap use from mallinfo2 and the resident size from the VmRSS line of /proc/self/status;
 * residentKilobytes stays -1 if that cannot be read.
 */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/memory_use.h"

MemoryUse CurrentMemoryUse() {
  MemoryUse use = {-1, static_cast<long long>(mallinfo2().uordblks)};
  FILE *status = fopen("/proc/self/status", "r");
  if (status == nullptr) return use;
  char line[256];
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, "VmRSS:", 6) == 0) use.residentKilobytes = atoll(line + 6);
  fclose(status);
  return use;
}

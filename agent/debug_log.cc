#include "agent/debug_log.h"

#include <stdarg.h>

BYTE debugEnabled = 0;
char debugFilePath[MAX_PATH] = "";

void DebugLog(const char *format, ...) {
  if (!debugEnabled) return;

  // The file is held for one message only, so that it can be read, moved or
  // deleted while the service runs.
  FILE *file = nullptr;
  if (fopen_s(&file, debugFilePath, "a") != 0 || file == nullptr) return;

  // A message too long for the buffer is cut rather than handed to the CRT's
  // invalid-parameter handler, which would end the whole service.
  char buffer[8192];
  va_list args;
  va_start(args, format);
  _vsnprintf_s(buffer, sizeof buffer, _TRUNCATE, format, args);
  va_end(args);

  fprintf(file, "%s", buffer);
  fclose(file);
}

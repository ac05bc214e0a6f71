// The logs of the sensor service and of its relay: one dated line for each
// thing done, in a file that starts anew when it has grown past a MiB.
#pragma once

#include <stdio.h>
#include <windows.h>

#include <string>

inline FILE *OpenLogFile(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool large = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
               (data.nFileSizeHigh != 0 || data.nFileSizeLow > (1u << 20));
  return fopen(path.c_str(), large ? "w" : "a");
}

inline void WriteLogLine(FILE *file, const char *program, const std::string &line) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  fprintf(file, "%04u-%02u-%02u %02u:%02u:%02u %s: %s\n", now.wYear, now.wMonth, now.wDay,
          now.wHour, now.wMinute, now.wSecond, program, line.c_str());
  fflush(file);
}

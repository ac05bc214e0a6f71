// The CRT's bounded functions, as documented: a bad argument or a result that
// does not fit calls the invalid-parameter handler, whose default ends the
// process; _TRUNCATE asks for a cut instead.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "win32_posix.h"

namespace {

[[noreturn]] void InvalidParameter(const char *function) {
  fprintf(stderr, "%s: invalid parameter, ending the process\n", function);
  abort();
}

}  // namespace

extern "C" {

errno_t fopen_s(FILE **file, const char *fileName, const char *mode) {
  if (file == nullptr || fileName == nullptr || mode == nullptr) InvalidParameter("fopen_s");
  *file = nullptr;
  // "t" (text mode) is the default on Windows and means nothing here; ","
  // starts Windows-only options.
  std::string posixMode;
  for (const char *c = mode; *c != '\0' && *c != ','; ++c)
    if (*c != 't') posixMode += *c;
  bool update = posixMode.find('+') != std::string::npos;
  int flags;
  switch (posixMode.empty() ? '\0' : posixMode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      InvalidParameter("fopen_s");
  }
  // The open never waits: a FIFO without a reader, say, fails at once
  // instead of holding up the caller. Nor does it follow a link at the name:
  // a link planted where a file is written (the debug log, in a service
  // that may run as root) would send its lines into any file it names.
  int fd = open(fileName, flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  *file = fdopen(fd, posixMode.c_str());
  if (*file == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  return 0;
}

int _vsnprintf_s(char *buffer, size_t sizeOfBuffer, size_t count, const char *format,
                 va_list args) {
  if (buffer == nullptr || sizeOfBuffer == 0 || format == nullptr) InvalidParameter("_vsnprintf_s");
  bool truncate = count == _TRUNCATE;
  size_t limit = truncate || count >= sizeOfBuffer ? sizeOfBuffer - 1 : count;
  int length = vsnprintf(buffer, limit + 1, format, args);
  if (length < 0) {
    buffer[0] = '\0';
    return -1;
  }
  if (static_cast<size_t>(length) <= limit) return length;
  if (truncate || count < sizeOfBuffer) return -1;  // cut at the limit
  buffer[0] = '\0';
  InvalidParameter("_vsnprintf_s");
}

int sprintf_s(char *buffer, size_t sizeOfBuffer, const char *format, ...) {
  if (buffer == nullptr || sizeOfBuffer == 0 || format == nullptr) InvalidParameter("sprintf_s");
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeOfBuffer, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= sizeOfBuffer) {
    buffer[0] = '\0';
    InvalidParameter("sprintf_s");
  }
  return length;
}

errno_t strcpy_s(char *destination, size_t sizeOfDestination, const char *source) {
  if (destination == nullptr || sizeOfDestination == 0) InvalidParameter("strcpy_s");
  if (source == nullptr) {
    destination[0] = '\0';
    InvalidParameter("strcpy_s");
  }
  size_t length = strlen(source);
  if (length >= sizeOfDestination) {
    destination[0] = '\0';
    InvalidParameter("strcpy_s");
  }
  memcpy(destination, source, length + 1);
  return 0;
}

}  // extern "C"

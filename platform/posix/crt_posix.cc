// The CRT's bounded functions, as documented: a bad argument or a result that
// does not fit calls the invalid-parameter handler, whose default ends the
// process; _TRUNCATE asks for a cut instead.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "win32_posix.h"

namespace {

[[noreturn]] void InvalidParameter(const char *function) {
  fprintf(stderr, "%s: invalid parameter, ending the process\n", function);
  abort();
}

// The folder that holds the file `path` names, reached through no link:
// each folder on the way is opened on its own, from the one before it, and
// a link among them refuses the open (ENOTDIR). The file's own name is left
// in `name`.
int OpenFolderOf(const std::string &path, std::string *name) {
  int folder = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t at = 0;
  for (size_t slash; folder >= 0 && (slash = path.find('/', at)) != std::string::npos;
       at = slash + 1) {
    std::string step = path.substr(at, slash - at);
    if (step.empty()) continue;
    int next = openat(folder, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    close(folder);
    errno = error;
    folder = next;
  }
  *name = path.substr(at);
  return folder;
}

// Opens the file at `path` with `flags`, through no link anywhere on its
// path and without waiting (a FIFO without a reader, say, fails at once).
// A file it creates is its owner's alone, whatever the umask.
int OpenWithoutLinks(const char *path, int flags) {
  std::string name;
  int folder = OpenFolderOf(path, &name);
  if (folder < 0) return -1;
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  int fd = -1;
  // A few rounds at most: the file may come or go between two tries.
  for (int round = 0; fd < 0 && round < 4; ++round) {
    if ((flags & O_CREAT) != 0) {
      fd = openat(folder, name.c_str(), flags | O_EXCL, 0600);
      if (fd >= 0 && fchmod(fd, 0600) != 0) {
        int error = errno;
        close(fd);
        fd = -1;
        errno = error;
        break;
      }
      if (fd >= 0 || errno != EEXIST) break;
    }
    fd = openat(folder, name.c_str(), flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT || (flags & O_CREAT) == 0) break;
  }
  int error = errno;
  close(folder);
  errno = error;
  return fd;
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
  // The open never waits, and follows no link on the file's path: a link
  // planted where a file is written (the debug log, in a service that may
  // run as root), or in a folder on its way, would send its lines into any
  // file it names. What it creates only its owner may read or write.
  int fd = OpenWithoutLinks(fileName, flags);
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

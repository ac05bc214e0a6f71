// Named file mappings over POSIX shared memory, the files of /dev/shm (or of
// the folder that $DRALVO_SHARED_MEMORY_DIR names).
//
// A mapping name becomes a file name there: the session name "X" (also
// written "Local\X") is /dev/shm/X, the machine-wide "Global\X" is
// /dev/shm/Global\X, so the two namespaces never meet.
//
// A mapping lives as long as its creator, as on Windows, however the
// creator ends: it holds a lock on the object (an open file description
// lock, which the kernel drops when the last descriptor goes, SIGKILL
// included) for as long as its handle is open. An object that nobody holds
// is what a creator left behind: opening it fails as for a name that does
// not exist, and the next creator replaces it. A new object is made
// unnamed, locked and sized first and named only then, so no one ever finds
// a named object that is not yet held. Closing the creator's handle removes
// the name, as the last handle's close does on Windows for the usual
// one-publisher case.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "win32_posix.h"

namespace {

constexpr DWORD MappingMagic = 0x4D415050;  // "MAPP"
constexpr uint64_t AllocationGranularity = 65536;

struct MappingHandle {
  DWORD magic;
  int fd;
  bool writable;
  bool owner;  // the creator's handle, which holds the object's lock
  std::string path;
};

struct View {
  void *base;
  size_t length;
};

std::mutex viewsLock;
std::vector<View> views;

thread_local DWORD lastError = ERROR_SUCCESS;

// The folder of the mapping files: /dev/shm, or $DRALVO_SHARED_MEMORY_DIR,
// which lets tests that run side by side keep their mappings apart.
std::string SharedMemoryFolder() {
  const char *folder = getenv("DRALVO_SHARED_MEMORY_DIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/dev/shm";
}

// The file of a mapping name, or false for a name that names none.
bool PathFor(LPCSTR name, std::string *path) {
  if (name == nullptr) return false;
  std::string object(name);
  const std::string local = "Local\\";
  const std::string global = "Global\\";
  std::string prefix;
  if (object.compare(0, local.size(), local) == 0) {
    object.erase(0, local.size());
  } else if (object.compare(0, global.size(), global) == 0) {
    object.erase(0, global.size());
    prefix = global;
  }
  if (object.empty() || object.size() > 200 || object == "." || object == ".." ||
      object.find_first_of("\\/") != std::string::npos)
    return false;
  *path = SharedMemoryFolder() + "/" + prefix + object;
  return true;
}

// Whether some open file description holds a lock on the object: then its
// creator is alive. Asks without taking a lock, so readers never get in each
// other's way.
bool IsHeld(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool Hold(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool SameFile(int fd, const std::string &path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes a left-behind object from its name. The exclusive lock keeps any
// other remover off it, and the name is removed only while it still names
// this very object.
void RemoveLeftover(int fd, const std::string &path) {
  if (Hold(fd, F_WRLCK) && SameFile(fd, path)) unlink(path.c_str());
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
    case EINVAL:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

MappingHandle *AsMapping(HANDLE handle) {
  auto *mapping = static_cast<MappingHandle *>(handle);
  if (mapping == nullptr || handle == INVALID_HANDLE_VALUE || mapping->magic != MappingMagic)
    return nullptr;
  return mapping;
}

HANDLE NewHandle(int fd, bool writable, bool owner, const std::string &path) {
  auto *mapping = new (std::nothrow) MappingHandle{MappingMagic, fd, writable, owner, path};
  if (mapping == nullptr) {
    if (owner && SameFile(fd, path)) unlink(path.c_str());
    close(fd);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
  }
  return mapping;
}

// A new object, locked and sized before it gets its name; ERROR_ALREADY_EXISTS
// when the name is taken.
DWORD CreateObject(const std::string &path, uint64_t size, int *result) {
  int fd = open(SharedMemoryFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  // World-readable, so that an agent running under another account can read
  // what a publisher shares; only the creator can write.
  if (fchmod(fd, 0644) != 0 || !Hold(fd, F_RDLCK) || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    DWORD error = ErrorFromErrno(errno);
    close(fd);
    return error;
  }
  std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    DWORD error = errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno);
    close(fd);
    return error;
  }
  *result = fd;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }
void WINAPI SetLastError(DWORD error) { lastError = error; }

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  std::string path;
  // Only mappings backed by the paging file, with a name, are provided.
  if (file != INVALID_HANDLE_VALUE || size == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (!PathFor(name, &path)) {
    lastError = ERROR_INVALID_NAME;
    return nullptr;
  }
  // A few rounds at most: each one that fails has found a name taken by a
  // creator that was gone, or one that went while we looked.
  for (int round = 0; round < 8; ++round) {
    int fd = -1;
    DWORD created = CreateObject(path, size, &fd);
    if (created == ERROR_SUCCESS) {
      HANDLE handle = NewHandle(fd, true, true, path);
      if (handle != nullptr) lastError = ERROR_SUCCESS;
      return handle;
    }
    if (created != ERROR_ALREADY_EXISTS) {
      lastError = created;
      return nullptr;
    }
    // The name is taken: a live mapping is opened as it is, and the caller is
    // told so; one whose creator is gone is removed and made anew.
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) {
      lastError = ErrorFromErrno(errno);
      return nullptr;
    }
    if (IsHeld(fd)) {
      HANDLE handle = NewHandle(fd, true, false, path);
      if (handle != nullptr) lastError = ERROR_ALREADY_EXISTS;
      return handle;
    }
    RemoveLeftover(fd, path);
    close(fd);
  }
  lastError = ERROR_ACCESS_DENIED;
  return nullptr;
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
  std::string path;
  if (!PathFor(name, &path)) {
    lastError = ERROR_INVALID_NAME;
    return nullptr;
  }
  bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    lastError = ErrorFromErrno(errno);
    return nullptr;
  }
  // What a creator that is gone left behind does not exist.
  if (!IsHeld(fd)) {
    close(fd);
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return NewHandle(fd, writable, false, path);
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD desiredAccess, DWORD fileOffsetHigh,
                            DWORD fileOffsetLow, SIZE_T numberOfBytesToMap) {
  MappingHandle *mapping = AsMapping(handle);
  if (mapping == nullptr) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(fileOffsetHigh) << 32) | fileOffsetLow;
  if (offset % AllocationGranularity != 0) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  struct stat status;
  if (fstat(mapping->fd, &status) != 0) {
    lastError = ErrorFromErrno(errno);
    return nullptr;
  }
  uint64_t objectSize = static_cast<uint64_t>(status.st_size);
  if (offset > objectSize) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  uint64_t length = numberOfBytesToMap == 0 ? objectSize - offset : numberOfBytesToMap;
  // A view past the end of the object fails here, as on Windows, rather than
  // faulting at the first touch of the missing pages.
  if (length == 0 || length > objectSize - offset) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  void *base = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                    mapping->fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    lastError = ErrorFromErrno(errno);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> hold(viewsLock);
    views.push_back(View{base, static_cast<size_t>(length)});
  } catch (...) {
    munmap(base, length);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
  std::lock_guard<std::mutex> hold(viewsLock);
  for (auto view = views.begin(); view != views.end(); ++view) {
    if (view->base == baseAddress) {
      munmap(view->base, view->length);
      views.erase(view);
      return TRUE;
    }
  }
  lastError = ERROR_INVALID_PARAMETER;
  return FALSE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  MappingHandle *mapping = AsMapping(handle);
  if (mapping == nullptr) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // The name goes before the lock, so no one finds it unheld; and only while
  // it still names this object.
  if (mapping->owner && SameFile(mapping->fd, mapping->path)) unlink(mapping->path.c_str());
  close(mapping->fd);
  mapping->magic = 0;
  delete mapping;
  return TRUE;
}

}  // extern "C"

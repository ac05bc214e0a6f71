// Named file mappings over POSIX shared memory.
//
// A mapping name becomes a shared-memory name by a leading slash: the session
// name "X" (also written "Local\X") is /X, the machine-wide "Global\X" is
// /Global\X, so the two namespaces never meet. The object lives while its
// creator holds it: closing the handle that CreateFileMappingA returned
// removes the name, as the last handle's close does on Windows for the usual
// one-publisher case.
#include <errno.h>
#include <fcntl.h>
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
  bool owner;
  std::string shmName;
};

struct View {
  void *base;
  size_t length;
};

std::mutex viewsLock;
std::vector<View> views;

thread_local DWORD lastError = ERROR_SUCCESS;

bool ShmNameFor(LPCSTR name, std::string *shmName) {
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
  if (object.empty() || object.size() > 200 || object.find_first_of("\\/") != std::string::npos)
    return false;
  *shmName = "/" + prefix + object;
  return true;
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

HANDLE NewHandle(int fd, bool writable, bool owner, const std::string &shmName) {
  auto *mapping = new (std::nothrow) MappingHandle{MappingMagic, fd, writable, owner, shmName};
  if (mapping == nullptr) {
    close(fd);
    if (owner) shm_unlink(shmName.c_str());
    lastError = ERROR_NOT_ENOUGH_MEMORY;
  }
  return mapping;
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }
void WINAPI SetLastError(DWORD error) { lastError = error; }

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  std::string shmName;
  // Only mappings backed by the paging file, with a name, are provided.
  if (file != INVALID_HANDLE_VALUE || size == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (!ShmNameFor(name, &shmName)) {
    lastError = ERROR_INVALID_NAME;
    return nullptr;
  }
  // World-readable, so that an agent running under another account can read
  // what a publisher shares; only the creator can write.
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      lastError = ErrorFromErrno(errno);
      close(fd);
      shm_unlink(shmName.c_str());
      return nullptr;
    }
    HANDLE handle = NewHandle(fd, true, true, shmName);
    if (handle != nullptr) lastError = ERROR_SUCCESS;
    return handle;
  }
  if (errno != EEXIST) {
    lastError = ErrorFromErrno(errno);
    return nullptr;
  }
  // An existing object is opened as it is, and the caller is told so.
  fd = shm_open(shmName.c_str(), O_RDWR, 0);
  if (fd < 0) {
    lastError = ErrorFromErrno(errno);
    return nullptr;
  }
  HANDLE handle = NewHandle(fd, true, false, shmName);
  if (handle != nullptr) lastError = ERROR_ALREADY_EXISTS;
  return handle;
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
  std::string shmName;
  if (!ShmNameFor(name, &shmName)) {
    lastError = ERROR_INVALID_NAME;
    return nullptr;
  }
  bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  int fd = shm_open(shmName.c_str(), writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) {
    lastError = ErrorFromErrno(errno);
    return nullptr;
  }
  return NewHandle(fd, writable, false, shmName);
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
  close(mapping->fd);
  if (mapping->owner) shm_unlink(mapping->shmName.c_str());
  mapping->magic = 0;
  delete mapping;
  return TRUE;
}

}  // extern "C"

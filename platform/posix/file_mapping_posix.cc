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
//
// On Windows an ordinary user cannot make an object under the names a
// service opens; here anyone can put a file in /dev/shm. So a mapping is
// only what a trusted creator made: a regular file owned by root or by this
// process's own user, which no one else may write. Anything else at a name
// (another user's file, a FIFO, a link, a folder, a device) opens as no
// mapping at all, and opening one never waits and never follows a link. A
// creator that finds another user's file at its name removes it where it
// may (root may, in /dev/shm); where it may not, it publishes beside it, as
// the name followed by "\beside\" and a random number, where that name's
// readers look whenever another user's file holds the name itself.
//
// And since a file can shrink while a Windows section cannot, a view never
// faults: a SIGBUS in one of this process's views puts zeros over the pages
// that went (the block then reads as no block), and any other SIGBUS goes
// on to the handler that was there before. The handler is in place only
// while a view is mapped, so that a handler installed later, which may hand
// SIGBUS on to ours, is installed over the one before ours instead; one
// installed over ours while a view was mapped keeps ours, and the module
// that holds it, loaded for the rest of the process, since it may call it
// at any time.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "failure_posix.h"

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

// The views this process has mapped, where the fault handler can look them
// up without a lock. A slot's base is 0 when it is free, Busy while it is
// being filled or emptied, and the view's address while it holds one.
constexpr uintptr_t Busy = 1;
constexpr size_t MaxViews = 1024;
struct ViewSlot {
  std::atomic<uintptr_t> base;
  std::atomic<size_t> length;  // in whole pages
  std::atomic<int> protection;
};
ViewSlot viewSlots[MaxViews];

size_t pageSize = 4096;
std::mutex busHandlerLock;
// Under the lock: the views mapped, whether the handler is in place, and
// whether it stays, since another was installed over it.
size_t mappedViews = 0;
bool busHandlerInstalled = false;
bool busHandlerStays = false;
struct sigaction previousBusHandler;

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
    case ELOOP:
    case EISDIR:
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

// Whether a file at a name is another user's, as far as this process goes:
// owned by neither root nor this process's user, or a regular file that
// others may write.
bool IsForeign(const struct stat &status) {
  if (status.st_uid != 0 && status.st_uid != geteuid()) return true;
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

enum class Found {
  Nothing,   // no file at the name
  Mapping,   // a trusted creator's object, held: its creator is alive
  Leftover,  // a trusted creator's object that no one holds any more
  Other,     // what root or this user put there that is no object: a FIFO, a link...
  Foreign,   // anything of another user's, or that others may write
};

// What is at a mapping's file. The open never waits (a FIFO would wait for
// a writer) and never follows a link; what does not open is judged by its
// owner. A Mapping or a Leftover comes with its descriptor, Other with the
// error it fails with.
Found Examine(const std::string &path, bool writable, int *fd, DWORD *error) {
  *error = ERROR_FILE_NOT_FOUND;
  *fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat status;
  if (*fd < 0) {
    int openError = errno;
    if (openError == ENOENT) return Found::Nothing;
    if (lstat(path.c_str(), &status) == 0 && IsForeign(status)) return Found::Foreign;
    *error = ErrorFromErrno(openError);
    return Found::Other;
  }
  Found found = Found::Other;
  if (fstat(*fd, &status) == 0) {
    if (IsForeign(status))
      found = Found::Foreign;
    else if (S_ISREG(status.st_mode))
      return IsHeld(*fd) ? Found::Mapping : Found::Leftover;
  }
  close(*fd);
  *fd = -1;
  return found;
}

constexpr char BesideMark[] = "\\beside\\";
constexpr size_t BesideDigits = 16;

bool IsBesideName(const char *entry, const std::string &prefix) {
  if (strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
  const char *digits = entry + prefix.size();
  return strlen(digits) == BesideDigits && strspn(digits, "0123456789abcdef") == BesideDigits;
}

// A trusted creator's live object beside another user's file at `path`,
// with its descriptor and its own path; Nothing if there is none. A creator
// clears away the leftovers it meets there.
Found FindBeside(const std::string &path, bool writable, bool clearLeftovers, int *fd,
                 std::string *besidePath) {
  size_t slash = path.rfind('/');
  std::string folder = path.substr(0, slash);
  std::string prefix = path.substr(slash + 1) + BesideMark;
  DIR *entries = opendir(folder.c_str());
  if (entries == nullptr) return Found::Nothing;
  Found found = Found::Nothing;
  while (found == Found::Nothing) {
    struct dirent *entry = readdir(entries);
    if (entry == nullptr) break;
    if (!IsBesideName(entry->d_name, prefix)) continue;
    std::string candidate = folder + "/" + entry->d_name;
    DWORD error;
    Found at = Examine(candidate, writable, fd, &error);
    if (at == Found::Mapping) {
      found = at;
      *besidePath = candidate;
    } else if (at == Found::Leftover) {
      if (clearLeftovers) RemoveLeftover(*fd, candidate);
      close(*fd);
    }
  }
  closedir(entries);
  return found;
}

// Removes another user's file from a name, where this process may (root
// may, in a folder like /dev/shm that anyone can write but only owners and
// root remove from); false where it may not.
bool RemoveForeign(const std::string &path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (!IsForeign(status)) return false;
  return (S_ISDIR(status.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) == 0;
}

// A SIGBUS that is not about one of our views, handed on as if we had never
// been there: to the handler before ours, or else to the default action.
void PassOnBusError(int signal, siginfo_t *info, void *context) {
  if ((previousBusHandler.sa_flags & SA_SIGINFO) != 0) {
    previousBusHandler.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusHandler.sa_handler != SIG_DFL && previousBusHandler.sa_handler != SIG_IGN) {
    previousBusHandler.sa_handler(signal);
    return;
  }
  // An ignored SIGBUS that some process sent stays ignored; a fault cannot be.
  if (previousBusHandler.sa_handler == SIG_IGN && info->si_code <= 0) return;
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &defaults, nullptr);
  raise(SIGBUS);  // delivered as the handler returns: the default action
}

// Touching a page of a view whose object has shrunk past it: zeros go over
// the view from that page on, and the access that faulted is made again.
void OnBusError(int signal, siginfo_t *info, void *context) {
  int savedErrno = errno;
  uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (ViewSlot &slot : viewSlots) {
    uintptr_t base = slot.base.load(std::memory_order_acquire);
    if (base <= Busy || address < base) continue;
    size_t length = slot.length.load(std::memory_order_relaxed);
    if (address - base >= length) continue;
    uintptr_t page = address & ~static_cast<uintptr_t>(pageSize - 1);
    void *zeros = mmap(reinterpret_cast<void *>(page), base + length - page,
                       slot.protection.load(std::memory_order_relaxed),
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    errno = savedErrno;
    if (zeros != MAP_FAILED) return;
    break;
  }
  errno = savedErrno;
  PassOnBusError(signal, info, context);
}

bool IsOurs(const struct sigaction &handler) {
  return (handler.sa_flags & SA_SIGINFO) != 0 && handler.sa_sigaction == OnBusError;
}

// In place from the first view on; false if it cannot be put in place.
bool HoldBusHandler() {
  std::lock_guard<std::mutex> hold(busHandlerLock);
  if (!busHandlerInstalled) {
    long size = sysconf(_SC_PAGESIZE);
    if (size > 0) pageSize = static_cast<size_t>(size);
    struct sigaction handler = {};
    handler.sa_sigaction = OnBusError;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&handler.sa_mask);
    if (sigaction(SIGBUS, &handler, &previousBusHandler) != 0) return false;
    busHandlerInstalled = true;
  }
  ++mappedViews;
  return true;
}

// After the last view, SIGBUS goes back to the handler before ours; unless
// another was installed over ours meanwhile: that one may hand SIGBUS on to
// ours at any time, so ours stays in place, and the module that holds it
// stays loaded, for the rest of the process.
void ReleaseBusHandler() {
  std::lock_guard<std::mutex> hold(busHandlerLock);
  if (--mappedViews > 0 || !busHandlerInstalled || busHandlerStays) return;
  struct sigaction current;
  if (sigaction(SIGBUS, &previousBusHandler, &current) != 0) return;
  if (IsOurs(current)) {
    busHandlerInstalled = false;
    return;
  }
  sigaction(SIGBUS, &current, nullptr);
  busHandlerStays = true;
  Dl_info module;
  if (dladdr(reinterpret_cast<void *>(&OnBusError), &module) != 0 && module.dli_fname != nullptr)
    dlopen(module.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Should the module be unloaded while a view is still mapped, SIGBUS goes
// back to the handler before ours, unless someone has replaced ours since.
struct BusHandlerRestorer {
  ~BusHandlerRestorer() {
    std::lock_guard<std::mutex> hold(busHandlerLock);
    struct sigaction current;
    if (busHandlerInstalled && sigaction(SIGBUS, nullptr, &current) == 0 && IsOurs(current))
      sigaction(SIGBUS, &previousBusHandler, nullptr);
    busHandlerInstalled = false;
  }
} busHandlerRestorer;

bool AddView(void *base, size_t length, int protection) {
  for (ViewSlot &slot : viewSlots) {
    uintptr_t expected = 0;
    if (!slot.base.compare_exchange_strong(expected, Busy)) continue;
    slot.length.store(length, std::memory_order_relaxed);
    slot.protection.store(protection, std::memory_order_relaxed);
    slot.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return true;
  }
  return false;
}

// The view's length, after taking it out of the table; 0 if it is none of ours.
size_t RemoveView(const void *base) {
  for (ViewSlot &slot : viewSlots) {
    uintptr_t expected = reinterpret_cast<uintptr_t>(base);
    if (!slot.base.compare_exchange_strong(expected, Busy)) continue;
    size_t length = slot.length.load(std::memory_order_relaxed);
    slot.base.store(0, std::memory_order_release);
    return length;
  }
  return 0;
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
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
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

// A handle to a mapping this process made (`created`), or one that was there.
HANDLE Opened(int fd, bool created, const std::string &path) {
  HANDLE handle = NewHandle(fd, true, created, path);
  if (handle != nullptr) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

// A creator's object beside another user's file at `path`: the live one a
// trusted creator has there already, or a new one under a random number.
HANDLE CreateBeside(const std::string &path, uint64_t size) {
  int fd = -1;
  std::string beside;
  if (FindBeside(path, true, true, &fd, &beside) == Found::Mapping)
    return Opened(fd, false, beside);
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint64_t number = 0;
    if (getrandom(&number, sizeof number, 0) != sizeof number) break;
    char digits[BesideDigits + 1];
    snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
    beside = path + BesideMark + digits;
    DWORD created = CreateObject(beside, size, &fd);
    if (created == ERROR_SUCCESS) return Opened(fd, true, beside);
    if (created != ERROR_ALREADY_EXISTS) return Fail(created);
  }
  return Fail(ERROR_ACCESS_DENIED);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  std::string path;
  // Only mappings backed by the paging file, with a name, are provided.
  if (file != INVALID_HANDLE_VALUE || size == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!PathFor(name, &path)) {
    return Fail(ERROR_INVALID_NAME);
  }
  // A few rounds at most: each one that fails has found a name taken by a
  // creator that was gone, or one that went while we looked.
  bool removedForeign = false;
  for (int round = 0; round < 8; ++round) {
    int fd = -1;
    DWORD created = CreateObject(path, size, &fd);
    if (created == ERROR_SUCCESS) return Opened(fd, true, path);
    if (created != ERROR_ALREADY_EXISTS) return Fail(created);
    // The name is taken: a live mapping is opened as it is, and the caller is
    // told so; one whose creator is gone is removed and made anew.
    DWORD error = ERROR_FILE_NOT_FOUND;
    switch (Examine(path, true, &fd, &error)) {
      case Found::Nothing:
        continue;
      case Found::Mapping:
        return Opened(fd, false, path);
      case Found::Leftover:
        RemoveLeftover(fd, path);
        close(fd);
        continue;
      case Found::Other:
        // Left alone, and counts as a round.
        if (error == ERROR_FILE_NOT_FOUND) continue;
        return Fail(error);
      case Found::Foreign:
        // Another user's file does not keep a creator from publishing: it
        // goes, once, or the mapping is made beside it.
        if (!removedForeign && RemoveForeign(path)) {
          removedForeign = true;
          continue;
        }
        return CreateBeside(path, size);
    }
  }
  return Fail(ERROR_ACCESS_DENIED);
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
  std::string path;
  if (!PathFor(name, &path)) {
    return Fail(ERROR_INVALID_NAME);
  }
  bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  int fd = -1;
  DWORD error = ERROR_FILE_NOT_FOUND;
  Found found = Examine(path, writable, &fd, &error);
  if (found == Found::Foreign) {
    std::string beside;
    found = FindBeside(path, writable, false, &fd, &beside);
  }
  switch (found) {
    case Found::Mapping:
      return NewHandle(fd, writable, false, path);
    case Found::Other:
      return Fail(error);
    case Found::Leftover:
      // What a creator that is gone left behind does not exist.
      close(fd);
      return Fail(ERROR_FILE_NOT_FOUND);
    case Found::Nothing:
    case Found::Foreign:
      break;
  }
  return Fail(ERROR_FILE_NOT_FOUND);
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD desiredAccess, DWORD fileOffsetHigh,
                            DWORD fileOffsetLow, SIZE_T numberOfBytesToMap) {
  MappingHandle *mapping = AsMapping(handle);
  if (mapping == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  uint64_t offset = (static_cast<uint64_t>(fileOffsetHigh) << 32) | fileOffsetLow;
  if (offset % AllocationGranularity != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  struct stat status;
  if (fstat(mapping->fd, &status) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  uint64_t objectSize = static_cast<uint64_t>(status.st_size);
  if (offset > objectSize) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  uint64_t length = numberOfBytesToMap == 0 ? objectSize - offset : numberOfBytesToMap;
  // A view past the end of the object fails here, as on Windows, rather than
  // faulting at the first touch of the missing pages.
  if (length == 0 || length > objectSize - offset) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (!HoldBusHandler()) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  int protection = write ? PROT_READ | PROT_WRITE : PROT_READ;
  void *base =
      mmap(nullptr, length, protection, MAP_SHARED, mapping->fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    DWORD error = ErrorFromErrno(errno);
    ReleaseBusHandler();
    return Fail(error);
  }
  size_t pages = (length + pageSize - 1) / pageSize * pageSize;
  if (!AddView(base, pages, protection)) {
    munmap(base, length);
    ReleaseBusHandler();
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
  size_t length = baseAddress != nullptr ? RemoveView(baseAddress) : 0;
  if (length == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  munmap(const_cast<void *>(baseAddress), length);
  ReleaseBusHandler();
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  MappingHandle *mapping = AsMapping(handle);
  if (mapping == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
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

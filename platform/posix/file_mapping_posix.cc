// Named file mappings over POSIX shared memory: each object is a file in the
// folder of its namespace (object_namespace_posix.h; README.md beside this
// file has the design).
//
// A mapping lives as long as its creator, as on Windows, however the
// creator ends: it holds a write lock on the object (an open file
// description lock, which the kernel drops when the last descriptor goes,
// SIGKILL included) for as long as its handle is open. A write lock needs
// the object open for writing, which only its creator's account may do, so
// no reader can make a dead creator's object look alive. An object without
// it is what a creator left behind: opening it fails as for a name that does
// not exist, and the next creator replaces it. A new object is made
// unnamed, locked and sized first and named only then, so no one ever finds
// a named object that is not yet held; creators of one namespace take turns
// (a lock that only its owner's account may take), so that a leftover is
// removed by one of them only. Closing the creator's handle removes the
// name, as the last handle's close does on Windows for the usual
// one-publisher case. Opening never waits (on a FIFO, say) and never
// follows a link.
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
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "failure_posix.h"
#include "object_namespace_posix.h"

namespace {

constexpr DWORD MappingMagic = 0x4D415050;  // "MAPP"
constexpr uint64_t AllocationGranularity = 65536;

struct MappingHandle {
  DWORD magic;
  int fd;
  bool writable;
  // The creator's handle holds the object's lock, and its namespace's
  // folder, to take the name away again.
  int folder;
  std::string object;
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

bool SameFile(int fd, int folder, const std::string &object) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 &&
         fstatat(folder, object.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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

HANDLE NewHandle(int fd, bool writable, int folder, const std::string &object) {
  auto *mapping = new (std::nothrow) MappingHandle{MappingMagic, fd, writable, folder, object};
  if (mapping == nullptr) {
    if (folder >= 0) {
      if (SameFile(fd, folder, object)) unlinkat(folder, object.c_str(), 0);
      close(folder);
    }
    close(fd);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return mapping;
}

// A new object in the namespace's folder, locked and sized before it gets
// its name; ERROR_ALREADY_EXISTS when the name is taken.
DWORD CreateObject(int folder, const std::string &object, uint64_t size, int *result) {
  int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // World-readable, so that an agent running under another account can read
  // what a publisher shares; only the creator can write.
  if (fchmod(fd, 0644) != 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0 ||
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    DWORD error = ErrorFromErrno(errno);
    close(fd);
    return error;
  }
  std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, unnamed.c_str(), folder, object.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    DWORD error = errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno);
    close(fd);
    return error;
  }
  *result = fd;
  return ERROR_SUCCESS;
}

enum class Found {
  Nothing,   // no file at the name
  Mapping,   // a live object: its creator has it
  Leftover,  // what is not one: a dead creator's object, another account's file
  Other,     // what the namespace's own accounts put there that is no object
};

// What a creator finds at a name of its namespace; a Mapping comes with its
// descriptor.
Found Examine(int folder, const std::string &object, uid_t owner, int *fd) {
  struct stat named, opened;
  if (fstatat(folder, object.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Found::Nothing : Found::Other;
  if (named.st_uid != 0 && named.st_uid != owner) return Found::Leftover;
  if (!S_ISREG(named.st_mode)) return Found::Other;
  *fd = openat(folder, object.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (*fd < 0) return errno == ENOENT ? Found::Nothing : Found::Leftover;
  if (fstat(*fd, &opened) == 0 && IsTrustedObject(opened, owner) && IsLive(*fd))
    return Found::Mapping;
  close(*fd);
  *fd = -1;
  return Found::Leftover;
}

// The creator's handle to a new object at the name, or a handle to the live
// one there, each creator of the namespace in its turn.
HANDLE CreateIn(int folder, uid_t owner, const std::string &object, uint64_t size) {
  int turn = TakeCreatorsTurn(folder, owner);
  if (turn < 0) {
    close(folder);
    return Fail(ERROR_ACCESS_DENIED);
  }
  DWORD error = ERROR_ACCESS_DENIED;
  // A few rounds at most: each one that fails has removed what was there.
  for (int round = 0; round < 4; ++round) {
    int fd = -1;
    switch (Examine(folder, object, owner, &fd)) {
      case Found::Nothing:
        error = CreateObject(folder, object, size, &fd);
        if (error != ERROR_SUCCESS) break;
        close(turn);
        SetLastError(ERROR_SUCCESS);
        return NewHandle(fd, true, folder, object);
      case Found::Mapping:
        close(turn);
        close(folder);
        SetLastError(ERROR_ALREADY_EXISTS);
        return NewHandle(fd, true, -1, object);
      case Found::Leftover:
        if (RemoveEntry(folder, object.c_str())) continue;
        break;
      case Found::Other:
        // A name taken by an object of another kind, as on Windows.
        error = ERROR_INVALID_HANDLE;
        break;
    }
    break;
  }
  close(turn);
  close(folder);
  return Fail(error);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  // Only mappings backed by the paging file, with a name, are provided.
  if (file != INVALID_HANDLE_VALUE || size == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ObjectName parsed;
  if (!ParseObjectName(name, &parsed)) {
    return Fail(ERROR_INVALID_NAME);
  }
  uid_t owner = 0;
  DWORD error = ERROR_SUCCESS;
  int folder = OpenNamespace(parsed, true, &owner, &error);
  if (folder < 0) {
    return Fail(error);
  }
  return CreateIn(folder, owner, parsed.object, size);
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
  ObjectName parsed;
  if (!ParseObjectName(name, &parsed)) {
    return Fail(ERROR_INVALID_NAME);
  }
  uid_t owner = 0;
  DWORD error = ERROR_SUCCESS;
  int folder = OpenNamespace(parsed, false, &owner, &error);
  if (folder < 0) {
    return Fail(error);
  }
  bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  int fd = openat(folder, parsed.object.c_str(),
                  (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  error = fd < 0 ? ErrorFromErrno(errno) : ERROR_FILE_NOT_FOUND;
  close(folder);
  struct stat status;
  if (fd >= 0 && fstat(fd, &status) == 0 && IsTrustedObject(status, owner) && IsLive(fd)) {
    return NewHandle(fd, writable, -1, parsed.object);
  }
  // Anything else at the name, a dead creator's object too, is no mapping.
  if (fd >= 0) close(fd);
  return Fail(error == ERROR_ACCESS_DENIED ? error : ERROR_FILE_NOT_FOUND);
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
  if (mapping->folder >= 0) {
    if (SameFile(mapping->fd, mapping->folder, mapping->object))
      unlinkat(mapping->folder, mapping->object.c_str(), 0);
    close(mapping->folder);
  }
  close(mapping->fd);
  mapping->magic = 0;
  delete mapping;
  return TRUE;
}
}  // extern "C"

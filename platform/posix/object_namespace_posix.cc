// Object namespaces by the layout of folders, as Windows keeps them by its
// object manager: a name without a prefix is the calling account's own, as a
// session's names are its own, and "Global\" names are made only by root or
// by the account that root gave that namespace's folder to. Every folder on
// the way is checked each time, so that a folder someone else may change is
// never taken for a namespace; a name is then looked up in its one folder,
// never by a scan, whatever else the folders above hold.
#include "object_namespace_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr mode_t NamespaceMode = 0711;  // others may open a name, not list them
constexpr int MaxRemovalDepth = 16;

std::string BaseFolder() {
  const char *folder = getenv("DRALVO_SHARED_MEMORY_DIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/dev/shm";
}

bool OthersMayWrite(const struct stat &status) {
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder on the way to a namespace: owned by root or by this account, and
// written by no one else, unless its sticky bit keeps them from removing or
// renaming what is not theirs (as in /dev/shm or /tmp).
bool IsSafeFolder(const struct stat &status) {
  return S_ISDIR(status.st_mode) && (status.st_uid == 0 || status.st_uid == geteuid()) &&
         (!OthersMayWrite(status) || (status.st_mode & S_ISVTX) != 0);
}

// The base folder, each folder from / down checked, without following a
// link; -1 with the error if one of them is not safe.
int OpenBase(struct stat *status, DWORD *error) {
  char *real = realpath(BaseFolder().c_str(), nullptr);
  *error = ERROR_PATH_NOT_FOUND;
  if (real == nullptr) return -1;
  std::string path(real);
  free(real);
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t start = 1;
  while (fd >= 0) {
    if (fstat(fd, status) != 0 || !IsSafeFolder(*status)) {
      close(fd);
      *error = ERROR_ACCESS_DENIED;
      return -1;
    }
    if (start >= path.size()) return fd;
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    int next = openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return -1;
}

// Whether a namespace's folder holds only what its rightful creators put
// there: only its owner may write it; a session's is the account's own; the
// global one is root's, or another account's where only root or that
// account could have made it.
bool IsTrustedNamespace(const struct stat &folder, const struct stat &base, bool global) {
  if (!S_ISDIR(folder.st_mode) || OthersMayWrite(folder)) return false;
  if (!global) return folder.st_uid == geteuid();
  return folder.st_uid == 0 ||
         ((base.st_uid == 0 || base.st_uid == folder.st_uid) && !OthersMayWrite(base));
}

std::string NamespaceFolder(bool global) {
  return global ? "dralvo-global" : "dralvo-session-" + std::to_string(geteuid());
}

// A creator's namespace, made if missing. Root takes one back from any other
// account that made it first (its owner and mode, without touching what is
// in it); an account may close its own; anything else is ACCESS_DENIED, as
// for a Windows account without the privilege to make global names.
int OpenForCreating(int base, const struct stat &baseStatus, bool global, DWORD *error) {
  std::string folder = NamespaceFolder(global);
  uid_t self = geteuid();
  bool made = false;
  *error = ERROR_ACCESS_DENIED;
  for (int round = 0; round < 4; ++round) {
    int fd = openat(base, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      struct stat wouldBe = {};
      wouldBe.st_mode = S_IFDIR | NamespaceMode;
      wouldBe.st_uid = self;
      if (!IsTrustedNamespace(wouldBe, baseStatus, global)) return -1;
      if (mkdirat(base, folder.c_str(), NamespaceMode) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        *error = ErrorFromErrno(errno);
        return -1;
      }
      continue;
    }
    if (fd < 0) {
      // Not a folder (a link, a file), or one this account cannot read.
      if (!RemoveEntry(base, folder.c_str())) return -1;
      continue;
    }
    struct stat status;
    if (fstat(fd, &status) == 0 && IsTrustedNamespace(status, baseStatus, global)) {
      if (status.st_uid == self || self == 0) {
        // Whatever the umask made of it, others may open its names.
        if (!made || fchmod(fd, NamespaceMode) == 0) return fd;
      }
      close(fd);
      return -1;
    }
    bool closed = self == 0 ? fchown(fd, 0, 0) == 0 && fchmod(fd, NamespaceMode) == 0
                            : status.st_uid == self && fchmod(fd, NamespaceMode) == 0;
    close(fd);
    if (!closed) return -1;
  }
  return -1;
}

bool RemoveEntryAt(int folder, const char *name, int depth) {
  if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR || depth >= MaxRemovalDepth) return false;
  int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *entries = fdopendir(fd);
  if (entries == nullptr) {
    close(fd);
    return false;
  }
  while (struct dirent *entry = readdir(entries)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      RemoveEntryAt(dirfd(entries), entry->d_name, depth + 1);
  }
  closedir(entries);
  return unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ELOOP:
    case EISDIR:
    case ENOTDIR:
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

bool ParseObjectName(LPCSTR name, ObjectName *parsed) {
  if (name == nullptr) return false;
  std::string object(name);
  const std::string local = "Local\\";
  const std::string global = "Global\\";
  parsed->global = false;
  if (object.compare(0, local.size(), local) == 0) {
    object.erase(0, local.size());
  } else if (object.compare(0, global.size(), global) == 0) {
    object.erase(0, global.size());
    parsed->global = true;
  }
  if (object.empty() || object.size() > 200 || object == "." || object == ".." ||
      object.find_first_of("\\/") != std::string::npos)
    return false;
  parsed->object = object;
  return true;
}

int OpenNamespace(const ObjectName &name, bool creating, uid_t *owner, DWORD *error) {
  struct stat baseStatus;
  int base = OpenBase(&baseStatus, error);
  if (base < 0) return -1;
  int fd = -1;
  if (creating) {
    fd = OpenForCreating(base, baseStatus, name.global, error);
  } else {
    fd = openat(base, NamespaceFolder(name.global).c_str(),
                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    *error = ERROR_FILE_NOT_FOUND;
  }
  close(base);
  struct stat status;
  if (fd >= 0 &&
      (fstat(fd, &status) != 0 || !IsTrustedNamespace(status, baseStatus, name.global))) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) *owner = status.st_uid;
  return fd;
}

bool IsTrustedObject(const struct stat &status, uid_t owner) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1 &&
         (status.st_uid == 0 || status.st_uid == owner) && !OthersMayWrite(status);
}

bool IsLive(int fd) {
  struct flock probe = {};
  probe.l_type = F_RDLCK;  // conflicts with a write lock only
  probe.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

int TakeCreatorsTurn(int folder, uid_t owner) {
  // No object has this name: object names hold no backslash.
  constexpr char LockFile[] = "\\creators";
  for (int round = 0; round < 2; ++round) {
    int fd = openat(folder, LockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status;
    // Root's creator makes it for the folder's owner.
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_uid == owner || fchown(fd, owner, static_cast<gid_t>(-1)) == 0) &&
        (status.st_mode & 077) == 0 && flock(fd, LOCK_EX) == 0)
      return fd;
    if (fd >= 0) close(fd);
    // What another account left there before root took the folder back.
    if (!RemoveEntry(folder, LockFile)) break;
  }
  return -1;
}

bool RemoveEntry(int folder, const char *name) {
  if (RemoveEntryAt(folder, name, 0)) return true;
  // A tree too deep to remove goes aside, under a name no object can have.
  static std::atomic<unsigned> asides{0};
  std::string aside = "\\aside-" + std::to_string(getpid()) + "-" + std::to_string(asides++);
  return renameat(folder, name, folder, aside.c_str()) == 0;
}

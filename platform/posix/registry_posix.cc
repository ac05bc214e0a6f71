// The registry over a directory tree: a key is a directory, a value is a file
// that holds the value's bytes exactly (value types are not kept; a query
// reports REG_NONE). The tree's root comes from DRALVO_REGISTRY_ROOT, by
// default /etc/dralvo/registry, and the predefined keys are its top folders:
// HKLM\SOFTWARE\X is <root>/HKEY_LOCAL_MACHINE/SOFTWARE/X. Names are matched
// with their case, unlike on Windows. No key path can leave the root.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "win32_posix.h"

struct DralvoRegistryKey {
  DWORD magic;
  std::string path;
};

namespace {

constexpr DWORD KeyMagic = 0x5245474B;  // "REGK"
constexpr DWORD MaximumValueSize = 1024 * 1024;

std::string RegistryRoot() {
  const char *root = getenv("DRALVO_REGISTRY_ROOT");
  return root != nullptr && root[0] != '\0' ? root : "/etc/dralvo/registry";
}

const char *PredefinedName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

bool IsPredefined(HKEY key) { return PredefinedName(key) != nullptr; }

// The folder of a predefined key or of a key this stand-in opened.
bool KeyPath(HKEY key, std::string *path) {
  if (const char *predefined = PredefinedName(key)) {
    *path = RegistryRoot() + "/" + predefined;
    return true;
  }
  if (key == nullptr || key->magic != KeyMagic) return false;
  *path = key->path;
  return true;
}

bool ValidName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Splits a backslash-separated key path into folder components, refusing
// empty, "." and ".." components and slashes, so the path stays in the tree.
bool SubKeyComponents(LPCSTR subKey, std::string *relative) {
  relative->clear();
  if (subKey == nullptr || subKey[0] == '\0') return true;
  std::string rest(subKey);
  size_t start = 0;
  while (true) {
    size_t end = rest.find('\\', start);
    std::string component =
        rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!ValidName(component)) return false;
    *relative += "/" + component;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The folder of a key's subkey, when both the key and the path are good.
LONG SubKeyPath(HKEY key, LPCSTR subKey, std::string *path) {
  std::string relative;
  if (!KeyPath(key, path)) return ERROR_INVALID_HANDLE;
  if (!SubKeyComponents(subKey, &relative)) return ERROR_INVALID_PARAMETER;
  *path += relative;
  return ERROR_SUCCESS;
}

bool IsDirectory(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

LONG OpenedKey(const std::string &path, PHKEY result) {
  auto *key = new (std::nothrow) DralvoRegistryKey{KeyMagic, path};
  if (key == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = key;
  return ERROR_SUCCESS;
}

LONG ValuePath(HKEY key, LPCSTR valueName, std::string *path) {
  std::string keyPath;
  if (!KeyPath(key, &keyPath)) return ERROR_INVALID_HANDLE;
  // The unnamed default value has no file of its own here.
  if (valueName == nullptr || !ValidName(valueName)) return ERROR_INVALID_PARAMETER;
  *path = keyPath + "/" + valueName;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  LONG status = SubKeyPath(key, subKey, &path);
  if (status != ERROR_SUCCESS) return status;
  if (!IsDirectory(path)) return ERROR_FILE_NOT_FOUND;
  return OpenedKey(path, result);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM,
                            LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::string full;
  LONG status = SubKeyPath(key, subKey, &full);
  if (status != ERROR_SUCCESS) return status;
  // Every missing folder on the way is made, the root's among them.
  bool created = false;
  for (size_t slash = full.find('/', 1);; slash = full.find('/', slash + 1)) {
    std::string step = full.substr(0, slash);
    created = mkdir(step.c_str(), 0755) == 0;
    if (!created && errno != EEXIST)
      return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    if (slash == std::string::npos) break;
  }
  if (!IsDirectory(full)) return ERROR_FILE_NOT_FOUND;
  if (disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return OpenedKey(full, result);
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) {
  std::string path;
  LONG status = ValuePath(key, valueName, &path);
  if (status != ERROR_SUCCESS) return status;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  // Only a regular file is a value; opening something else (a FIFO, say)
  // must not wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(MaximumValueSize)) {
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  DWORD size = static_cast<DWORD>(info.st_size);
  if (type != nullptr) *type = REG_NONE;
  if (data == nullptr) {
    if (dataSize != nullptr) *dataSize = size;
    close(fd);
    return ERROR_SUCCESS;
  }
  if (size > *dataSize) {
    *dataSize = size;
    close(fd);
    return ERROR_MORE_DATA;
  }
  DWORD done = 0;
  while (done < size) {
    ssize_t got = read(fd, data + done, size - done);
    if (got <= 0) break;
    done += static_cast<DWORD>(got);
  }
  close(fd);
  *dataSize = done;
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD, const BYTE *data,
                           DWORD dataSize) {
  std::string path;
  LONG status = ValuePath(key, valueName, &path);
  if (status != ERROR_SUCCESS) return status;
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  // Written aside and renamed, so that a reader sees the old or the new bytes.
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  DWORD done = 0;
  while (done < dataSize) {
    ssize_t put = write(fd, data + done, dataSize - done);
    if (put <= 0) break;
    done += static_cast<DWORD>(put);
  }
  bool ok = done == dataSize && close(fd) == 0;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::string path;
  LONG status = ValuePath(key, valueName, &path);
  if (status != ERROR_SUCCESS) return status;
  if (unlink(path.c_str()) != 0)
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

// Deletes a key that has no subkeys, with its values.
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  // The key itself is not deleted through an empty subkey.
  if (subKey == nullptr || subKey[0] == '\0') return ERROR_INVALID_PARAMETER;
  std::string path;
  LONG status = SubKeyPath(key, subKey, &path);
  if (status != ERROR_SUCCESS) return status;
  DIR *folder = opendir(path.c_str());
  if (folder == nullptr) return ERROR_FILE_NOT_FOUND;
  std::vector<std::string> values;
  bool hasSubKeys = false;
  while (struct dirent *entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (IsDirectory(path + "/" + name))
      hasSubKeys = true;
    else
      values.push_back(name);
  }
  closedir(folder);
  if (hasSubKeys) return ERROR_ACCESS_DENIED;
  for (const std::string &value : values) unlink((path + "/" + value).c_str());
  if (rmdir(path.c_str()) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  std::string path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  if (!IsPredefined(key)) {
    key->magic = 0;
    delete key;
  }
  return ERROR_SUCCESS;
}

}  // extern "C"

#include "install/msi/log_folder.h"

#include <sddl.h>
#include <wctype.h>

namespace {

bool IsFolder(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The length of the path's root: "C:\" or "\\server\share\"; 0 for none.
size_t RootLength(const std::wstring &path) {
  // The backslash is required because "C:x.log" would depend on the drive's current folder.
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.compare(0, 2, L"\\\\") != 0) return 0;
  // For "\\srv\logs\a.log", share is 5 and end is 10, so the root is 11 characters long. An empty
  // server or share name gives 0.
  size_t share = path.find(L'\\', 2);
  if (share == std::wstring::npos || share == 2) return 0;
  size_t end = path.find(L'\\', share + 1);
  if (end == std::wstring::npos || end == share + 1) return 0;
  return end + 1;
}

// Whether a name is one of the devices that Windows finds in every folder
// ("nul", "com1.log", "CON ."): the part before its first dot, without
// trailing spaces, compared without case.
bool IsDeviceName(std::wstring name) {
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t &c : name) c = towlower(c);
  for (const wchar_t *device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"})
    if (name == device) return true;
  return name.size() == 4 && (name.compare(0, 3, L"com") == 0 || name.compare(0, 3, L"lpt") == 0) &&
         ((name[3] >= L'0' && name[3] <= L'9') || name[3] == L'\u00b9' || name[3] == L'\u00b2' ||
          name[3] == L'\u00b3');
}

// The first line's start of an existing file, up to `length` bytes; false
// when it cannot be read as a file on a disk.
bool FirstBytes(const std::wstring &file, size_t length, std::string *bytes) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool read = GetFileType(handle) == FILE_TYPE_DISK;
  bytes->assign(length, '\0');
  DWORD got = 0;
  read = read && ReadFile(handle, &(*bytes)[0], static_cast<DWORD>(length), &got, nullptr);
  CloseHandle(handle);
  bytes->resize(got);
  return read;
}

// Whether an existing file is a log the agent wrote: empty, or beginning
// with one of its lines' kinds.
bool IsAgentLog(const std::wstring &file) {
  std::string start;
  if (!FirstBytes(file, 9, &start)) return false;
  if (start.empty()) return true;
  for (const char *kind : {"INFO:    ", "WARNING: ", "ERROR:   "})
    if (start == kind) return true;
  return false;
}

}  // namespace

std::wstring LogFolderOf(const std::wstring &file) {
  size_t slash = file.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring folder = file.substr(0, slash);
  // A bare "C:" means the drive's current folder, so the root gets its backslash back.
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  return folder;
}

std::wstring LogFileProblem(const std::wstring &file) {
  if (file.compare(0, 4, L"\\\\.\\") == 0 || file.compare(0, 4, L"\\\\?\\") == 0)
    return L"the debug log \"" + file + L"\" names a device, not a file";
  size_t root = RootLength(file);
  if (root == 0)
    return L"the debug log \"" + file +
           L"\" is not named by a full path (such as C:\\ProgramData\\Dralvo\\dralvo.log)";
  for (size_t i = root; i < file.size(); ++i) {
    wchar_t c = file[i];
    if (c < 32 || wcschr(L"<>:\"/|?*", c) != nullptr)
      return L"the debug log's name \"" + file + L"\" holds a character Windows refuses in names";
  }
  int bytes = WideCharToMultiByte(CP_ACP, 0, file.c_str(), static_cast<int>(file.size()), nullptr,
                                  0, nullptr, nullptr);
  if (bytes > LongestLogName)
    return L"the debug log's name is " + std::to_wstring(bytes) +
           L" characters long, and the agent can use at most " + std::to_wstring(LongestLogName) +
           L": it would write no log";
  if (file.back() == L'\\' || file.size() == root)
    return L"the debug log \"" + file + L"\" names a folder, not a file";
  for (size_t at = root; at < file.size();) {
    size_t end = file.find(L'\\', at);
    if (end == std::wstring::npos) end = file.size();
    if (IsDeviceName(file.substr(at, end - at)))
      return L"the debug log \"" + file + L"\" names a device (" + file.substr(at, end - at) +
             L"), not a file";
    at = end + 1;
  }
  DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return L"the debug log \"" + file + L"\" names a folder, not a file";
    if (!IsAgentLog(file))
      return L"the debug log \"" + file +
             L"\" is a file that is not the agent's log, and the agent would append to it";
    return std::wstring();
  }
  std::wstring folder = LogFolderOf(file);
  if (IsFolder(folder)) return std::wstring();
  std::wstring parent = LogFolderOf(folder);
  if (parent.empty() || !IsFolder(parent))
    return L"neither the debug log's folder \"" + folder + L"\" nor the folder above it exists";
  return std::wstring();
}

DWORD MakeLogFolder(const std::wstring &folder, bool *made) {
  *made = false;
  if (IsFolder(folder)) return ERROR_SUCCESS;
  // Full control for Local System and administrators, with the folder's
  // inheritance cut ("P"): what icacls /inheritance:r /grant:r gives.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &attributes.lpSecurityDescriptor,
          nullptr))
    return GetLastError();
  // The error is taken before LocalFree, which could overwrite it.
  DWORD error = CreateDirectoryW(folder.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  *made = error == ERROR_SUCCESS;
  return error;
}

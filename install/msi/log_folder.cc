/*
 * Decides whether a debug log path is usable and creates the folder for it. LogFileProblem works
 * on the text first, root, then characters, then ending, and looks at the disk only for a path
 * that passes. It accepts at most one missing folder level, which is as much as MakeLogFolder can
 * create. Both rely on LogFolderOf's way of cutting a path.
 */
#include "install/msi/log_folder.h"

#include <sddl.h>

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
  size_t root = RootLength(file);
  if (root == 0)
    return L"the debug log \"" + file +
           L"\" is not named by a full path (such as C:\\ProgramData\\Dralvo\\dralvo.log)";
  // Starting after the root keeps the drive's own colon from being refused.
  for (size_t i = root; i < file.size(); ++i) {
    wchar_t c = file[i];
    if (c < 32 || wcschr(L"<>:\"/|?*", c) != nullptr)
      return L"the debug log's name \"" + file + L"\" holds a character Windows refuses in names";
  }
  if (file.back() == L'\\' || file.size() == root)
    return L"the debug log \"" + file + L"\" names a folder, not a file";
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

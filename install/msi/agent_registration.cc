#include "install/msi/agent_registration.h"

#include <stdlib.h>

#include "module/registry_keys.h"

namespace {

const wchar_t AgentKey[] = L"" DRALVO_AGENT_KEY;
const wchar_t ServiceKey[] = L"" DRALVO_SNMP_SERVICE_KEY;
const wchar_t ParametersKey[] = L"" DRALVO_SNMP_PARAMETERS_KEY;
const wchar_t AgentsKey[] = L"" DRALVO_EXTENSION_AGENTS_KEY;
// Goes with every open, create and delete of a key by path. Without it a 32-bit process would be
// redirected to the 32-bit half of SOFTWARE and miss the real keys.
const REGSAM View = KEY_WOW64_64KEY;

// A string value; false when it is missing or no string.
bool ReadString(HKEY key, const wchar_t *name, std::wstring *value) {
  DWORD type = 0, size = 0;
  // With no buffer the call only reports type and size in bytes. Text of type REG_EXPAND_SZ comes
  // back with its variables unexpanded.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // Stored strings may or may not end in a null, so there is one character to spare and trailing
  // nulls are stripped below. "C:" stored with its null takes 6 bytes: the buffer gets 4
  // characters, 3 are read and 2 remain.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data[0]), &size) !=
      ERROR_SUCCESS)
    return false;
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  *value = data;
  return true;
}

// The registry counts bytes and wants the terminator included: "ab" is written as (2 + 1) * 2 = 6
// bytes.
LONG WriteString(HKEY key, const wchar_t *name, DWORD type, const std::wstring &value) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Whether a registration's text names the agent's key as the service opens
// it: without regard to case or to backslashes after it.
bool NamesAgentKey(std::wstring text) {
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return _wcsicmp(text.c_str(), AgentKey) == 0;
}

// The ExtensionAgents values that name the agent's key, in the order the
// registry lists them.
LONG FindRegistrations(HKEY agents, std::vector<std::wstring> *numbers) {
  numbers->clear();
  for (DWORD index = 0;; ++index) {
    wchar_t name[256], data[256];
    DWORD nameSize = 256, dataSize = sizeof data - sizeof(wchar_t), type = 0;
    LONG status = RegEnumValueW(agents, index, name, &nameSize, nullptr, &type,
                                reinterpret_cast<BYTE *>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    // A longer name or value is no registration of ours.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    data[dataSize / sizeof(wchar_t)] = L'\0';
    if (NamesAgentKey(data)) numbers->push_back(name);
  }
}

// The first number from 1 that names no ExtensionAgents value.
std::wstring FirstUnusedNumber(HKEY agents) {
  // With values 1, 2 and 4 present this returns 3, so gaps left by removed agents are filled.
  for (unsigned number = 1;; ++number) {
    std::wstring name = std::to_wstring(number);
    if (RegQueryValueExW(agents, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
        ERROR_FILE_NOT_FOUND)
      return name;
  }
}

// Creates the key when it is absent, so registering works before the service has made it. Removal
// opens the key without creating it. The caller closes the handle.
LONG OpenAgents(REGSAM access, HKEY *agents) {
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, AgentsKey, 0, nullptr, 0, access | View, nullptr,
                         agents, nullptr);
}

// The key's numbers of subkeys and of values (either may be null); false
// when the key cannot be read.
bool Counts(const wchar_t *path, DWORD *subkeys, DWORD *values) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | View, &key) != ERROR_SUCCESS)
    return false;
  LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values,
                                 nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// Removes the key if it holds nothing; whether it did.
bool RemoveIfEmpty(const wchar_t *path) {
  DWORD subkeys = 1, values = 1;
  return Counts(path, &subkeys, &values) && subkeys == 0 && values == 0 &&
         RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, View, 0) == ERROR_SUCCESS;
}

// Keys of the SNMP service's that a registration made where there is no
// service (its key holds no values), removed from the bottom up while they
// are empty; a service's own keys stay.
void RemoveEmptyServiceKeys() {
  DWORD values = 1;
  if (!Counts(ServiceKey, nullptr, &values) || values != 0) return;
  for (const wchar_t *path : {AgentsKey, ParametersKey, ServiceKey})
    if (!RemoveIfEmpty(path)) return;
}

// Removes every registration of the agent's key.
LONG RemoveRegistrations(std::vector<std::wstring> *removed) {
  HKEY agents;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentsKey, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE | View, &agents);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::wstring> numbers;
  status = FindRegistrations(agents, &numbers);
  for (size_t i = 0; status == ERROR_SUCCESS && i < numbers.size(); ++i) {
    status = RegDeleteValueW(agents, numbers[i].c_str());
    if (status == ERROR_SUCCESS && removed != nullptr) removed->push_back(numbers[i]);
  }
  RegCloseKey(agents);
  if (status == ERROR_SUCCESS) RemoveEmptyServiceKeys();
  return status;
}

// Removes the agent's key with all it holds, and the vendor keys above it
// that this leaves empty.
LONG RemoveAgentKey(bool *removedKey) {
  HKEY key;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentKey, 0, KEY_ALL_ACCESS | View, &key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  status = RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS) status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, AgentKey, View, 0);
  if (status != ERROR_SUCCESS) return status;
  if (removedKey != nullptr) *removedKey = true;
  // The vendor's keys above it, up to SOFTWARE, while nothing else lives in them.
  std::wstring above = AgentKey;
  for (;;) {
    above.resize(above.rfind(L'\\'));
    if (above.find(L'\\') == std::wstring::npos || !RemoveIfEmpty(above.c_str())) break;
  }
  return ERROR_SUCCESS;
}

// Sets a value, or deletes it when it is not to be there.
LONG PutString(HKEY key, const wchar_t *name, DWORD type, bool present, const std::wstring &value) {
  if (present) return WriteString(key, name, type, value);
  // A value that is already absent is the state asked for, so it counts as success.
  LONG status = RegDeleteValueW(key, name);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Text fields, each as its length, a colon and the text.
void AppendField(std::wstring *text, const std::wstring &field) {
  *text += std::to_wstring(field.size()) + L":" + field;
}

// Reads the field at *at and moves *at past it; on false neither output has changed. In "1:13:abc"
// the first call yields "1" and moves to 3, the second yields "abc" and moves to 8. The length
// decides where a field ends, so the text may itself contain colons.
bool TakeField(const std::wstring &text, size_t *at, std::wstring *field) {
  size_t colon = text.find(L':', *at);
  if (colon == std::wstring::npos || colon == *at) return false;
  wchar_t *end = nullptr;
  unsigned long length = wcstoul(text.c_str() + *at, &end, 10);
  // The number must run right up to the colon, and the length is compared with what is left rather
  // than added to a position, so a huge one cannot overflow.
  if (end != text.c_str() + colon || length > text.size() - colon - 1) return false;
  *field = text.substr(colon + 1, length);
  *at = colon + 1 + length;
  return true;
}

}  // namespace

LONG ReadAgentRegistration(AgentRegistration *registration) {
  *registration = AgentRegistration();
  HKEY key;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentKey, 0, KEY_QUERY_VALUE | View, &key);
  // A missing key leaves the flags false and the reading goes on, as ExtensionAgents may still
  // name a key that no longer exists.
  if (status == ERROR_SUCCESS) {
    registration->keyExists = true;
    registration->hasPathname = ReadString(key, L"Pathname", &registration->pathname);
    registration->hasDebugFile = ReadString(key, L"DebugFile", &registration->debugFile);
    RegCloseKey(key);
  } else if (status != ERROR_FILE_NOT_FOUND) {
    return status;
  }
  status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentsKey, 0, KEY_QUERY_VALUE | View, &key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  status = FindRegistrations(key, &registration->numbers);
  RegCloseKey(key);
  return status;
}

LONG RegisterAgent(const std::wstring &dll, const std::wstring &debugFile, std::wstring *number,
                   bool *added, std::vector<std::wstring> *folded) {
  folded->clear();
  HKEY key;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, AgentKey, 0, nullptr, 0, KEY_SET_VALUE | View,
                                nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = WriteString(key, L"Pathname", REG_EXPAND_SZ, dll);
  if (status == ERROR_SUCCESS && !debugFile.empty())
    status = WriteString(key, L"DebugFile", REG_SZ, debugFile);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return status;

  HKEY agents;
  status = OpenAgents(KEY_QUERY_VALUE | KEY_SET_VALUE, &agents);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::wstring> numbers;
  status = FindRegistrations(agents, &numbers);
  *added = status == ERROR_SUCCESS && numbers.empty();
  if (*added) {
    *number = FirstUnusedNumber(agents);
    status = WriteString(agents, number->c_str(), REG_SZ, AgentKey);
  } else if (status == ERROR_SUCCESS) {
    // The service would load the DLL once for each: the first the registry
    // lists stays, spelled as the agent's key is, and the others go.
    *number = numbers.front();
    status = WriteString(agents, number->c_str(), REG_SZ, AgentKey);
    for (size_t i = 1; status == ERROR_SUCCESS && i < numbers.size(); ++i) {
      status = RegDeleteValueW(agents, numbers[i].c_str());
      if (status == ERROR_SUCCESS) folded->push_back(numbers[i]);
    }
  }
  RegCloseKey(agents);
  return status;
}

// Undoes the registration in the opposite order: the entries go first, and if that fails the key
// stays, so no remaining entry points to a deleted key.
LONG UnregisterAgent(std::vector<std::wstring> *removed, bool *removedKey) {
  removed->clear();
  *removedKey = false;
  LONG status = RemoveRegistrations(removed);
  return status == ERROR_SUCCESS ? RemoveAgentKey(removedKey) : status;
}

// Clears the present entries first, then brings back the key, and only then writes the old entries
// under their former numbers. An existing key is not emptied; just Pathname and DebugFile are set
// or deleted.
LONG RestoreAgentRegistration(const AgentRegistration &before) {
  LONG status = RemoveRegistrations(nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (!before.keyExists) {
    status = RemoveAgentKey(nullptr);
  } else {
    HKEY key;
    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, AgentKey, 0, nullptr, 0, KEY_SET_VALUE | View,
                             nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = PutString(key, L"Pathname", REG_EXPAND_SZ, before.hasPathname, before.pathname);
    if (status == ERROR_SUCCESS)
      status = PutString(key, L"DebugFile", REG_SZ, before.hasDebugFile, before.debugFile);
    RegCloseKey(key);
  }
  // Returning here without entries to restore also avoids creating an ExtensionAgents key that was
  // not there.
  if (status != ERROR_SUCCESS || before.numbers.empty()) return status;
  HKEY agents;
  status = OpenAgents(KEY_SET_VALUE, &agents);
  if (status != ERROR_SUCCESS) return status;
  for (size_t i = 0; status == ERROR_SUCCESS && i < before.numbers.size(); ++i)
    status = WriteString(agents, before.numbers[i].c_str(), REG_SZ, AgentKey);
  RegCloseKey(agents);
  return status;
}

// The order of the fields is the format, and ParseAgentRegistration must follow it. A key with
// entry 3, the Pathname a.dll and no DebugFile becomes 1:11:11:31:15:a.dll1:00: with the count
// ahead of the numbers and an empty text as "0:".
std::wstring FormatAgentRegistration(const AgentRegistration &registration) {
  std::wstring text;
  AppendField(&text, registration.keyExists ? L"1" : L"0");
  AppendField(&text, std::to_wstring(registration.numbers.size()));
  for (const std::wstring &number : registration.numbers) AppendField(&text, number);
  AppendField(&text, registration.hasPathname ? L"1" : L"0");
  AppendField(&text, registration.pathname);
  AppendField(&text, registration.hasDebugFile ? L"1" : L"0");
  AppendField(&text, registration.debugFile);
  return text;
}

// All or nothing: the fields are gathered in a local object, and *registration is assigned only
// once the whole text has proved well formed.
bool ParseAgentRegistration(const std::wstring &text, AgentRegistration *registration) {
  AgentRegistration parsed;
  size_t at = 0;
  std::wstring flag, count;
  if (!TakeField(text, &at, &flag) || !TakeField(text, &at, &count)) return false;
  parsed.keyExists = flag == L"1";
  unsigned long numbers = wcstoul(count.c_str(), nullptr, 10);
  // Each number takes at least two characters, so a count above the text's length must be wrong.
  // It is refused before resize could ask for a vast amount of memory.
  if (numbers > text.size()) return false;
  parsed.numbers.resize(numbers);
  for (std::wstring &number : parsed.numbers)
    if (!TakeField(text, &at, &number)) return false;
  if (!TakeField(text, &at, &flag) || !TakeField(text, &at, &parsed.pathname)) return false;
  parsed.hasPathname = flag == L"1";
  if (!TakeField(text, &at, &flag) || !TakeField(text, &at, &parsed.debugFile)) return false;
  parsed.hasDebugFile = flag == L"1";
  // Text left over after the last field means that this is not what FormatAgentRegistration wrote.
  if (at != text.size()) return false;
  *registration = parsed;
  return true;
}

std::wstring ExpandedPathname(const std::wstring &pathname) {
  // Asked without a buffer, the call returns the length needed, terminator included.
  DWORD length = ExpandEnvironmentStringsW(pathname.c_str(), nullptr, 0);
  if (length == 0) return pathname;
  std::wstring expanded(length, L'\0');
  length = ExpandEnvironmentStringsW(pathname.c_str(), &expanded[0], length);
  // A length above the buffer's means the environment grew between the two calls. As with other
  // failures, the caller then gets the path unexpanded.
  if (length == 0 || length > expanded.size()) return pathname;
  // Drops the terminator from the count: a returned 20 leaves 19 characters.
  expanded.resize(length - 1);
  return expanded;
}

// The extension agents registered for the Windows SNMP service, read as the
// service reads them: each REG_SZ or REG_EXPAND_SZ value under its
// ExtensionAgents key names a key under HKEY_LOCAL_MACHINE whose Pathname
// (REG_SZ, or REG_EXPAND_SZ with its variables expanded) is the agent's DLL.
// The one reader of both hosts of agents that stand in for the service: the
// service host, and the installer tests' SNMP service.
#pragma once

#include <string>
#include <vector>

#include "module/registry_keys.h"
#include "platform/windows_api.h"

struct RegisteredAgent {
  std::string value;    // the ExtensionAgents value's name
  std::string keyPath;  // the key it names
  std::string dll;      // its Pathname, expanded; empty when `problem` says why
  std::string problem;
};

namespace registered_agents_detail {

// A string value, REG_EXPAND_SZ expanded; false when it is missing, no
// string, or too long.
inline bool ReadString(HKEY key, const char *name, std::string *value) {
  char data[1024];
  DWORD type = 0, size = sizeof data - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size) !=
      ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  data[size] = '\0';
  if (type == REG_SZ) {
    *value = data;
    return true;
  }
  char expanded[1024];
  DWORD length = ExpandEnvironmentStringsA(data, expanded, sizeof expanded);
  if (length == 0 || length > sizeof expanded) return false;
  *value = expanded;
  return true;
}

}  // namespace registered_agents_detail

// The registrations in the order the registry lists them; false when the
// ExtensionAgents key cannot be opened (none is registered).
inline bool ReadRegisteredAgents(std::vector<RegisteredAgent> *agents) {
  agents->clear();
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRALVO_EXTENSION_AGENTS_KEY, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  for (DWORD index = 0;; ++index) {
    char name[256], data[1024];
    DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                reinterpret_cast<BYTE *>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    data[dataSize] = '\0';
    RegisteredAgent agent;
    agent.value = name;
    agent.keyPath = data;
    agents->push_back(agent);
  }
  RegCloseKey(key);
  for (RegisteredAgent &agent : *agents) {
    HKEY agentKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, agent.keyPath.c_str(), 0, KEY_READ, &agentKey) !=
        ERROR_SUCCESS) {
      agent.problem = "its key does not exist";
      continue;
    }
    if (!registered_agents_detail::ReadString(agentKey, "Pathname", &agent.dll))
      agent.problem = "its key has no Pathname";
    RegCloseKey(agentKey);
  }
  return true;
}

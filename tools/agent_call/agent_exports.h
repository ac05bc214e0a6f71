// The two entry points of an extension agent, looked up in its module: the
// one lookup of every host of agents, the tests' included.
#pragma once

#include "platform/windows_api.h"

struct AgentExports {
  PFNSNMPEXTENSIONINIT init = nullptr;
  PFNSNMPEXTENSIONQUERYEX query = nullptr;
};

// Null for each one the module lacks.
inline AgentExports FindAgentExports(HMODULE module) {
  // Through a plain function pointer, which any function pointer converts to.
  auto find = [module](const char *name) {
    return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
  };
  AgentExports exports;
  exports.init = reinterpret_cast<PFNSNMPEXTENSIONINIT>(find("SnmpExtensionInit"));
  exports.query = reinterpret_cast<PFNSNMPEXTENSIONQUERYEX>(find("SnmpExtensionQueryEx"));
  return exports;
}

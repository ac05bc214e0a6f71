// The real module, loaded and called the way the SNMP service does it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

constexpr char ModuleFile[] = DRALVO_MODULE_FILE;

template <typename Function>
Function Export(HMODULE module, const char *name) {
  // Through a plain function pointer, which any function pointer converts to.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct Module {
  HMODULE handle = nullptr;
  PFNSNMPEXTENSIONINIT init = nullptr;
  PFNSNMPEXTENSIONQUERYEX query = nullptr;

  bool Load() {
    handle = LoadLibraryA(ModuleFile);
    if (handle == nullptr) return false;
    init = Export<PFNSNMPEXTENSIONINIT>(handle, "SnmpExtensionInit");
    query = Export<PFNSNMPEXTENSIONQUERYEX>(handle, "SnmpExtensionQueryEx");
    return init != nullptr && query != nullptr;
  }
  void Unload() {
    if (handle != nullptr) FreeLibrary(handle);
    handle = nullptr;
  }
  ~Module() { Unload(); }

  void Init() {
    HANDLE trapEvent;
    AsnObjectIdentifier region;
    ASSERT_TRUE(init(0, &trapEvent, &region));
    ASSERT_EQ(AgentIds({}), ToIds(region));
  }
  AsnInteger32 Request(UINT type, const std::vector<Ids> &names, BOOL *result = nullptr) {
    BindingList bindings(names);
    AsnInteger32 status = -1, index = 0;
    BOOL answer = query(type, 0, bindings.get(), nullptr, &status, &index);
    if (result != nullptr) *result = answer;
    return status;
  }
};

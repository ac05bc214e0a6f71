// The real module, loaded and called the way the SNMP service does it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"
#include "tools/agent_call/agent_exports.h"

constexpr char ModuleFile[] = DRALVO_MODULE_FILE;

struct Module {
  HMODULE handle = nullptr;
  PFNSNMPEXTENSIONINIT init = nullptr;
  PFNSNMPEXTENSIONQUERYEX query = nullptr;

  bool Load() {
    handle = LoadLibraryA(ModuleFile);
    if (handle == nullptr) return false;
    AgentExports exports = FindAgentExports(handle);
    init = exports.init;
    query = exports.query;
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

// Loads the module, starts it, asks one GET (the block published) and
// unloads it, `rounds` times after ten that settle the loader's and the
// heap's own bookkeeping; how much `measure` grew over those rounds.
template <typename Measure>
long long GrowthOverLoadCycles(int rounds, Measure measure) {
  auto cycle = [] {
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 5, 1})}));
  };
  for (int round = 0; round < 10; ++round) cycle();
  long long before = measure();
  for (int round = 0; round < rounds; ++round) cycle();
  return measure() - before;
}

// The real module, loaded and driven the way the SNMP service does it: the
// setting is written to the registry first, then the module is loaded, its
// exports are called, and it is unloaded again; the debug log it wrote is
// compared line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/configuration.h"
#include "sensors/sensor_snapshot.h"
#include "tests/lifecycle/module_host.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

namespace {

const char LineEnd[] = DRALVO_TEXT_LINE_END;  // what text mode writes

// Sets "DebugFile" to exactly these bytes.
void SetDebugFile(const std::string &bytes) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, ConfigurationKey, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, DebugFileValue, 0, REG_SZ,
                                          reinterpret_cast<const BYTE *>(bytes.data()),
                                          static_cast<DWORD>(bytes.size())));
  RegCloseKey(key);
}

// A zero-terminated path, as a string value is normally stored.
void SetDebugPath(const std::string &path) {
  SetDebugFile(std::string(path.c_str(), path.size() + 1));
}

void RemoveConfiguration() {
  HKEY key;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, DebugFileValue);
    RegCloseKey(key);
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey);
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + LineEnd;
  return text;
}

// A path of exactly `length` characters naming a file in the scratch folder:
// a long file name behind "./" steps, so that the name stays legal and any
// cut of the path still falls inside the name.
std::string PathOfLength(size_t length) {
  std::string base = ScratchPath("long");
  std::string folder = base.substr(0, base.rfind('/') + 1);
  std::string name = base.substr(base.rfind('/') + 1);
  size_t tail = length - folder.size() < 200 ? length - folder.size() : 200;
  size_t steps = (length - folder.size() - tail) / 2;
  tail = length - folder.size() - 2 * steps;
  std::string path = folder;
  for (size_t i = 0; i < steps; ++i) path += "./";
  return path + std::string(tail - name.size(), 'x') + name;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveConfiguration(); }
  void TearDown() override { RemoveConfiguration(); }
};

TEST_F(LifecycleTest, TheModuleExportsOnlyTheTwoEntryPoints) {
  Module module;
  ASSERT_TRUE(module.Load());
  for (const char *name : {"DllMain", "SnmpExtensionTrap", "SnmpExtensionClose",
                           "SnmpExtensionQuery", "DebugLog", "BuildMibTable"})
    EXPECT_EQ(nullptr, GetProcAddress(module.handle, name)) << name;
}

TEST_F(LifecycleTest, AWholeLoadIsLoggedInOrder) {
  std::string log = ScratchPath("lifecycle");
  SetDebugPath(log);
  {
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    {
      PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
      ASSERT_TRUE(published.ok());
      EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 5, 1})}));
      EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GETNEXT, {AgentIds({1, 7, 1})}));
      EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, module.Request(SNMP_PDU_SET, {AgentIds({1, 2, 1})}));
    }
    EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE,
              module.Request(SNMP_PDU_GET, {AgentIds({1, 2, 1})}));
  }
  EXPECT_EQ(Joined({AttachLine, InitLine, QueryLine, QueryLine, QueryLine, ReadOnlyLine, QueryLine,
                    NoBlockLine, DetachLine, DestroyLine}),
            ReadFile(log));
}

TEST_F(LifecycleTest, UnloadBeforeAnyRequestStillLogsTheDetach) {
  std::string log = ScratchPath("early");
  SetDebugPath(log);
  {
    Module module;
    ASSERT_TRUE(module.Load());
  }
  EXPECT_EQ(Joined({AttachLine, DetachLine, DestroyLine}), ReadFile(log));
}

// The setting is read at every load, and nothing is remembered from the last.
TEST_F(LifecycleTest, EveryLoadReadsTheSettingAnew) {
  std::string first = ScratchPath("first"), second = ScratchPath("second");
  SetDebugPath(first);
  {
    Module module;
    ASSERT_TRUE(module.Load());
  }
  SetDebugPath(second);
  {
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
  }
  EXPECT_EQ(Joined({AttachLine, DetachLine, DestroyLine}), ReadFile(first));
  EXPECT_EQ(Joined({AttachLine, InitLine, DetachLine, DestroyLine}), ReadFile(second));

  // Without the key, the next load writes nowhere: not to the old file either.
  RemoveConfiguration();
  remove(second.c_str());
  {
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
    EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, module.Request(SNMP_PDU_GET, {AgentIds({1, 2, 1})}));
    EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, module.Request(SNMP_PDU_SET, {AgentIds({1, 2, 1})}));
  }
  EXPECT_FALSE(FileExists(second));
}

// Logging switched on towards a file that cannot be opened: the messages are
// lost, the answers are the same.
TEST_F(LifecycleTest, AnUnopenableLogFileChangesNoAnswer) {
  std::string missingFolder = ScratchPath("folder") + "/log.txt";
  for (const std::string &value : {missingFolder, std::string()}) {
    SetDebugPath(value);
    Module module;
    ASSERT_TRUE(module.Load());
    module.Init();
    EXPECT_EQ(SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE,
              module.Request(SNMP_PDU_GET, {AgentIds({1, 2, 1})}));
    PublishedBlock published(SensorMappingName, MakeBlock({{455}, {}, {}}));
    BOOL result = FALSE;
    EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR,
              module.Request(SNMP_PDU_GETNEXT, {AgentIds({1, 1, 3})}, &result));
    EXPECT_TRUE(result);
    EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, module.Request(SNMP_PDU_SET, {AgentIds({1, 2, 1})}));
    module.Unload();
    EXPECT_FALSE(FileExists(missingFolder));
  }
}

// A value must leave a zero-terminated path of at most 259 characters; one
// that fills all 260 bytes without a zero, or is longer, counts as absent.
TEST_F(LifecycleTest, TheLengthOfTheValueDecides) {
  struct Case {
    size_t pathLength;
    bool terminated;
    bool logs;
  };
  const Case cases[] = {
      {259, true, true},    // 260 bytes with its zero: fits exactly
      {259, false, true},   // 259 bytes, the zero comes from the buffer
      {260, false, false},  // fills the buffer, no zero
      {260, true, false},   // 261 bytes: too long
      {300, true, false},
  };
  for (const Case &c : cases) {
    std::string path = PathOfLength(c.pathLength);
    ASSERT_EQ(c.pathLength, path.size());
    SetDebugFile(c.terminated ? std::string(path.c_str(), path.size() + 1) : path);
    {
      Module module;
      ASSERT_TRUE(module.Load());
      module.Init();
    }
    // A 259-character prefix is what an unterminated path would be cut to.
    std::string logged = ReadFile(path.substr(0, 259));
    if (c.logs) {
      EXPECT_EQ(Joined({AttachLine, InitLine, DetachLine, DestroyLine}), logged) << c.pathLength;
    } else {
      EXPECT_TRUE(logged.empty()) << c.pathLength << (c.terminated ? " terminated" : "");
      EXPECT_FALSE(FileExists(path.substr(0, 259))) << path;
    }
    remove(path.substr(0, 259).c_str());
  }
}

// Hundreds of requests of every kind, with the counts changing every round
// so that the rows are laid out anew each time, then unload: the leak
// checkers that run this program find nothing left behind.
TEST_F(LifecycleTest, ManyRequestsLeaveNothingBehind) {
  Module module;
  ASSERT_TRUE(module.Load());
  module.Init();
  const std::vector<BYTE> blocks[] = {MakeBlock({{455, 460}, {980, 990}, {-125, 330}}),
                                      MakeBlock({{455, 460, 470}, {980}, {-125, 330}})};
  PublishedBlock published(SensorMappingName, blocks[0]);
  for (int round = 0; round < 100; ++round) {
    published.Write(blocks[round % 2]);
    BindingList walk({AgentIds({}), AgentIds({1, 5, 1}), AgentIds({1, 7, 2}), AgentIds({1, 9})});
    // A value left in a binding by the host is released, not leaked.
    AsnOctetString &carried = walk[1].value.asnValue.string;
    walk[1].value.asnType = ASN_OCTETSTRING;
    carried.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(16));
    carried.length = 16;
    carried.dynamic = TRUE;
    AsnInteger32 status, index;
    EXPECT_FALSE(module.query(SNMP_PDU_GETNEXT, 0, walk.get(), nullptr, &status, &index));
    EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, status);
    EXPECT_EQ(4, index);
    EXPECT_EQ(AgentIds({1, 5, 2}), ToIds(walk[1].name));
    EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR,
              module.Request(SNMP_PDU_GET, {AgentIds({1, 5, 1}), AgentIds({1, 2, 2})}));
    EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, module.Request(SNMP_PDU_SET, {AgentIds({1, 2, 1})}));
  }
}

}  // namespace

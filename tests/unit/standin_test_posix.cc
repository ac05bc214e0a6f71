// Properties of the POSIX stand-in that the agent relies on and that Windows
// documents, checked where only the stand-in can be looked at.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sensors/sensor_snapshot.h"
#include "tests/unit/agent_test.h"

namespace {

// Where the stand-in keeps the file of a named mapping: /dev/shm, or the
// folder that $DRALVO_SHARED_MEMORY_DIR names.
std::string MappingFile(const char *name) {
  const char *folder = getenv("DRALVO_SHARED_MEMORY_DIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : "/dev/shm") + "/" + name;
}

TEST(StandInMappingTest, AViewLargerThanTheObjectFailsInsteadOfFaulting) {
  std::vector<BYTE> bytes = MakeBlock({{1}, {}, {}});
  bytes.resize(200);
  PublishedBlock published(SensorMappingName, bytes);
  ASSERT_TRUE(published.ok());
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName);
  ASSERT_NE(nullptr, mapping);
  EXPECT_EQ(nullptr, MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SensorBlockSize));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 200);
  EXPECT_NE(nullptr, view);
  UnmapViewOfFile(view);
  SensorBlock destination;
  EXPECT_FALSE(ReadSensorBlock(&destination));
  CloseHandle(mapping);
}

TEST(StandInMappingTest, SessionAndMachineWideNamesAreDistinctObjects) {
  PublishedBlock local("Local\\DralvoNames", MakeBlock({{1}, {}, {}}));
  ASSERT_TRUE(local.ok());
  HANDLE same = OpenFileMappingA(FILE_MAP_READ, FALSE, "DralvoNames");
  EXPECT_NE(nullptr, same);
  if (same != nullptr) CloseHandle(same);
  EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\DralvoNames"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  struct stat info;
  EXPECT_EQ(0, stat(MappingFile("DralvoNames").c_str(), &info));
  PublishedBlock global("Global\\DralvoNames", MakeBlock({{2}, {}, {}}));
  EXPECT_EQ(0, stat(MappingFile("Global\\DralvoNames").c_str(), &info));
}

// A child that publishes a mapping under `name` and then waits to be
// killed; it says when it has published by closing its end of the pipe.
pid_t StartCreator(const char *name) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name);
    if (mapping == nullptr || GetLastError() != ERROR_SUCCESS) _exit(1);
    close(ready[1]);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  while (read(ready[0], &byte, 1) > 0) {
  }
  close(ready[0]);
  return child;
}

bool Opens(const char *name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping != nullptr) CloseHandle(mapping);
  return mapping != nullptr;
}

// As on Windows, a mapping lives as long as its creator, however that ends:
// what a killed creator leaves behind opens as no mapping at all, and the
// next creator takes the name without anyone cleaning up by hand.
TEST(StandInMappingTest, AMappingEndsWithItsCreatorEvenWhenKilled) {
  const char *name = "DralvoKilledCreator";
  pid_t child = StartCreator(name);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(Opens(name));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  struct stat info;
  EXPECT_EQ(0, stat(MappingFile("DralvoKilledCreator").c_str(), &info));  // the file stays...
  EXPECT_FALSE(Opens(name));                                  // ...but is no mapping
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  HANDLE next = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  EXPECT_TRUE(Opens(name));
  CloseHandle(next);
  EXPECT_FALSE(Opens(name));
  EXPECT_NE(0, stat(MappingFile("DralvoKilledCreator").c_str(), &info));
}

// Creators that start together over a name left behind: exactly one of them
// makes the mapping, every other one finds it live.
TEST(StandInMappingTest, CreatorsRacingOverALeftoverNameMakeOneMapping) {
  const char *name = "DralvoRacingCreators";
  pid_t killed = StartCreator(name);
  ASSERT_GT(killed, 0);
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);

  for (int round = 0; round < 20; ++round) {
    int start[2], done[2];
    ASSERT_EQ(0, pipe(start));
    ASSERT_EQ(0, pipe(done));
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      pid_t child = fork();
      if (child == 0) {
        close(start[1]);
        close(done[1]);
        char byte;
        if (read(start[0], &byte, 1) != 0) _exit(3);
        HANDLE mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name);
        int result = mapping == nullptr ? 2 : GetLastError() == ERROR_SUCCESS ? 0 : 1;
        // Everyone holds on until all have tried.
        if (read(done[0], &byte, 1) != 0) _exit(3);
        _exit(result);
      }
      children.push_back(child);
    }
    close(start[0]);
    close(done[0]);
    close(start[1]);  // go
    usleep(20000);
    close(done[1]);
    int created = 0, opened = 0;
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) ++created;
      if (WEXITSTATUS(status) == 1) ++opened;
    }
    EXPECT_EQ(1, created) << "round " << round;
    EXPECT_EQ(5, opened) << "round " << round;
    // The last creator's exit took its mapping with it.
    EXPECT_FALSE(Opens(name));
  }
  unlink(MappingFile("DralvoRacingCreators").c_str());
}

TEST(StandInMappingTest, BadNamesAndHandlesAreRefused) {
  for (const char *name : {"", "a/b", "Global\\", "Global\\a\\b", "Session\\1\\x"}) {
    EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, FALSE, name)) << name;
    EXPECT_EQ(nullptr,
              CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name))
        << name;
  }
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "x"));
  EXPECT_EQ(nullptr, MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 1));
  EXPECT_FALSE(CloseHandle(nullptr));
  int local = 0;
  EXPECT_FALSE(UnmapViewOfFile(&local));
}

TEST(StandInMappingTest, AReadOnlyHandleCannotMapForWriting) {
  PublishedBlock published("DralvoReadOnly", MakeBlock({}));
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "DralvoReadOnly");
  ASSERT_NE(nullptr, mapping);
  EXPECT_EQ(nullptr, MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  CloseHandle(mapping);
}

// The documented order: component by component as unsigned numbers, and a
// prefix before everything it begins.
TEST(StandInSnmpUtilTest, IdentifiersCompareComponentByComponent) {
  struct Case {
    Ids first, second;
    int sign;
  };
  const Case cases[] = {
      {{1, 2, 9}, {1, 2, 3, 4}, 1},  {{1, 2}, {1, 2, 0}, -1}, {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 4294967295u}, {1, 2}, 1}, {{}, {0}, -1},
  };
  for (const Case &c : cases) {
    AsnObjectIdentifier a = {static_cast<UINT>(c.first.size()), const_cast<UINT *>(c.first.data())};
    AsnObjectIdentifier b = {static_cast<UINT>(c.second.size()),
                             const_cast<UINT *>(c.second.data())};
    int result = SnmpUtilOidCmp(&a, &b);
    EXPECT_EQ(c.sign, (result > 0) - (result < 0));
    result = SnmpUtilOidCmp(&b, &a);
    EXPECT_EQ(-c.sign, (result > 0) - (result < 0));
  }
  Ids x = {1, 2, 3, 4}, y = {1, 2, 3, 5};
  AsnObjectIdentifier a = {4, x.data()}, b = {4, y.data()};
  EXPECT_EQ(0, SnmpUtilOidNCmp(&a, &b, 3));
}

int Format(char *buffer, size_t size, size_t count, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = _vsnprintf_s(buffer, size, count, format, args);
  va_end(args);
  return length;
}

TEST(StandInCrtTest, BoundedFormattingCutsOnlyWhenAskedTo) {
  char buffer[8];
  EXPECT_EQ(3, Format(buffer, sizeof buffer, _TRUNCATE, "%d", 123));
  EXPECT_STREQ("123", buffer);
  EXPECT_EQ(-1, Format(buffer, sizeof buffer, _TRUNCATE, "%s", "0123456789"));
  EXPECT_STREQ("0123456", buffer);
  EXPECT_EQ(-1, Format(buffer, sizeof buffer, 4, "%s", "0123456789"));
  EXPECT_STREQ("0123", buffer);
  EXPECT_EQ(3, sprintf_s(buffer, sizeof buffer, "%d", 123));
  EXPECT_EQ(0, strcpy_s(buffer, sizeof buffer, "abc"));
  EXPECT_STREQ("abc", buffer);
  // As on Windows, a result that does not fit ends the process.
  EXPECT_DEATH(Format(buffer, sizeof buffer, sizeof buffer, "%s", "0123456789"),
               "invalid parameter");
  EXPECT_DEATH(sprintf_s(buffer, sizeof buffer, "%s", "too long for it"), "invalid parameter");
  EXPECT_DEATH(strcpy_s(buffer, sizeof buffer, "too long for it"), "invalid parameter");
}

// Keys are folders below the registry root, values are files holding the
// value's bytes; no key path gets out of the root. Each test starts with the
// key SOFTWARE\DralvoTest\Sub holding the value Path.
class StandInRegistryTest : public ::testing::Test {
 protected:
  static constexpr char Value[] = "C:\\log.txt";

  void SetUp() override {
    HKEY key;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest\\Sub", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Path", 0, REG_SZ,
                                            reinterpret_cast<const BYTE *>(Value), sizeof Value));
    RegCloseKey(key);
  }
  void TearDown() override {
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest\\Sub", &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "Path");
      RegCloseKey(key);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest\\Sub");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest");
  }
};

TEST_F(StandInRegistryTest, AValueIsAFileHoldingItsBytes) {
  const char *root = getenv("DRALVO_REGISTRY_ROOT");
  ASSERT_NE(nullptr, root) << "the test runs with its own registry root";
  EXPECT_EQ(std::string(Value, sizeof Value),
            ReadFile(std::string(root) + "/HKEY_LOCAL_MACHINE/SOFTWARE/DralvoTest/Sub/Path"));
}

TEST_F(StandInRegistryTest, QueriesReportSizesAndMissingValuesAsOnWindows) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest\\Sub", &key));
  char buffer[32];
  DWORD size = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Path", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(buffer), &size));
  EXPECT_EQ(sizeof Value, size);
  size = sizeof buffer;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Path", nullptr, nullptr,
                                            reinterpret_cast<BYTE *>(buffer), &size));
  EXPECT_EQ(sizeof Value, size);
  EXPECT_STREQ(Value, buffer);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, nullptr,
                                                   reinterpret_cast<BYTE *>(buffer), &size));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "Path"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "Path"));
  RegCloseKey(key);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", &key));
}

TEST_F(StandInRegistryTest, NoKeyOrValueNameLeavesTheRoot) {
  HKEY key;
  for (const char *climbing : {"..", "SOFTWARE\\..\\..", "SOFTWARE\\.", "\\SOFTWARE",
                               "SOFTWARE\\\\DralvoTest", "SOFTWARE/../..", "/etc"}) {
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, climbing, &key)) << climbing;
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, climbing, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr))
        << climbing;
  }
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest", &key));
  for (const char *name : {"..", "../../x", "a/b"})
    EXPECT_NE(ERROR_SUCCESS,
              RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 1))
        << name;
  RegCloseKey(key);
}

TEST_F(StandInRegistryTest, OnlyAKeyWithoutSubkeysIsDeleted) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest", &key));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(key, nullptr));
  RegCloseKey(key);
  EXPECT_NE(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest"));
  // A key's values go with it.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest\\Sub"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoTest", &key));
}

// Files that could make an open wait (a FIFO without a writer or a reader)
// hold up neither the reading of a setting nor a log line: each is passed
// over at once. A child process runs each case, and a blocked one is ended
// by its alarm.
TEST(StandInFilesTest, NoFileCanBlockASettingOrALogLine) {
  std::string fifo = ScratchPath("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_EXIT(
      {
        alarm(5);
        HKEY key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoFifo", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        std::string value = std::string(getenv("DRALVO_REGISTRY_ROOT")) +
                            "/HKEY_LOCAL_MACHINE/SOFTWARE/DralvoFifo/V";
        mkfifo(value.c_str(), 0600);
        char buffer[16];
        DWORD size = sizeof buffer;
        LONG status =
            RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size);
        unlink(value.c_str());
        RegCloseKey(key);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DralvoFifo");
        exit(status == ERROR_FILE_NOT_FOUND ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        alarm(5);
        FILE *file = nullptr;
        exit(fopen_s(&file, fifo.c_str(), "a") != 0 && file == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  unlink(fifo.c_str());
}

}  // namespace

// Properties of the POSIX stand-in that the agent relies on and that Windows
// documents, checked where only the stand-in can be looked at.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "agent/debug_log.h"
#include "sensors/sensor_snapshot.h"
#include "tests/unit/agent_test.h"

namespace {

// Where the stand-in keeps the file of a named mapping of this account: in
// its session's folder or the global one, in /dev/shm or the folder that
// $DRALVO_SHARED_MEMORY_DIR names.
std::string MappingFile(const std::string &name) {
  const char *folder = getenv("DRALVO_SHARED_MEMORY_DIR");
  std::string base = folder != nullptr && *folder != '\0' ? folder : "/dev/shm";
  const std::string global = "Global\\";
  if (name.compare(0, global.size(), global) == 0)
    return base + "/dralvo-global/" + name.substr(global.size());
  return base + "/dralvo-session-" + std::to_string(geteuid()) + "/" + name;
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

// Whatever else sits at a name is no mapping: opening it fails at once as
// for a missing name, without waiting on a FIFO or following a link, even
// to a live mapping; and a creator neither waits on it nor takes it over.
// A child runs each case, and one that blocks is ended by its alarm.
TEST(StandInMappingTest, OnlyARegularFileAtTheNameIsAMapping) {
  const char *name = "DralvoNotAMapping";
  std::string path = MappingFile(name);
  std::string fifo = ScratchPath("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  PublishedBlock live("DralvoLiveTarget", MakeBlock({{1}, {}, {}}));
  ASSERT_TRUE(live.ok());
  struct Case {
    const char *what;
    bool (*make)(const std::string &path, const std::string &fifo);
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a link to a FIFO", [](const std::string &p,
                              const std::string &f) { return symlink(f.c_str(), p.c_str()) == 0; }},
      {"a link to a live mapping",
       [](const std::string &p, const std::string &) {
         return symlink(MappingFile("DralvoLiveTarget").c_str(), p.c_str()) == 0;
       }},
      {"a link to /dev/zero",
       [](const std::string &p, const std::string &) {
         return symlink("/dev/zero", p.c_str()) == 0;
       }},
      {"a folder",
       [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0700) == 0; }},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(c.make(path, fifo)) << c.what;
    EXPECT_EXIT(
        {
          alarm(5);
          bool opened = OpenFileMappingA(FILE_MAP_READ, FALSE, name) != nullptr ||
                        GetLastError() != ERROR_FILE_NOT_FOUND ||
                        OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name) != nullptr ||
                        GetLastError() != ERROR_FILE_NOT_FOUND;
          bool created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                            name) != nullptr;
          exit(opened || created ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  unlink(fifo.c_str());
}

// Windows sections never shrink, so a view never faults there. Here the
// object's file can be cut short by its creator: what went reads as zeros,
// and a read of the block in that moment is refused, not a crash.
std::string shrinkingFile;
void (*originalCopy)(SensorBlock *, const void *) = nullptr;
void ShrinkThenCopy(SensorBlock *destination, const void *view) {
  if (truncate(shrinkingFile.c_str(), 0) != 0) abort();
  originalCopy(destination, view);
}

TEST(StandInMappingTest, AViewNeverFaultsWhenItsObjectShrinks) {
  PublishedBlock published(SensorMappingName, MakeBlock({{1}, {2}, {3}}));
  ASSERT_TRUE(published.ok());
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName);
  ASSERT_NE(nullptr, mapping);
  const BYTE *view =
      static_cast<const BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SensorBlockSize));
  ASSERT_NE(nullptr, view);
  EXPECT_NE(0, view[0]);
  ASSERT_EQ(0, truncate(MappingFile(SensorMappingName).c_str(), 0));
  std::vector<BYTE> zeros(SensorBlockSize, 0);
  EXPECT_EQ(0, memcmp(zeros.data(), view, SensorBlockSize));
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);

  ASSERT_EQ(0, truncate(MappingFile(SensorMappingName).c_str(), SensorBlockSize));
  published.Write(MakeBlock({{1}, {2}, {3}}));
  shrinkingFile = MappingFile(SensorMappingName);
  originalCopy = copySensorBlock;
  copySensorBlock = ShrinkThenCopy;
  SensorBlock destination;
  EXPECT_FALSE(ReadSensorBlock(&destination));
  copySensorBlock = originalCopy;
}

// Only the stand-in's own views are looked after: any other SIGBUS goes on
// to the handler that was there before.
void ExitOnBusError(int) { _exit(42); }

TEST(StandInMappingTest, AFaultOutsideTheViewsReachesTheHandlerBefore) {
  std::string file = ScratchPath("foreign");
  EXPECT_EXIT(
      {
        signal(SIGBUS, ExitOnBusError);
        PublishedBlock published("DralvoForeignFault", MakeBlock({}));
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "DralvoForeignFault");
        const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
        if (view == nullptr || fd < 0 || ftruncate(fd, 4096) != 0) exit(1);
        volatile BYTE *foreign =
            static_cast<BYTE *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (foreign == MAP_FAILED || ftruncate(fd, 0) != 0) exit(1);
        exit(foreign[0]);
      },
      ::testing::ExitedWithCode(42), "");
  unlink(file.c_str());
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

// A system account, for the cases that play another local user.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

bool FindAccount(const char *name, Account *account) {
  struct passwd *entry = getpwnam(name);
  if (entry == nullptr) return false;
  *account = {entry->pw_uid, entry->pw_gid};
  return true;
}

// In a child process: becomes `account` (if given) for good.
void BecomeAccount(const Account *account) {
  if (account == nullptr) return;
  if (setgroups(0, nullptr) != 0 || setresgid(account->gid, account->gid, account->gid) != 0 ||
      setresuid(account->uid, account->uid, account->uid) != 0)
    _exit(99);
}

// A child that publishes a mapping of 64 bytes of `fill` under `name`, as
// `account` if given, and then waits to be killed; it says when it has
// published by closing its end of the pipe.
pid_t StartCreator(const char *name, const Account *account = nullptr, BYTE fill = 1) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    BecomeAccount(account);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name);
    if (mapping == nullptr || GetLastError() != ERROR_SUCCESS) _exit(1);
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 64);
    if (view == nullptr) _exit(1);
    memset(view, fill, 64);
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

// Runs `body` in a child process as `account`; its exit status, or -1.
template <typename Body>
int RunAs(const Account &account, Body body) {
  pid_t child = fork();
  if (child == 0) {
    BecomeAccount(&account);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first byte of the mapping `name` as this process opens it; 0 when it
// opens none.
int FirstByte(const char *name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping == nullptr) return 0;
  const BYTE *view = static_cast<const BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1));
  int first = view != nullptr ? view[0] : 0;
  if (view != nullptr) UnmapViewOfFile(view);
  CloseHandle(mapping);
  return first;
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
  EXPECT_FALSE(Opens(name));                                              // ...but is no mapping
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
    int start[2], tried[2], done[2];
    ASSERT_EQ(0, pipe(start));
    ASSERT_EQ(0, pipe(tried));
    ASSERT_EQ(0, pipe(done));
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      pid_t child = fork();
      if (child == 0) {
        close(start[1]);
        close(tried[0]);
        close(done[1]);
        char byte;
        if (read(start[0], &byte, 1) != 0) _exit(3);
        HANDLE mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name);
        int result = mapping == nullptr ? 2 : GetLastError() == ERROR_SUCCESS ? 0 : 1;
        // Everyone holds on until all have tried, however slowly a loaded
        // machine lets each one get there.
        if (write(tried[1], "t", 1) != 1) _exit(3);
        if (read(done[0], &byte, 1) != 0) _exit(3);
        _exit(result);
      }
      children.push_back(child);
    }
    close(start[0]);
    close(tried[1]);
    close(done[0]);
    close(start[1]);  // go
    char byte;
    for (int i = 0; i < 6 && read(tried[0], &byte, 1) == 1; ++i) {
    }
    close(tried[0]);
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

// Each account's names without a prefix are its own, as a Windows session's
// are, and "Global\" names are root's: only what the name's rightful
// creator made is read, whatever other accounts put in the folders. Each
// test has a base folder of its own that anyone can write, as /dev/shm, and
// plays the other users (nobody, daemon) in child processes.
class StandInNamespaceTest : public ::testing::Test {
 protected:
  static constexpr char Name[] = "DralvoTrust";
  static constexpr char GlobalName[] = "Global\\DralvoTrust";
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can play other users";
    ASSERT_TRUE(FindAccount("nobody", &nobody_) && FindAccount("daemon", &daemon_));
    const char *was = getenv("DRALVO_SHARED_MEMORY_DIR");
    if (was != nullptr) saved_ = was;
    folder_ = ScratchPath("shm");
    ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
    ASSERT_EQ(0, chmod(folder_.c_str(), 01777));
    setenv("DRALVO_SHARED_MEMORY_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (folder_.empty()) return;
    if (saved_.empty())
      unsetenv("DRALVO_SHARED_MEMORY_DIR");
    else
      setenv("DRALVO_SHARED_MEMORY_DIR", saved_.c_str(), 1);
    EXPECT_EQ(0, system(("rm -rf '" + folder_ + "'").c_str()));
  }
  void Creator(const char *name, const Account *account, BYTE fill) {
    pid_t child = StartCreator(name, account, fill);
    ASSERT_GT(child, 0);
    children_.push_back(child);
  }

  // A child that becomes `account`, does `take` and, if that succeeds, holds
  // on to what it took until the test ends; given once it has.
  template <typename Take>
  pid_t Holder(const Account &account, Take take) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      BecomeAccount(&account);
      if (!take()) _exit(1);
      close(ready[1]);
      for (;;) pause();
    }
    children_.push_back(child);
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
    return child;
  }

  Account nobody_, daemon_;
  std::string folder_, saved_;
  std::vector<pid_t> children_;
};

// The error of creating `name`, or 0 when it was created (and closed again).
int CreateError(const char *name) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name);
  if (mapping == nullptr) return static_cast<int>(GetLastError());
  CloseHandle(mapping);
  return 0;
}

TEST_F(StandInNamespaceTest, EachAccountHasItsOwnNamesAndRootTheGlobalOnes) {
  Creator(Name, &nobody_, 9);
  EXPECT_EQ(0, FirstByte(Name));
  EXPECT_EQ(0, RunAs(daemon_, [] { return FirstByte(Name); }));
  EXPECT_EQ(9, RunAs(nobody_, [] { return FirstByte(Name); }));
  Creator(Name, nullptr, 5);
  EXPECT_EQ(5, FirstByte(Name));
  EXPECT_EQ(9, RunAs(nobody_, [] { return FirstByte(Name); }));

  Creator(GlobalName, nullptr, 7);
  EXPECT_EQ(7, RunAs(daemon_, [] { return FirstByte(GlobalName); }));
  // No other account may make a global name where anyone could have made
  // the global folder.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RunAs(nobody_, [] { return CreateError("Global\\DralvoOther"); }));
}

// An object that others may write, or that has a second name (a hard link
// keeps a file whatever happens to its name), is not read.
TEST_F(StandInNamespaceTest, AnObjectOthersMayWriteOrWithASecondNameIsNoMapping) {
  Creator(GlobalName, nullptr, 7);
  std::string file = MappingFile(GlobalName), second = folder_ + "/second";
  for (mode_t mode : {0664, 0646}) {
    ASSERT_EQ(0, chmod(file.c_str(), mode));
    EXPECT_EQ(0, RunAs(daemon_, [] { return FirstByte(GlobalName); })) << std::oct << mode;
  }
  ASSERT_EQ(0, chmod(file.c_str(), 0644));
  ASSERT_EQ(0, link(file.c_str(), second.c_str()));
  EXPECT_EQ(0, FirstByte(GlobalName));
  ASSERT_EQ(0, unlink(second.c_str()));
  EXPECT_EQ(7, FirstByte(GlobalName));
}

// A read lock needs only read access, which everyone has: however many a
// reader takes on a killed creator's object, the object stays dead, and
// the next creator replaces it.
TEST_F(StandInNamespaceTest, ReadersLocksKeepNoDeadCreatorsObjectAlive) {
  for (const char *name : {Name, GlobalName}) {
    pid_t killed = StartCreator(name, nullptr, 7);
    ASSERT_GT(killed, 0);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    std::string file = MappingFile(name);
    pid_t locker = Holder(nobody_, [&] {
      int fd = open(file.c_str(), O_RDONLY);
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
    });
    EXPECT_TRUE(kill(locker, 0) == 0 && waitpid(locker, nullptr, WNOHANG) == 0) << name;
    EXPECT_FALSE(Opens(name)) << name;
    Creator(name, nullptr, 8);
    EXPECT_EQ(8, FirstByte(name)) << name;
  }
}

// Creators take turns by a lock that only the namespace's owner may take:
// another account holding a lock on the folder itself (which it can where
// the folder may be listed) keeps no creator waiting.
TEST_F(StandInNamespaceTest, NoOtherAccountKeepsACreatorWaiting) {
  Creator(GlobalName, nullptr, 7);
  std::string global = folder_ + "/dralvo-global";
  ASSERT_EQ(0, chmod(global.c_str(), 0755));
  pid_t locker = Holder(nobody_, [&] {
    int fd = open(global.c_str(), O_RDONLY | O_DIRECTORY);
    return fd >= 0 && flock(fd, LOCK_SH) == 0 &&
           open((global + "/\\creators").c_str(), O_RDONLY) < 0;
  });
  EXPECT_TRUE(kill(locker, 0) == 0 && waitpid(locker, nullptr, WNOHANG) == 0);
  EXPECT_EXIT(
      {
        alarm(5);
        exit(CreateError("Global\\DralvoTrustOther"));
      },
      ::testing::ExitedWithCode(0), "");
}

// A base folder that another account could change is no place for names:
// creators are refused, and readers find nothing, even a live mapping.
TEST_F(StandInNamespaceTest, NoNameIsReadOrMadeUnderAFolderOthersMayChange) {
  Creator(GlobalName, nullptr, 7);
  std::string theirs = folder_ + "/theirs", inner = theirs + "/shm";
  ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
  ASSERT_EQ(0, mkdir(inner.c_str(), 01777));
  ASSERT_EQ(0, chown(theirs.c_str(), nobody_.uid, nobody_.gid));
  struct Case {
    const char *what;
    std::string base;
    mode_t mode;
  };
  const Case cases[] = {
      {"a folder anyone may write, without the sticky bit", folder_, 0777},
      {"a folder its group may write", folder_, 0775},
      {"a folder below one that nobody owns", inner, 01777},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(0, chmod(c.base.c_str(), c.mode));
    setenv("DRALVO_SHARED_MEMORY_DIR", c.base.c_str(), 1);
    EXPECT_EQ(0, FirstByte(GlobalName)) << c.what;
    EXPECT_EQ(0, RunAs(daemon_, [] { return FirstByte(GlobalName); })) << c.what;
    EXPECT_EQ(ERROR_ACCESS_DENIED, CreateError("DralvoLoose")) << c.what;
    EXPECT_EQ(ERROR_ACCESS_DENIED, CreateError("Global\\DralvoLoose")) << c.what;
  }
  setenv("DRALVO_SHARED_MEMORY_DIR", folder_.c_str(), 1);
  ASSERT_EQ(0, chmod(folder_.c_str(), 01777));
  EXPECT_EQ(7, FirstByte(GlobalName));
  // A namespace folder others may write is none either.
  std::string global = folder_ + "/dralvo-global";
  ASSERT_EQ(0, chmod(global.c_str(), 01777));
  EXPECT_EQ(0, RunAs(daemon_, [] { return FirstByte(GlobalName); }));
  ASSERT_EQ(0, chmod(global.c_str(), 0711));
  EXPECT_EQ(7, RunAs(daemon_, [] { return FirstByte(GlobalName); }));
}

// Whoever makes a namespace's folder first, and whatever they put in it,
// root's creator takes the folder back and publishes; readers never read
// what the other account left there. An account that is not root is
// refused instead, as it cannot take its folder back.
TEST_F(StandInNamespaceTest, RootTakesBackTheNamespacesAnotherAccountMadeFirst) {
  struct Case {
    const char *name;
    std::string folder;
    int (*make)(const std::string &path);
  };
  const Case cases[] = {
      {Name, "dralvo-session-0", [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
      {GlobalName, "dralvo-global",
       [](const std::string &p) {
         int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
         return fd >= 0 && ftruncate(fd, 64) == 0 && close(fd) == 0 ? 0 : -1;
       }},
      {"Global\\DralvoTrustFolder", "dralvo-global",
       [](const std::string &p) {
         // Folders within folders, deeper than a removal goes.
         std::string inner = p;
         for (int depth = 0; depth < 40; ++depth, inner += "/x")
           if (mkdir(inner.c_str(), 0755) != 0) return -1;
         return 0;
       }},
  };
  for (const Case &c : cases) {
    std::string folder = folder_ + "/" + c.folder;
    std::string file = MappingFile(c.name);
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
    ASSERT_EQ(0, RunAs(nobody_,
                       [&] {
                         return (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) &&
                                        chmod(folder.c_str(), 0777) == 0
                                    ? c.make(file)
                                    : -1;
                       }))
        << c.name;
    EXPECT_EQ(0, FirstByte(c.name)) << c.name;
    Creator(c.name, nullptr, 6);
    EXPECT_EQ(6, FirstByte(c.name)) << c.name;
    if (c.name != Name) {
      EXPECT_EQ(6, RunAs(daemon_, [&] { return FirstByte(c.name); })) << c.name;
    }
    struct stat status;
    ASSERT_EQ(0, stat(folder.c_str(), &status));
    EXPECT_EQ(0u, status.st_uid) << c.name;
    EXPECT_EQ(0711u, status.st_mode & 07777) << c.name;
  }

  std::string daemons = folder_ + "/dralvo-session-" + std::to_string(daemon_.uid);
  ASSERT_EQ(0, RunAs(nobody_, [&] { return mkdir(daemons.c_str(), 0711); }));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RunAs(daemon_, [] { return CreateError(Name); }));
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

// Writes one log line to `path` as the agent does, and gives the setting
// back as it was.
void LogTo(const std::string &path) {
  BYTE wasEnabled = debugEnabled;
  std::string wasPath = debugFilePath;
  debugEnabled = 1;
  strcpy_s(debugFilePath, sizeof debugFilePath, path.c_str());
  DebugLog("a log line\n");
  strcpy_s(debugFilePath, sizeof debugFilePath, wasPath.c_str());
  debugEnabled = wasEnabled;
}

// A link anywhere on the log's path, at its name or as a folder on its way,
// is not followed: the file it leads to is left as it was, and none is made
// where it leads.
TEST(StandInFilesTest, TheLogFollowsNoLink) {
  std::string top = ScratchPath("log-links");
  ASSERT_EQ(0, mkdir(top.c_str(), 0700));
  ASSERT_EQ(0, mkdir((top + "/real").c_str(), 0700));
  ASSERT_EQ(0, mkdir((top + "/real/inner").c_str(), 0700));
  std::string target = top + "/real/inner/dralvo.log";
  FILE *file = fopen(target.c_str(), "w");
  ASSERT_NE(nullptr, file);
  fputs("the file's own line\n", file);
  fclose(file);
  ASSERT_EQ(0, symlink(target.c_str(), (top + "/at-the-name").c_str()));
  ASSERT_EQ(0, symlink((top + "/real/inner").c_str(), (top + "/folder").c_str()));
  ASSERT_EQ(0, symlink((top + "/real").c_str(), (top + "/outer").c_str()));
  for (const char *path :
       {"/at-the-name", "/folder/dralvo.log", "/folder/new.log", "/outer/inner/dralvo.log",
        "/outer/inner/new.log", "/real/../outer/inner/new.log"}) {
    LogTo(top + path);
    EXPECT_EQ("the file's own line\n", ReadFile(target)) << path;
    EXPECT_FALSE(FileExists(top + "/real/inner/new.log")) << path;
  }
  // An ordinary path is written, ".." included.
  LogTo(top + "/real/../real/inner/plain.log");
  EXPECT_EQ("a log line\n", ReadFile(top + "/real/inner/plain.log"));
  EXPECT_EQ(0, system(("rm -rf '" + top + "'").c_str()));
}

// A log that the agent makes is for the service's account alone, whatever
// the umask it runs with; one that is there keeps its mode.
TEST(StandInFilesTest, ANewLogIsItsOwnersAlone) {
  std::string made = ScratchPath("new-log"), kept = ScratchPath("kept-log");
  ASSERT_EQ(0, close(open(kept.c_str(), O_CREAT | O_WRONLY, 0640)));
  ASSERT_EQ(0, chmod(kept.c_str(), 0640));
  mode_t was = umask(0);
  LogTo(made);
  LogTo(kept);
  umask(was);
  struct stat status;
  ASSERT_EQ(0, stat(made.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);
  ASSERT_EQ(0, stat(kept.c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ("a log line\n", ReadFile(kept));
  unlink(made.c_str());
  unlink(kept.c_str());
}

}  // namespace

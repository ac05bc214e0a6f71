// The stand-in's SIGBUS handler may be in the chain of any handler
// installed after it, which hands on the faults it does not take: its code
// must be there for as long as it can be called. A fault outside every view,
// after such a handler was installed and the stand-in's module unloaded,
// still ends the process by SIGBUS, as it would have without either.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "sensors/sensor_snapshot.h"
#include "tests/lifecycle/module_host.h"
#include "tests/support/test_support.h"

namespace {

// A handler installed after the stand-in's, which hands every fault on to
// the one it replaced, as a well-behaved handler does.
struct sigaction replaced;
void HandOn(int signal, siginfo_t *info, void *context) {
  if ((replaced.sa_flags & SA_SIGINFO) != 0) {
    replaced.sa_sigaction(signal, info, context);
  } else if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN) {
    replaced.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
  }
}

void InstallHandingOn() {
  struct sigaction mine = {};
  mine.sa_sigaction = HandOn;
  mine.sa_flags = SA_SIGINFO;
  sigaction(SIGBUS, &mine, &replaced);
}

// Touches a page of a file of its own that has been cut short: a SIGBUS
// outside every view of the stand-in's.
void FaultOutsideTheViews() {
  std::string file = ScratchPath("cut-short");
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
  unlink(file.c_str());
  if (fd < 0 || ftruncate(fd, 4096) != 0) exit(1);
  volatile char *page = static_cast<char *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) exit(1);
  exit(page[0]);
}

// The module reads the block, and the handler comes after: the module's
// handler was in place only while it read, so the new one hands on to the
// one before it, and the module goes as usual.
TEST(BusHandlerTest, AHandlerInstalledAfterAReadNeverReachesTheUnloadedModule) {
  EXPECT_EXIT(
      {
        PublishedBlock published(SensorMappingName, MakeBlock({{455}, {980}, {-125}}));
        Module module;
        if (!module.Load() || module.Request(SNMP_PDU_GET, {AgentIds({1, 2, 1})}) != 0) exit(1);
        InstallHandingOn();
        module.Unload();
        FaultOutsideTheViews();
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

// A handler installed over the stand-in's while a view is mapped keeps the
// stand-in's module loaded, whatever unloads it: the stand-in alone in a
// module of its own, to install the handler in the middle of a view.
TEST(BusHandlerTest, AHandlerInstalledOverAViewKeepsTheStandInLoaded) {
  EXPECT_EXIT(
      {
        void *standIn = dlopen(DRALVO_MAPPING_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (standIn == nullptr) exit(1);
        auto create =
            reinterpret_cast<decltype(&CreateFileMappingA)>(dlsym(standIn, "CreateFileMappingA"));
        auto map = reinterpret_cast<decltype(&MapViewOfFile)>(dlsym(standIn, "MapViewOfFile"));
        auto unmap =
            reinterpret_cast<decltype(&UnmapViewOfFile)>(dlsym(standIn, "UnmapViewOfFile"));
        auto close = reinterpret_cast<decltype(&CloseHandle)>(dlsym(standIn, "CloseHandle"));
        if (create == nullptr || map == nullptr || unmap == nullptr || close == nullptr) exit(1);
        HANDLE mapping = create(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "DralvoBus");
        void *view = mapping != nullptr ? map(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 64) : nullptr;
        if (view == nullptr) exit(1);
        InstallHandingOn();
        unmap(view);
        close(mapping);
        dlclose(standIn);
        if (dlopen(DRALVO_MAPPING_MODULE, RTLD_NOW | RTLD_NOLOAD) == nullptr) exit(2);
        FaultOutsideTheViews();
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace

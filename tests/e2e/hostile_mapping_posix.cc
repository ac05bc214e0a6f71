// What any local user can publish at the sensor mapping's name while no
// monitor holds it: a live mapping (its creator holds it) that is no proper
// block.
//   hostile_mapping small       a mapping of 200 bytes, a block's first 200
//   hostile_mapping shrinking   a mapping of the block's size whose object is
//                               cut to 0 bytes and grown back, non-stop
// Prints "ready" once the mapping is live; runs until SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

constexpr char Name[] = "SFSharedMemory_ALM";

// The file that holds the mapping "Name" (see the stand-in's file mappings).
std::string MappingFile() {
  const char *folder = getenv("DRALVO_SHARED_MEMORY_DIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : "/dev/shm") + "/" + Name;
}

void Ready() {
  printf("ready\n");
  fflush(stdout);
}

int Small() {
  std::vector<BYTE> bytes = MakeBlock({{45}, {}, {}});
  bytes.resize(200);
  PublishedBlock published(Name, bytes);
  if (!published.ok()) return 1;
  Ready();
  while (!stopRequested) pause();
  return 0;
}

int Shrinking() {
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TestBlockSize, Name);
  if (mapping == nullptr || GetLastError() != ERROR_SUCCESS) return 1;
  int fd = open(MappingFile().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  Ready();
  while (!stopRequested) {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, TestBlockSize) != 0) return 1;
  }
  close(fd);
  CloseHandle(mapping);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGTERM, RequestStop);
  signal(SIGINT, RequestStop);
  if (argc == 2 && strcmp(argv[1], "small") == 0) return Small();
  if (argc == 2 && strcmp(argv[1], "shrinking") == 0) return Shrinking();
  fprintf(stderr, "usage: hostile_mapping small|shrinking\n");
  return 2;
}

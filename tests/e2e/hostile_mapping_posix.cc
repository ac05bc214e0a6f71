// What a local user can do to the sensor mapping's name and files, and how
// long a read takes:
//   hostile_mapping small        a mapping of 200 bytes, a block's first 200
//   hostile_mapping shrinking    a mapping of the block's size whose object
//                                is cut to 0 bytes and grown back, non-stop
//   hostile_mapping read-lock FILE
//                                a read lock on FILE, which needs only read
//                                access, held until stopped
//   hostile_mapping flood FOLDER N
//                                N FIFOs in FOLDER, then stops
//   hostile_mapping read-time NAME N
//                                opens, maps and closes the mapping NAME N
//                                times; prints the microseconds of each read
// The first three print "ready" once in place and run until SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

constexpr char Name[] = "SFSharedMemory_ALM";

// The file that holds this account's mapping "Name" (see the stand-in's
// object namespaces).
std::string MappingFile() {
  const char *folder = getenv("DRALVO_SHARED_MEMORY_DIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : "/dev/shm") +
         "/dralvo-session-" + std::to_string(geteuid()) + "/" + Name;
}

void Ready() {
  printf("ready\n");
  fflush(stdout);
}

int WaitForStop() {
  Ready();
  while (!stopRequested) pause();
  return 0;
}

int Small() {
  std::vector<BYTE> bytes = MakeBlock({{45}, {}, {}});
  bytes.resize(200);
  PublishedBlock published(Name, bytes);
  if (!published.ok()) return 1;
  return WaitForStop();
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

int ReadLock(const char *file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    perror(file);
    return 1;
  }
  return WaitForStop();
}

int Flood(const char *folder, long count) {
  for (long i = 0; i < count; ++i) {
    std::string path = std::string(folder) + "/" + Name + "-" + std::to_string(i);
    if (mkfifo(path.c_str(), 0644) != 0) {
      perror(path.c_str());
      return 1;
    }
  }
  return 0;
}

int ReadTime(const char *name, long count) {
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < count; ++i) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) {
      fprintf(stderr, "no mapping \"%s\" (error %lu)\n", name,
              static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, TestBlockSize);
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(mapping);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double microseconds =
      (static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec)) / 1e3 /
      static_cast<double>(count);
  printf("%.1f\n", microseconds);
  return 0;
}

long Count(const char *text) {
  char *end = nullptr;
  long count = strtol(text, &end, 10);
  return end != text && *end == '\0' && count > 0 ? count : -1;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGTERM, RequestStop);
  signal(SIGINT, RequestStop);
  std::string mode = argc >= 2 ? argv[1] : "";
  if (argc == 2 && mode == "small") return Small();
  if (argc == 2 && mode == "shrinking") return Shrinking();
  if (argc == 3 && mode == "read-lock") return ReadLock(argv[2]);
  if (argc == 4 && mode == "flood" && Count(argv[3]) > 0) return Flood(argv[2], Count(argv[3]));
  if (argc == 4 && mode == "read-time" && Count(argv[3]) > 0)
    return ReadTime(argv[2], Count(argv[3]));
  fprintf(stderr,
          "usage: hostile_mapping small|shrinking | read-lock FILE | flood FOLDER N | "
          "read-time NAME N\n");
  return 2;
}

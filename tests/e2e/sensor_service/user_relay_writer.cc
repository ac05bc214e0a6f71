// user_relay_writer VERSION SIZE | stuck: what any interactive user's
// program may do to the sensor service's relay section, for the service's
// test under Wine: writes it every 250 ms, as a relay would, with a block
// whose version and size fields are VERSION and SIZE (readings 45.25 °C,
// 1500 RPM, 1.21 V), so that the test can show which the service passes on;
// or ("stuck") begins a write and never ends it, as a relay stopped in the
// middle would. Says "wrote" on stdout after its first write.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tools/publisher/sensor_block.h"
#include "tools/sensor_service/relay_section.h"

int main(int argc, char **argv) {
  bool stuck = argc == 2 && strcmp(argv[1], "stuck") == 0;
  if (argc != 3 && !stuck) {
    fputs("usage: user_relay_writer VERSION SIZE | stuck\n", stderr);
    return 2;
  }
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, RelaySectionName);
  void *view = mapping == nullptr ? nullptr
                                  : MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                  sizeof(RelaySection));
  if (view == nullptr) {
    fprintf(stderr, "user_relay_writer: no relay section (error %lu)\n", GetLastError());
    return 1;
  }
  auto *section = static_cast<RelaySection *>(view);
  if (stuck) {
    section->sequence |= 1;
    puts("wrote");
    fflush(stdout);
    for (;;) Sleep(1000);
  }
  SensorBlock block = LaidOutBlock(Readings({4525}, {1500}, {121}));
  block.version = static_cast<WORD>(strtoul(argv[1], nullptr, 10));
  block.size = static_cast<DWORD>(strtoul(argv[2], nullptr, 10));
  for (bool said = false;; Sleep(250)) {
    if (WriteRelaySection(section, 1, 250, RelayCopied, &block, true) && !said) {
      puts("wrote");
      fflush(stdout);
      said = true;
    }
  }
}

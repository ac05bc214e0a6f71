// dralvo-publish: plays the hardware monitor. Creates the shared block that
// the agent reads, fills it with readings and keeps it published until it is
// stopped (Ctrl-C), then removes it.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/windows_api.h"
#include "sensors/sensor_snapshot.h"
#include "tools/publisher/readings.h"
#include "tools/publisher/sensor_block.h"

namespace {

const char Usage[] =
    "Usage: dralvo-publish [options]\n"
    "Publishes sensor readings in the shared block \"SFSharedMemory_ALM\" until stopped.\n"
    "\n"
    "Readings (in real units; each option may be repeated, up to 32 of a kind):\n"
    "  --temp C          a temperature in degrees Celsius, such as 45.5\n"
    "  --fan RPM         a fan speed, such as 980\n"
    "  --volt V          a voltage, such as -1.25\n"
    "  --file PATH       readings from a file of lines 'temp 45.5', 'fan 980', 'volt -1.25'\n"
    "  --hwmon [DIR]     this machine's own sensors, from /sys/class/hwmon or DIR,\n"
    "                    read anew every second\n"
    "  --drift           let the readings wander a little every second\n"
    "\n"
    "Where:\n"
    "  --global          publish under \"Global\\SFSharedMemory_ALM\" instead\n"
    "  --name NAME       publish under NAME instead (a monitor in another session, as a\n"
    "                    relay's tests play it)\n"
    "  --seconds N       stop by itself after N seconds\n"
    "\n"
    "What a faulty publisher would publish (for tests):\n"
    "  --block-version N   another version than 1\n"
    "  --block-size N      another size field than 402\n"
    "  --temp-count N, --fan-count N, --volt-count N\n"
    "                      other counts than the readings given (0 to 65535)\n"
    "\n"
    "  --version         print the version and stop\n";

// The handler only sets this flag, since a signal handler may do very little; main's loop polls it
// and does the unmapping and printing in ordinary code.
volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

struct Options {
  Readings readings;
  bool drift = false;
  bool hwmon = false;
  std::string hwmonRoot = "/sys/class/hwmon";
  std::string name = SensorMappingName;
  long long seconds = -1;
  long long version = SensorBlockVersion;
  long long size = SensorBlockSize;
  long long counts[3] = {-1, -1, -1};
};

bool ParseNumber(const char *text, long long low, long long high, long long *value) {
  // Accepts the text only if all of it is a number: "12x" leaves `end` at the x and the empty text
  // leaves it at the start. A number too large for long long comes back as the type's limit, which
  // lies outside every range in the table and so is refused as well.
  char *end = nullptr;
  long long parsed = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Parses the command line; on a mistake, says what was wrong.
bool ParseOptions(int argc, char **argv, Options *options, std::string *error) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needValue = [&]() {
      if (value == nullptr) *error = option + " needs a value";
      return value != nullptr;
    };
    struct Numeric {
      const char *name;
      long long low, high;
      long long *target;
    };
    const Numeric numerics[] = {
        {"--seconds", 0, 1000000000LL, &options->seconds},
        {"--block-version", 0, 65535, &options->version},
        {"--block-size", 0, 4294967295LL, &options->size},
        {"--temp-count", 0, 65535, &options->counts[0]},
        {"--fan-count", 0, 65535, &options->counts[1]},
        {"--volt-count", 0, 65535, &options->counts[2]},
    };
    const Numeric *numeric = nullptr;
    for (const Numeric &candidate : numerics)
      if (option == candidate.name) numeric = &candidate;

    if (option == "--temp" || option == "--fan" || option == "--volt") {
      if (!needValue()) return false;
      SensorKind kind = option == "--temp"  ? SensorKind::Temperature
                        : option == "--fan" ? SensorKind::Fan
                                            : SensorKind::Voltage;
      if (!AddReading(kind, value, &options->readings, error)) return false;
      ++i;
    } else if (option == "--file") {
      if (!needValue() || !ReadReadingsFile(value, &options->readings, error)) return false;
      ++i;
    } else if (option == "--hwmon") {
      options->hwmon = true;
      if (value != nullptr && value[0] != '-') {
        options->hwmonRoot = value;
        ++i;
      }
    } else if (option == "--drift") {
      options->drift = true;
    } else if (option == "--global") {
      options->name = SensorGlobalMappingName;
    } else if (option == "--name") {
      if (!needValue()) return false;
      options->name = value;
      ++i;
    } else if (numeric != nullptr) {
      if (!needValue()) return false;
      if (!ParseNumber(value, numeric->low, numeric->high, numeric->target)) {
        *error = option + " takes a whole number from " + std::to_string(numeric->low) + " to " +
                 std::to_string(numeric->high);
        return false;
      }
      ++i;
    } else {
      *error = "unknown option '" + option + "'";
      return false;
    }
  }
  return true;
}

// Lays out one block, as a faulty publisher would where the options say so,
// and copies it into the shared memory in one go.
void WriteBlock(BYTE *view, const Options &options, const Readings &readings) {
  SensorBlock block = LaidOutBlock(readings);
  block.version = static_cast<WORD>(options.version);
  block.size = static_cast<DWORD>(options.size);
  WORD *counts[] = {&block.temperatureCount, &block.fanCount, &block.voltageCount};
  for (size_t g = 0; g < SensorKindCount; ++g)
    if (options.counts[g] >= 0) *counts[g] = static_cast<WORD>(options.counts[g]);
  memcpy(view, &block, sizeof block);
}

// "1 fan", "2 fans", "0 fans".
std::string Counted(size_t count, const char *noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Reports a failure at run time and gives main its exit status, 1; mistakes on the command line
// exit with 2 instead.
int Fail(const std::string &message) {
  fprintf(stderr, "dralvo-publish: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(Usage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("dralvo-publish %s\n", DRALVO_VERSION);
      return 0;
    }
  }
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "dralvo-publish: %s (try --help)\n", error.c_str());
    return 2;
  }
  std::vector<HwmonSensor> sensors;
  if (options.hwmon) {
    if (!FindHwmonSensors(options.hwmonRoot, &sensors, &error)) return Fail(error);
    // Which index is which sensor, so that .1.2.1 can be told apart from .1.2.2.
    size_t numbers[3] = {};
    for (const HwmonSensor &sensor : sensors)
      printf("%s %zu: %s\n", KindName(sensor.kind), ++numbers[static_cast<int>(sensor.kind)],
             sensor.name.c_str());
    options.readings = HwmonReadings(sensors);
  }

  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      SensorBlockSize, options.name.c_str());
  if (mapping == nullptr) {
    DWORD failure = GetLastError();
    // Global names need a privilege, and no name is published where another
    // account could change what it holds.
    return Fail("cannot create \"" + options.name + "\" (error " + std::to_string(failure) + ")" +
                (failure == ERROR_ACCESS_DENIED
                     ? ": this account may not publish that name there (a global name needs "
                       "the right to make one; the shared-memory folder must be one that no "
                       "other account can change)"
                     : ""));
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return Fail(std::string("\"") + options.name + "\" is already published by another program");
  }
  BYTE *view =
      static_cast<BYTE *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, SensorBlockSize));
  if (view == nullptr) {
    DWORD failure = GetLastError();
    CloseHandle(mapping);
    return Fail("cannot map \"" + options.name + "\" (error " + std::to_string(failure) + ")");
  }

  signal(SIGINT, RequestStop);
  signal(SIGTERM, RequestStop);
  WriteBlock(view, options, options.readings);
  printf("Publishing \"%s\": %s, %s, %s%s. Ctrl-C stops.\n", options.name.c_str(),
         Counted(options.readings[SensorKind::Temperature].size(), "temperature").c_str(),
         Counted(options.readings[SensorKind::Fan].size(), "fan").c_str(),
         Counted(options.readings[SensorKind::Voltage].size(), "voltage").c_str(),
         options.hwmon   ? ", read every second"
         : options.drift ? ", drifting"
                         : "");
  fflush(stdout);

  auto start = std::chrono::steady_clock::now();
  long lastSecond = 0;
  while (!stopRequested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.seconds >= 0 && elapsed >= static_cast<double>(options.seconds)) break;
    long second = static_cast<long>(elapsed);
    if (second == lastSecond || (!options.drift && !options.hwmon)) continue;
    lastSecond = second;
    Readings readings = options.readings;
    if (options.hwmon) {
      std::vector<std::string> warnings;
      RereadHwmonSensors(&sensors, &warnings);
      for (const std::string &warning : warnings)
        fprintf(stderr, "dralvo-publish: %s\n", warning.c_str());
      readings = HwmonReadings(sensors);
    }
    WriteBlock(view, options, options.drift ? Drifted(readings, elapsed) : readings);
  }

  UnmapViewOfFile(view);
  CloseHandle(mapping);
  printf("Stopped; \"%s\" is no longer published.\n", options.name.c_str());
  return 0;
}

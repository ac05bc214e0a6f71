// dralvo-relay: started at a user's logon, copies the SpeedFan block of the
// user's desktop session, which the SNMP service in session 0 cannot see,
// into the sensor service's relay section, which it can. It only opens and
// writes that section: the service (--source relay) creates it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "sensors/sensor_snapshot.h"
#include "tools/sensor_service/log_file.h"
#include "tools/sensor_service/relay_section.h"

namespace {

const char Usage[] =
    "Usage: dralvo-relay [options]\n"
    "Copies the SpeedFan block \"SFSharedMemory_ALM\" of this session for the sensor service\n"
    "DralvoSensors (installed with SOURCE=relay), which publishes it for the Dralvo agent.\n"
    "Started at every user's logon; it runs until the session ends.\n"
    "\n"
    "  --monitor-name NAME  the block to copy (SFSharedMemory_ALM)\n"
    "  --interval MS        how often it is copied (1000)\n"
    "  --log PATH           where the relay says what it does\n"
    "                       (%LOCALAPPDATA%\\Dralvo\\dralvo-relay.log)\n"
    "  --version            print the version and stop\n";

// A write of the section that stays under way for this many intervals was
// left by a relay that stopped in the middle: it is taken over.
constexpr int StuckIntervals = 3;

FILE *logFile = nullptr;
std::string lastSaid;

void Say(const std::string &line) {
  if (line == lastSaid || logFile == nullptr) return;
  lastSaid = line;
  WriteLogLine(logFile, "dralvo-relay", line);
}

std::string DefaultLog() {
  char folder[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return "dralvo-relay.log";
  std::string dralvo = std::string(folder) + "\\Dralvo";
  CreateDirectoryA(dralvo.c_str(), nullptr);
  return dralvo + "\\dralvo-relay.log";
}

int Refuse(const std::string &message) {
  fprintf(stderr, "dralvo-relay: %s (try --help)\n", message.c_str());
  return 2;
}

// The monitor's block, copied until two copies in a row agree, as the
// agent reads it: Missing when it is not there, Unmappable when its first
// 402 bytes cannot be mapped (a smaller block, which the agent refuses),
// Unsteady when it never holds still.
enum class Found { Copied, Missing, Unmappable, Unsteady };
Found CopyMonitorBlock(const char *name, SensorBlock *block, std::string *why) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping == nullptr) {
    *why = std::string("no \"") + name + "\" in this session (SpeedFan is not running here)";
    return Found::Missing;
  }
  const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof *block);
  if (view == nullptr) {
    *why = std::string("\"") + name + "\" is refused: its first 402 bytes cannot be mapped";
    CloseHandle(mapping);
    return Found::Unmappable;
  }
  SensorBlock copies[2];
  memcpy(&copies[0], view, sizeof *block);
  Found found = Found::Unsteady;
  for (int taken = 1; taken < SensorBlockCopies && found != Found::Copied; ++taken) {
    for (int pause = 0; pause < SensorCopyPause; ++pause) YieldProcessor();
    memcpy(&copies[taken % 2], view, sizeof *block);
    if (memcmp(&copies[0], &copies[1], sizeof *block) == 0) found = Found::Copied;
  }
  *block = copies[0];
  if (found != Found::Copied) *why = std::string("\"") + name + "\" never holds still";
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  std::string monitor = SensorMappingName, logPath;
  long interval = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool takesValue = option == "--monitor-name" || option == "--interval" || option == "--log";
    if (takesValue && value == nullptr) return Refuse(option + " needs a value");
    char *end = nullptr;
    if (option == "--help" || option == "-h") {
      fputs(Usage, stdout);
      return 0;
    } else if (option == "--version") {
      printf("dralvo-relay %s\n", DRALVO_VERSION);
      return 0;
    } else if (option == "--monitor-name") {
      monitor = value;
    } else if (option == "--log") {
      logPath = value;
    } else if (option == "--interval") {
      interval = strtol(value, &end, 10);
      if (*end != '\0' || interval < 100 || interval > 60000)
        return Refuse("--interval takes 100 to 60000 milliseconds");
    } else {
      return Refuse("unknown option '" + option + "'");
    }
    if (takesValue) ++i;
  }
  if (logPath.empty()) logPath = DefaultLog();
  logFile = OpenLogFile(logPath);
  if (logFile == nullptr) return Refuse("cannot write " + logPath);
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  Say("copying \"" + monitor + "\" of session " + std::to_string(session) + " every " +
      std::to_string(interval) + " ms");

  HANDLE mapping = nullptr;
  RelaySection *section = nullptr;
  uint32_t seenSequence = 0;  // the section's sequence, and how long it has stood
  int standing = 0;
  for (;; Sleep(static_cast<DWORD>(interval))) {
    if (section == nullptr) {
      mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, RelaySectionName);
      void *view = mapping == nullptr ? nullptr
                                      : MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                      sizeof(RelaySection));
      if (view == nullptr) {
        if (mapping != nullptr) CloseHandle(mapping);
        Say(std::string("no \"") + RelaySectionName + "\" (error " +
            std::to_string(GetLastError()) +
            "): the sensor service does not run with --source relay; waiting for it");
        continue;
      }
      section = static_cast<RelaySection *>(view);
      if (__atomic_load_n(&section->magic, __ATOMIC_ACQUIRE) != RelayMagic ||
          section->layoutVersion != RelayLayoutVersion) {
        Say(std::string("\"") + RelaySectionName + "\" is not a relay section of this version");
        UnmapViewOfFile(section);
        CloseHandle(mapping);
        section = nullptr;
        continue;
      }
      Say(std::string("opened \"") + RelaySectionName + "\"");
    }
    // In the service's own session the agent sees SpeedFan's block itself,
    // and the block of that name is the service's: copying it would keep
    // the readings alive after SpeedFan stops.
    if (section->serviceSession == session && monitor == SensorMappingName) {
      Say("this is the sensor service's own session: the agent reads SpeedFan's block here "
          "without a relay, which stops");
      return 1;
    }

    SensorBlock block;
    std::string why;
    Found found = CopyMonitorBlock(monitor.c_str(), &block, &why);
    if (found == Found::Unsteady) {
      Say(why + ": tried again at the next interval");
      continue;
    }
    const char *fault = found == Found::Copied ? SensorBlockFault(block) : nullptr;
    if (fault != nullptr) why = "\"" + monitor + "\" is refused: " + fault;
    uint32_t state = found == Found::Missing                          ? RelayNoMonitor
                     : found == Found::Unmappable || fault != nullptr ? RelayRefused
                                                                      : RelayCopied;

    uint32_t sequence = __atomic_load_n(&section->sequence, __ATOMIC_ACQUIRE);
    standing = sequence == seenSequence ? standing + 1 : 0;
    seenSequence = sequence;
    // Another session's relay that copies its SpeedFan keeps the section
    // while it writes; this one takes over once that one has stopped.
    if (section->writerSession != session && section->state == RelayCopied &&
        standing < StuckIntervals) {
      Say("the relay of session " + std::to_string(section->writerSession) +
          " copies its SpeedFan: waiting until it stops");
      continue;
    }
    if (!WriteRelaySection(section, session, static_cast<uint32_t>(interval), state,
                           state == RelayCopied ? &block : nullptr, standing >= StuckIntervals))
      continue;
    seenSequence = __atomic_load_n(&section->sequence, __ATOMIC_ACQUIRE);
    standing = 0;
    Say(state == RelayCopied ? "copying \"" + monitor + "\"" : why);
  }
}

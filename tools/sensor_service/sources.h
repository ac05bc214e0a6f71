// The hardware monitors the service reads, one read at a time.
#pragma once

#include <string>

#include "tools/sensor_service/source_reading.h"

enum class SourceStatus {
  Live,     // the readings are the monitor's now
  Stopped,  // the monitor publishes nothing now (`why` says what was found)
  Busy,     // the monitor holds its block; the next read tries again
};

// HWiNFO's shared memory ("Global\HWiNFO_SENS_SM2"), copied once under its
// mutex and read from the copy.
SourceStatus ReadHwinfo(SourceReadings *readings, std::string *why);

// LibreHardwareMonitor's web server on 127.0.0.1:port, GET /data.json.
SourceStatus ReadLhm(int port, SourceReadings *readings, std::string *why);

// SpeedFan in a user's session, through the relay section that the relay
// started at that user's logon writes (tools/sensor_service/relay_section.h).
// Stopped while no relay writes, or while the relay finds no block it may
// pass on.
SourceStatus ReadRelay(SourceReadings *readings, std::string *why);

// The admin's settings for the sensor service, from a small text file
// beside it (dralvo-sensors.conf):
//   source hwinfo|lhm|relay  which hardware monitor to read (relay: a
//                         SpeedFan in a user's session, through its relay)
//   port N                the port of LibreHardwareMonitor's web server
//   include TEXT          publish only the readings named so (any number)
//   exclude TEXT          never publish the readings named so
// TEXT is a reading's key or its label, exactly as the service's table
// shows them. Blank lines and text after '#' are ignored.
#pragma once

#include <string>
#include <vector>

#include "tools/sensor_service/source_reading.h"

enum class SourceName { Hwinfo, Lhm, Relay };

struct SensorSettings {
  SourceName source = SourceName::Hwinfo;
  int port = 8085;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

// "hwinfo", "lhm" or "relay"; false for another name.
bool ParseSourceName(const std::string &text, SourceName *source);
const char *SourceNameText(SourceName source);

// The settings of the file at `path`, over those already in `settings`; a
// missing file leaves them as they are. False, naming the line, for a line
// that is not a setting.
bool ReadSensorSettings(const std::string &path, SensorSettings *settings, std::string *error);

// Whether the settings let this reading be published.
bool Chosen(const SensorSettings &settings, const SourceReading &reading);

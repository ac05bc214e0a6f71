// The service's work: read the monitor at every interval, map its readings
// and publish them, and remove the block while the monitor is stopped.
#pragma once

#include <windows.h>

#include <string>

#include "tools/sensor_service/sensor_settings.h"

struct LoopOptions {
  SensorSettings settings;
  std::string folder;  // where the order and table files are kept
  DWORD intervalMs = 1000;
};

// Where each line of the service's log goes.
using LogLine = void (*)(const std::string &line);

// Runs until `stop` is signalled; the block is removed when it returns.
void RunSensorLoop(const LoopOptions &options, HANDLE stop, LogLine log);

// Reads the monitor once and writes its table (and why it could not be
// read) into `text`; false when the monitor is stopped.
bool SensorTable(const LoopOptions &options, std::string *text);

// The files of the service's folder.
std::string OrderPath(const LoopOptions &options);
std::string TablePath(const LoopOptions &options);

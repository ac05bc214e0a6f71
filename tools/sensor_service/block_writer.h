// The block the agent reads ("SFSharedMemory_ALM"), published by the sensor
// service: created only where no other program publishes one, written whole
// at each change, and removed when there is nothing to publish.
#pragma once

#include <string>

#include "platform/windows_api.h"
#include "sensors/sensor_snapshot.h"
#include "tools/publisher/sensor_block.h"
#include "tools/publisher/sensor_readings.h"

struct BlockWriter {
  HANDLE mapping = nullptr;
  BYTE *view = nullptr;
  SensorBlock last = {};  // what the view holds
};

enum class BlockOpen { Opened, TakenByOther, Failed };

// Creates the block under the name the agent opens first. TakenByOther,
// changing nothing, when a block of that name (or of its Global\ name) is
// there already: it belongs to another monitor, which keeps it.
BlockOpen OpenSensorBlock(BlockWriter *writer, std::string *error);

// Writes the readings when they differ from what the block holds, in one
// copy of the whole block: the agent's read, which copies the block until
// two copies agree, then sees the old block or the new one.
void WriteSensorBlock(BlockWriter *writer, const Readings &readings);

// Removes the block (when it is open): the agent then finds no monitor.
void CloseSensorBlock(BlockWriter *writer);

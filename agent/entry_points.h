// State of the exported entry points that outlives one call.
#pragma once

#include "platform/windows_api.h"

// Set by a successful read of the sensor block; cleared by every GET.
extern BYTE snapshotValid;

// State of the exported entry points that outlives one call.
#pragma once

#include "platform/windows_api.h"

// Set by a successful read of the sensor block; cleared by every GET, and
// by a GET-NEXT that finds the snapshot too old.
extern BYTE snapshotValid;
// The tick count (milliseconds) of the read that set snapshotValid.
extern ULONGLONG snapshotTime;

// How long a GET-NEXT may serve a stored snapshot, in milliseconds: long
// enough for a whole walk, short enough that a manager that only walks sees
// the monitor's readings of a moment ago, or an error once it has gone.
constexpr ULONGLONG SnapshotMaxAge = 1000;

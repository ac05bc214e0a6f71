// Stopping and starting the Windows SNMP service, which keeps its extension
// agents loaded while it runs: stopped, it lets go of the agent's DLL, so
// that the DLL can be replaced or removed; started again, it reads its
// registrations anew.
#pragma once

#include <string>

// Stops the service and waits until it has stopped. false when it is not
// installed; *said is what happened, for the installer's log.
bool StopSnmpService(std::wstring *said);

// Starts the service (unless it runs already) and waits until it runs.
// false when it is not installed; *said is what happened.
bool StartSnmpService(std::wstring *said);

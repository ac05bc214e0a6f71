// The registry keys under HKEY_LOCAL_MACHINE that the agent, its installers
// and its hosts name, each spelled once: as macros, so that the narrow and
// the wide spelling (L"" DRALVO_AGENT_KEY) come from the same literal.
#pragma once

// The agent's own key: its settings, and what its registration names.
#define DRALVO_AGENT_KEY "SOFTWARE\\Tellwyn\\Dralvo\\CurrentVersion"

// The Windows SNMP service's key, and the key under it whose values name the
// extension agents' keys, each holding its DLL's Pathname.
#define DRALVO_SNMP_SERVICE_KEY "SYSTEM\\CurrentControlSet\\Services\\SNMP"
#define DRALVO_SNMP_PARAMETERS_KEY DRALVO_SNMP_SERVICE_KEY "\\Parameters"
#define DRALVO_EXTENSION_AGENTS_KEY DRALVO_SNMP_PARAMETERS_KEY "\\ExtensionAgents"

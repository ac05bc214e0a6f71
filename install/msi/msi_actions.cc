// The custom actions of Dralvo's Windows Installer packages (Dralvo.wxs),
// which register the agent with the SNMP service as install.cmd does and
// remove it as uninstall.cmd does, restart the service around the change,
// and refuse what the service could not run. Everything they do is said in
// the installer's log (msiexec /l*v), each line starting "Dralvo: ".
//
// DralvoPrepare (immediate, before costing) checks and gathers: it refuses
// the 32-bit package on 64-bit Windows and a downgrade, keeps the debug log
// and the install folder of what is installed unless they are given,
// checks DEBUGFILE, and hands the registration as it stands to the
// rollback actions. The deferred actions run as Local System with the data
// the package gives them (CustomActionData).
#include <windows.h>
// (after windows.h, which they need)
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "install/msi/agent_registration.h"
#include "install/msi/log_folder.h"
#include "install/msi/snmp_service.h"
#include "module/registry_keys.h"

namespace {

// A string that an MSI function writes into a buffer, asked for its size
// first: get(buffer, &size) as MsiGetPropertyW takes them.
template <typename Get>
std::wstring Fetch(Get get) {
  wchar_t small[1];
  DWORD size = 0;
  UINT status = get(small, &size);
  if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) return std::wstring();
  std::wstring value(++size, L'\0');
  if (get(&value[0], &size) != ERROR_SUCCESS) return std::wstring();
  value.resize(size);
  return value;
}

std::wstring Property(MSIHANDLE install, const wchar_t *name) {
  return Fetch(
      [&](wchar_t *buffer, DWORD *size) { return MsiGetPropertyW(install, name, buffer, size); });
}

std::wstring ProductInfo(const std::wstring &product, const wchar_t *attribute) {
  return Fetch([&](wchar_t *buffer, DWORD *size) {
    return MsiGetProductInfoW(product.c_str(), attribute, buffer, size);
  });
}

// One line in the installer's log; for an error, also what a user sees.
void Say(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring &text) {
  MSIHANDLE record = MsiCreateRecord(1);
  // Field 0 is a template: the text goes in as a field, never formatted.
  MsiRecordSetStringW(record, 0, L"Dralvo: [1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
}

void Say(MSIHANDLE install, const std::wstring &text) { Say(install, INSTALLMESSAGE_INFO, text); }

UINT Refuse(MSIHANDLE install, const std::wstring &why) {
  Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_ICONERROR | MB_OK),
      why + L" Nothing was changed.");
  return ERROR_INSTALL_FAILURE;
}

UINT Fail(MSIHANDLE install, const std::wstring &what, LONG error) {
  Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_ICONERROR | MB_OK),
      what + L" (error " + std::to_wstring(error) + L").");
  return ERROR_INSTALL_FAILURE;
}

// The first product code of a list that FindRelatedProducts made.
std::wstring FirstProduct(const std::wstring &codes) { return codes.substr(0, codes.find(L';')); }

}  // namespace

extern "C" UINT __stdcall DralvoPrepare(MSIHANDLE install) {
  bool removing = Property(install, L"REMOVE") == L"ALL";
  std::wstring version = Property(install, L"ProductVersion");
  if (!removing && Property(install, L"DralvoPackageArch") == L"x86" &&
      !Property(install, L"VersionNT64").empty())
    return Refuse(install,
                  L"This is the package for 32-bit (x86) Windows, but this Windows is "
                  L"64-bit: its SNMP service could not load the 32-bit agent. Install "
                  L"Dralvo-" +
                      version + L"-x64.msi instead.");
  std::wstring newer = FirstProduct(Property(install, L"DRALVO_NEWER_FOUND"));
  if (!removing && !newer.empty())
    return Refuse(install, L"A newer version of Dralvo, " + ProductInfo(newer, L"VersionString") +
                               L", is installed (product code " + newer + L"): to install " +
                               version + L", remove it first.");

  // Where the agent is, for a repair or a removal, and where it goes, for an
  // upgrade, unless given: where this product, or the version it replaces,
  // was installed (else Windows Installer takes the package's default).
  if (Property(install, L"INSTALLDIR").empty()) {
    bool maintenance = !Property(install, L"Installed").empty();
    std::wstring product = maintenance ? Property(install, L"ProductCode")
                                       : FirstProduct(Property(install, L"DRALVO_OLDER_FOUND"));
    std::wstring folder =
        product.empty() ? std::wstring() : ProductInfo(product, L"InstallLocation");
    if (!folder.empty()) {
      MsiSetPropertyW(install, L"INSTALLDIR", folder.c_str());
      if (!maintenance)
        Say(install, L"Installs into " + folder + L", where version " +
                         ProductInfo(product, L"VersionString") + L" is.");
    }
  }

  AgentRegistration registration;
  LONG status = ReadAgentRegistration(&registration);
  if (status != ERROR_SUCCESS) return Fail(install, L"Could not read the registry", status);
  std::wstring before = FormatAgentRegistration(registration);
  if (removing) {
    MsiSetPropertyW(install, L"DralvoUnregisterRollback", before.c_str());
    return ERROR_SUCCESS;
  }

  // The debug log that is set stays set, whoever set it.
  std::wstring debugFile = Property(install, L"DEBUGFILE");
  if (debugFile.empty() && registration.hasDebugFile && !registration.debugFile.empty()) {
    debugFile = registration.debugFile;
    MsiSetPropertyW(install, L"DEBUGFILE", debugFile.c_str());
    Say(install, L"Keeps the debug log " + debugFile + L".");
  }
  if (!debugFile.empty()) {
    std::wstring problem = LogFileProblem(debugFile);
    if (!problem.empty()) {
      problem[0] = towupper(problem[0]);
      return Refuse(install, L"DEBUGFILE: " + problem + L".");
    }
  }
  MsiSetPropertyW(install, L"DralvoRegisterRollback", before.c_str());
  return ERROR_SUCCESS;
}

// CustomActionData: the DLL's path, "|", the debug log's (or nothing).
extern "C" UINT __stdcall DralvoRegister(MSIHANDLE install) {
  std::wstring data = Property(install, L"CustomActionData");
  size_t bar = data.find(L'|');
  std::wstring dll = data.substr(0, bar);
  std::wstring debugFile = bar == std::wstring::npos ? std::wstring() : data.substr(bar + 1);
  if (!debugFile.empty()) {
    std::wstring folder = LogFolderOf(debugFile);
    bool made = false;
    DWORD error = MakeLogFolder(folder, &made);
    if (error != ERROR_SUCCESS)
      return Fail(install, L"Could not make the debug log's folder " + folder, error);
    if (made)
      Say(install, L"Made the debug log's folder " + folder +
                       L", writable by Local System and administrators only.");
  }
  std::wstring number;
  bool added = false;
  std::vector<std::wstring> folded;
  LONG status = RegisterAgent(dll, debugFile, &number, &added, &folded);
  if (status != ERROR_SUCCESS)
    return Fail(install, L"Could not register the agent in the registry", status);
  for (const std::wstring &other : folded)
    Say(install, L"Removed extension agent " + other + L", which named the agent again (the " +
                     L"service would load it twice): extension agent " + number + L" stays.");
  Say(install, L"Agent: " + dll);
  if (!debugFile.empty()) Say(install, L"Debug log: " + debugFile);
  Say(install,
      added ? L"Registered the agent with the SNMP service, as extension agent " + number + L"."
            : L"The agent was already registered with the SNMP service, as extension "
              L"agent " +
                  number + L".");
  return ERROR_SUCCESS;
}

// CustomActionData: the path of the package's DLL. A registration that names
// another DLL (install.cmd's, made after this package) stays.
extern "C" UINT __stdcall DralvoUnregister(MSIHANDLE install) {
  std::wstring dll = Property(install, L"CustomActionData");
  AgentRegistration registration;
  LONG status = ReadAgentRegistration(&registration);
  if (status != ERROR_SUCCESS) return Fail(install, L"Could not read the registry", status);
  if (registration.hasPathname) {
    std::wstring registered = ExpandedPathname(registration.pathname);
    if (_wcsicmp(registered.c_str(), dll.c_str()) != 0) {
      Say(install, L"The agent's registration names " + registered + L", not this package's " +
                       dll + L": it stays as it is (uninstall.cmd removes it).");
      return ERROR_SUCCESS;
    }
  }
  std::vector<std::wstring> removed;
  bool removedKey = false;
  status = UnregisterAgent(&removed, &removedKey);
  for (const std::wstring &number : removed)
    Say(install, L"Removed extension agent " + number + L" from the SNMP service.");
  if (removedKey) Say(install, L"Removed the agent's settings, HKLM\\" DRALVO_AGENT_KEY L".");
  if (status != ERROR_SUCCESS)
    return Fail(install, L"Could not remove the agent from the registry", status);
  if (removed.empty() && !removedKey) Say(install, L"The agent was not registered.");
  return ERROR_SUCCESS;
}

// Rollback. CustomActionData: the registration as DralvoPrepare found it.
extern "C" UINT __stdcall DralvoRestore(MSIHANDLE install) {
  AgentRegistration before;
  if (!ParseAgentRegistration(Property(install, L"CustomActionData"), &before)) {
    Say(install, L"Could not put the agent's registration back: no record of it.");
    return ERROR_SUCCESS;
  }
  LONG status = RestoreAgentRegistration(before);
  Say(install, status == ERROR_SUCCESS ? L"Put the agent's registration back as it was."
                                       : L"Could not put the agent's registration back (error " +
                                             std::to_wstring(status) + L").");
  return ERROR_SUCCESS;
}

// The service lets go of the DLL before files change; a service that will
// not stop leaves the file to be replaced at the next restart (3010).
extern "C" UINT __stdcall DralvoStopService(MSIHANDLE install) {
  std::wstring said;
  if (!StopSnmpService(&said) && Property(install, L"CustomActionData") != L"ALL")
    said +=
        L" Add the Windows feature \"Simple Network Management Protocol (SNMP)\": it loads "
        L"the agent when it starts.";
  Say(install, said);
  return ERROR_SUCCESS;
}

// The service reads its registrations anew. One that does not start again
// is said in the log and fails nothing: the agent is installed.
extern "C" UINT __stdcall DralvoStartService(MSIHANDLE install) {
  std::wstring said;
  if (StartSnmpService(&said)) Say(install, said);
  return ERROR_SUCCESS;
}

// Fails the installation at its end, after all the rest was done, when
// DRALVOFAILWHENDEFERRED=1 is given: to see its rollback put back what was.
extern "C" UINT __stdcall DralvoFailWhenDeferred(MSIHANDLE install) {
  Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_ICONERROR | MB_OK),
      L"Failing the installation, as DRALVOFAILWHENDEFERRED=1 asks, to roll it back.");
  return ERROR_INSTALL_FAILURE;
}

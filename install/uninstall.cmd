@echo off
rem Removes the Dralvo SNMP extension agent from the Windows SNMP service:
rem exactly what install.cmd added, and nothing of other agents.
rem
rem   uninstall.cmd
rem
rem Run it from an administrator's command prompt.
rem
rem Exit codes: 0 done, or nothing was installed; 1 wrong arguments; 3 the
rem registry could not be changed (not an administrator); 4 the SNMP service
rem did not start again.
setlocal EnableExtensions EnableDelayedExpansion
rem From a 32-bit prompt on 64-bit Windows (a 32-bit deployment agent's, say)
rem reg would see the 32-bit view of SOFTWARE, which the 64-bit SNMP service
rem never reads.
set "REG_VIEW="
if defined PROCESSOR_ARCHITEW6432 set "REG_VIEW=/reg:64"

set "AGENT_KEY=SOFTWARE\Tellwyn\Dralvo\CurrentVersion"
set "AGENTS=HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"
set "REMOVED=0"

if "%~1"=="/?" goto usage
if "%~1"=="-h" goto usage
if /i "%~1"=="--help" goto usage
if /i "%~1"=="/help" goto usage
if not "%~1"=="" (
  echo uninstall: unexpected argument "%~1".
  call :usage
  exit /b 1
)

for /f "tokens=1,2,*" %%A in ('reg query "%AGENTS%" %REG_VIEW% 2^>nul') do (
  if /i "%%C"=="%AGENT_KEY%" (
    reg delete "%AGENTS%" /v %%A /f %REG_VIEW% >nul 2>&1
    if errorlevel 1 goto registry_error
    echo Removed extension agent %%A from the SNMP service.
    set "REMOVED=1"
  )
)

reg query "HKLM\%AGENT_KEY%" %REG_VIEW% >nul 2>&1
if not errorlevel 1 (
  reg delete "HKLM\%AGENT_KEY%" /f %REG_VIEW% >nul 2>&1
  if errorlevel 1 goto registry_error
  echo Removed the agent's settings, HKLM\%AGENT_KEY%.
  set "REMOVED=1"
)
rem The folders above it go too, unless something else lives in them.
call :remove_if_empty "HKEY_LOCAL_MACHINE\SOFTWARE\Tellwyn\Dralvo"
call :remove_if_empty "HKEY_LOCAL_MACHINE\SOFTWARE\Tellwyn"

if "%REMOVED%"=="0" (
  echo The agent was not installed; nothing was changed.
  exit /b 0
)

sc query SNMP >nul 2>&1
if errorlevel 1 (
  echo The SNMP service is not installed; nothing to restart.
  exit /b 0
)
echo Restarting the SNMP service...
net stop SNMP >nul 2>&1
net start SNMP >nul 2>&1
if errorlevel 1 (
  echo uninstall: the SNMP service did not start again; see the System event log.
  exit /b 4
)
echo The SNMP service is running without the agent.
exit /b 0

:remove_if_empty
reg query "%~1" %REG_VIEW% >nul 2>&1
if errorlevel 1 exit /b 0
set "CONTENT=0"
for /f "delims=" %%L in ('reg query "%~1" %REG_VIEW% 2^>nul') do (
  if /i not "%%L"=="%~1" set "CONTENT=1"
)
if "%CONTENT%"=="0" reg delete "%~1" /f %REG_VIEW% >nul 2>&1
exit /b 0

:usage
echo Usage: uninstall.cmd
echo Removes the agent's registration and settings from the SNMP service, and
echo restarts the service. Other agents stay as they are.
echo Exit codes: 0 done, or nothing was installed; 1 wrong arguments; 3 the
echo registry could not be changed (not an administrator); 4 the SNMP service did
echo not start again.
exit /b 0

:registry_error
echo uninstall: could not change the registry. Run this from an administrator's command prompt.
exit /b 3

@echo off
rem Registers the Dralvo SNMP extension agent with the Windows SNMP service.
rem
rem   install.cmd [DLL] [/debugfile LOGFILE]
rem
rem DLL is the agent to register; by default the DralvoDLL.dll for this
rem machine's architecture beside this script (x64\ or x86\), or the one right
rem beside it. /debugfile switches the agent's debug log on, into LOGFILE.
rem Run it from an administrator's command prompt. Running it again changes
rem nothing but the DLL's path and, when given, the log file.
setlocal EnableExtensions EnableDelayedExpansion

set "AGENT_KEY=SOFTWARE\Tellwyn\Dralvo\CurrentVersion"
set "AGENTS=HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"
set "DLL="
set "DEBUGFILE="

:arguments
if "%~1"=="" goto arguments_done
if "%~1"=="/?" goto usage
if /i "%~1"=="/debugfile" (
  if "%~2"=="" (
    echo install: /debugfile needs the name of the log file.
    exit /b 1
  )
  set "DEBUGFILE=%~f2"
  shift
  shift
  goto arguments
)
set "ARGUMENT=%~1"
if "%ARGUMENT:~0,1%"=="/" (
  echo install: unknown switch "%~1".
  goto usage_error
)
if defined DLL (
  echo install: unexpected argument "%~1".
  goto usage_error
)
set "DLL=%~f1"
shift
goto arguments

:arguments_done
if not defined DLL (
  set "ARCH=x64"
  if /i "%PROCESSOR_ARCHITECTURE%"=="x86" if not defined PROCESSOR_ARCHITEW6432 set "ARCH=x86"
  set "DLL=%~dp0!ARCH!\DralvoDLL.dll"
  if not exist "!DLL!" set "DLL=%~dp0DralvoDLL.dll"
)
if not exist "%DLL%" (
  echo install: the agent "%DLL%" does not exist. Nothing was changed.
  exit /b 2
)

reg add "HKLM\%AGENT_KEY%" /v Pathname /t REG_EXPAND_SZ /d "%DLL%" /f >nul 2>&1
if errorlevel 1 goto registry_error
echo Agent: %DLL%

if defined DEBUGFILE (
  reg add "HKLM\%AGENT_KEY%" /v DebugFile /t REG_SZ /d "!DEBUGFILE!" /f >nul 2>&1
  if errorlevel 1 goto registry_error
  echo Debug log: !DEBUGFILE!
)

rem The service loads the agents named under ExtensionAgents, one value each.
set "NUMBER="
for /f "tokens=1,2,*" %%A in ('reg query "%AGENTS%" 2^>nul') do (
  if /i "%%C"=="%AGENT_KEY%" set "NUMBER=%%A"
)
if defined NUMBER (
  echo The agent was already registered with the SNMP service, as extension agent !NUMBER!.
) else (
  call :first_unused_number
  reg add "%AGENTS%" /v !NUMBER! /t REG_SZ /d "%AGENT_KEY%" /f >nul 2>&1
  if errorlevel 1 goto registry_error
  echo Registered the agent with the SNMP service, as extension agent !NUMBER!.
)

call :restart_service
exit /b %ERRORLEVEL%

:first_unused_number
set /a NUMBER=1
:first_unused_number_next
reg query "%AGENTS%" /v %NUMBER% >nul 2>&1
if errorlevel 1 exit /b 0
set /a NUMBER+=1
goto first_unused_number_next

:restart_service
sc query SNMP >nul 2>&1
if not errorlevel 1 goto restart_installed_service
echo The SNMP service is not installed. Add the Windows feature "Simple Network Management Protocol (SNMP)": it loads the agent when it starts.
exit /b 0
:restart_installed_service
echo Restarting the SNMP service...
net stop SNMP >nul 2>&1
net start SNMP >nul 2>&1
if errorlevel 1 (
  echo install: the SNMP service did not start again; see the System event log.
  exit /b 4
)
echo The SNMP service is running with the agent.
exit /b 0

:registry_error
echo install: could not write to the registry. Run this from an administrator's command prompt.
exit /b 3

:usage_error
call :usage
exit /b 1

:usage
echo Usage: install.cmd [DLL] [/debugfile LOGFILE]
exit /b 0

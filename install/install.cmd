@echo off
rem Registers the Dralvo SNMP extension agent with the Windows SNMP service.
rem
rem   install.cmd [DLL] [/debugfile LOGFILE]
rem
rem DLL is the agent to register; by default the DralvoDLL.dll for this
rem machine's architecture beside this script (x64\ or x86\), or the one right
rem beside it. A DLL built for another architecture than the machine's is
rem refused. /debugfile switches the agent's debug log on, into LOGFILE; a
rem missing folder for it is made, writable by the SNMP service's account
rem (Local System) and administrators only.
rem Run it from an administrator's command prompt. Running it again changes
rem nothing but the DLL's path and, when given, the log file.
rem
rem Exit codes: 0 done; 1 wrong arguments; 2 the DLL is missing, no Windows
rem DLL, or built for another architecture; 3 the registry could not be
rem written (not an administrator); 4 the SNMP service did not start again;
rem 5 the debug log's folder could not be made. On 1, 2, 3 and 5 nothing
rem was changed.
setlocal EnableExtensions EnableDelayedExpansion
rem From a 32-bit prompt on 64-bit Windows (a 32-bit deployment agent's, say)
rem reg would see the 32-bit view of SOFTWARE, which the 64-bit SNMP service
rem never reads.
set "REG_VIEW="
if defined PROCESSOR_ARCHITEW6432 set "REG_VIEW=/reg:64"

set "AGENT_KEY=SOFTWARE\Tellwyn\Dralvo\CurrentVersion"
set "AGENTS=HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"
set "DLL="
set "DEBUGFILE="
set "HERE=%~dp0"

:arguments
if "%~1"=="" goto arguments_done
if "%~1"=="/?" goto usage
if "%~1"=="-h" goto usage
if /i "%~1"=="--help" goto usage
if /i "%~1"=="/help" goto usage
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
call :check_architecture
if errorlevel 1 exit /b 2
if defined DEBUGFILE (
  call :make_log_folder
  if errorlevel 1 exit /b 5
)

reg add "HKLM\%AGENT_KEY%" /v Pathname /t REG_EXPAND_SZ /d "%DLL%" /f %REG_VIEW% >nul 2>&1
if errorlevel 1 goto registry_error
echo Agent: %DLL%

if defined DEBUGFILE (
  reg add "HKLM\%AGENT_KEY%" /v DebugFile /t REG_SZ /d "!DEBUGFILE!" /f %REG_VIEW% >nul 2>&1
  if errorlevel 1 goto registry_error
  echo Debug log: !DEBUGFILE!
)

rem The service loads the agents named under ExtensionAgents, one value each.
set "NUMBER="
for /f "tokens=1,2,*" %%A in ('reg query "%AGENTS%" %REG_VIEW% 2^>nul') do (
  if /i "%%C"=="%AGENT_KEY%" set "NUMBER=%%A"
)
if defined NUMBER (
  echo The agent was already registered with the SNMP service, as extension agent !NUMBER!.
) else (
  call :first_unused_number
  reg add "%AGENTS%" /v !NUMBER! /t REG_SZ /d "%AGENT_KEY%" /f %REG_VIEW% >nul 2>&1
  if errorlevel 1 goto registry_error
  echo Registered the agent with the SNMP service, as extension agent !NUMBER!.
)

call :restart_service
exit /b %ERRORLEVEL%

:check_architecture
rem The service loads only DLLs built for the machine's own architecture (a
rem 32-bit prompt on 64-bit Windows still has a 64-bit service); any other
rem fails to load with error 193, and the agent would answer nothing.
set "MACHINE_ARCH=%PROCESSOR_ARCHITECTURE%"
if defined PROCESSOR_ARCHITEW6432 set "MACHINE_ARCH=%PROCESSOR_ARCHITEW6432%"
call :machine_name "%MACHINE_ARCH%" MACHINE_NAME
set "DLL_MACHINE="
for /f "delims=" %%M in ('cscript //nologo "%HERE%dll-machine.js" "%DLL%" 2^>nul') do set "DLL_MACHINE=%%M"
if not defined DLL_MACHINE (
  echo install: warning: could not read the architecture of "%DLL%" ^(dll-machine.js beside install.cmd, run by cscript^); make sure it is the !MACHINE_NAME! DLL.
  exit /b 0
)
if "%DLL_MACHINE%"=="none" (
  echo install: "%DLL%" is no Windows DLL. Nothing was changed.
  exit /b 1
)
call :machine_name "%DLL_MACHINE%" DLL_NAME
if /i "!DLL_NAME!"=="!MACHINE_NAME!" exit /b 0
echo install: "%DLL%" is built for !DLL_NAME!, but this machine is !MACHINE_NAME!: the SNMP service could not load it. Use the package's DLL for !MACHINE_NAME!. Nothing was changed.
exit /b 1

rem :machine_name ARCHITECTURE_OR_PE_MACHINE VARIABLE
:machine_name
set "%~2=%~1"
if /i "%~1"=="AMD64" set "%~2=x64 (64-bit)"
if /i "%~1"=="8664" set "%~2=x64 (64-bit)"
if /i "%~1"=="x86" set "%~2=x86 (32-bit)"
if /i "%~1"=="14c" set "%~2=x86 (32-bit)"
if /i "%~1"=="ARM64" set "%~2=ARM64"
if /i "%~1"=="aa64" set "%~2=ARM64"
exit /b 0

:make_log_folder
rem A folder made here is writable by the service's account and
rem administrators only: what the service appends to, no user can swap.
for %%F in ("%DEBUGFILE%") do set "LOG_FOLDER=%%~dpF"
set "LOG_FOLDER=%LOG_FOLDER:~0,-1%"
if exist "%LOG_FOLDER%\" exit /b 0
for %%F in ("%LOG_FOLDER%") do set "LOG_PARENT=%%~dpF"
if not exist "%LOG_PARENT%" (
  echo install: neither the debug log's folder "%LOG_FOLDER%" nor the folder above it exists. Nothing was changed.
  exit /b 1
)
mkdir "%LOG_FOLDER%" >nul 2>&1
if errorlevel 1 goto log_folder_error
icacls "%LOG_FOLDER%" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F >nul 2>&1
if errorlevel 1 (
  rmdir "%LOG_FOLDER%" >nul 2>&1
  goto log_folder_error
)
echo Made the debug log's folder %LOG_FOLDER%, writable by Local System and administrators only.
exit /b 0
:log_folder_error
echo install: could not make the debug log's folder "%LOG_FOLDER%". Run this from an administrator's command prompt. Nothing was changed.
exit /b 1

:first_unused_number
set /a NUMBER=1
:first_unused_number_next
reg query "%AGENTS%" /v %NUMBER% %REG_VIEW% >nul 2>&1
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
echo Registers DLL (by default x64\DralvoDLL.dll or x86\DralvoDLL.dll beside this
echo script, as fits this machine) with the SNMP service and restarts it.
echo /debugfile switches the agent's debug log on, into LOGFILE.
echo Exit codes: 0 done; 1 wrong arguments; 2 the DLL is missing, no Windows DLL,
echo or built for another architecture; 3 the registry could not be written (not
echo an administrator); 4 the SNMP service did not start again; 5 the debug log's
echo folder could not be made. On 1, 2, 3 and 5 nothing was changed.
exit /b 0

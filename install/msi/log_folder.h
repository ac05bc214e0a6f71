// The debug log's file and folder, as install.cmd takes them: the file must
// be named by a full path, and a missing folder for it is made, writable by
// the SNMP service's account (Local System) and administrators only, so
// that no user can put something else in the place of the file the service
// appends to. A folder that is there already keeps its rights.
#pragma once

#include <windows.h>

#include <string>

// Why a log file cannot be taken, or empty when it can: a full path (a drive
// or a share) of a file, with no character Windows refuses in a name, whose
// folder exists or can be made (the folder above it exists).
std::wstring LogFileProblem(const std::wstring &file);

// The folder that holds the file, without a closing backslash but for a
// drive's root ("C:\").
std::wstring LogFolderOf(const std::wstring &file);

// Makes the folder unless it exists. *made says whether it was made.
DWORD MakeLogFolder(const std::wstring &folder, bool *made);

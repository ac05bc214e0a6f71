// The debug log's file and folder, as install.cmd takes them: the file must
// be named by a full path, and a missing folder for it is made, writable by
// the SNMP service's account (Local System) and administrators only, so
// that no user can put something else in the place of the file the service
// appends to. A folder that is there already keeps its rights.
#pragma once

#include <windows.h>

#include <string>

// The longest debug log name the agent can use: it reads the value into a
// buffer of MAX_PATH bytes, in the system's code page, and takes a value
// that fills it for none.
constexpr int LongestLogName = MAX_PATH - 1;

// Why a log file cannot be taken, or empty when it can: a full path (a drive
// or a share, not a device's \\.\ or \\?\ path) of a file, at most
// LongestLogName bytes in the system's code page, with no character Windows
// refuses in a name and no device name (con, nul, com1, lpt1...) in it,
// whose folder exists or can be made (the folder above it exists), and
// which, if it exists, is a log the agent wrote (empty, or its first line
// one of the agent's): the agent only ever appends to it.
std::wstring LogFileProblem(const std::wstring &file);

// The folder that holds the file, without a closing backslash but for a
// drive's root ("C:\").
std::wstring LogFolderOf(const std::wstring &file);

// Makes the folder unless it exists. *made says whether it was made.
DWORD MakeLogFolder(const std::wstring &folder, bool *made);

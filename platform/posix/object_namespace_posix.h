// Where the stand-in's named objects live, and which of them are what their
// name promises (see README.md beside this file):
//   BASE/dralvo-session-UID/NAME   "NAME" and "Local\NAME" of account UID
//   BASE/dralvo-global/NAME        "Global\NAME", made by root or by the
//                                  account root handed the folder to
// BASE is /dev/shm, or $DRALVO_SHARED_MEMORY_DIR.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "win32_posix.h"

// A Windows object name taken apart: its namespace and its name there;
// false for a name that names no object.
struct ObjectName {
  bool global = false;
  std::string object;
};
bool ParseObjectName(LPCSTR name, ObjectName *parsed);

// The folder of a namespace, checked from / down, as a descriptor with the
// account that owns it; -1 with the error when it is missing or when anyone
// but root and its rightful owner could have changed what it holds. A
// creator's descriptor can be locked and written (its namespace is made,
// or taken back from another account by root, as needed); a reader's can
// only be looked through.
int OpenNamespace(const ObjectName &name, bool creating, uid_t *owner, DWORD *error);

// Whether a file in a namespace is an object its rightful creator made: a
// regular file with no other name, owned by root or the namespace's owner,
// which no one else may write.
bool IsTrustedObject(const struct stat &status, uid_t owner);

// Whether the object's creator still has it: it holds a write lock on it,
// which needs write access, so no reader can fake it.
bool IsLive(int fd);

// Makes the namespace's creators take turns: an exclusive lock on a file of
// its folder that only the folder's owner may open, so that no reader can
// hold the creators up. Gives the descriptor, whose close ends the turn, or
// -1.
int TakeCreatorsTurn(int folder, uid_t owner);

// Removes whatever is at `name` in the folder `folder`, a folder's contents
// included, without following a link (a tree too deep for that is moved
// aside within the folder); false if it stays.
bool RemoveEntry(int folder, const char *name);

// The Windows error for a failed POSIX call's errno.
DWORD ErrorFromErrno(int error);

// How a call of the stand-in fails, as its Windows original does: the error
// is left for GetLastError, and the call returns its failure value, a null
// handle or pointer, or FALSE.
//   return Fail(ERROR_INVALID_HANDLE);
#pragma once

#include "win32_posix.h"

struct FailureValue {
  template <typename T>
  operator T *() const {
    return nullptr;
  }
  operator BOOL() const { return FALSE; }
};

inline FailureValue Fail(DWORD error) {
  SetLastError(error);
  return {};
}

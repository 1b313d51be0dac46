#pragma once
// What the engine reads of a source file on disk when a node is added from it.
#include <string>

#include "platform/Types.h"

struct SourceFileInfo {
  ULONGLONG size = 0;
  ULONGLONG fileTime = 0;  // last write, FILETIME
  DWORD attributes = 0;    // Windows attribute bits
  bool folder = false;
  bool regular = false;    // a regular file (not a FIFO, device or socket)
};

// False when the Windows-form path leads to nothing.
bool ReadSourceFileInfo(const std::u16string& windowsPath, SourceFileInfo* info);

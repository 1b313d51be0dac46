#pragma once
// What the platform's file code shares about host files: the one way a regular file is
// opened, the error codes of errno values, unique names and folder flushes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Types.h"

namespace plat::detail {

// Opens hostPath with the open flags (O_ACCMODE bits, O_CREAT, O_EXCL, O_APPEND, O_NOFOLLOW)
// only when it is, or becomes, a regular file: an existing entry that is a FIFO, device or
// socket is refused before it is opened (ERROR_BAD_FILE_TYPE), a folder with ERROR_DIRECTORY,
// and the descriptor is checked again after the non-blocking open, so nothing can block on a
// FIFO or a device swapped in meanwhile. 0 and *fd on success, else a Windows error code.
DWORD OpenRegularFile(const std::string& hostPath, int flags, unsigned permissions, int* fd);

// The Windows error code of an errno value of a file call.
DWORD ErrorFromErrno(int error, DWORD otherwise);  // otherwise: for EIO and the rest

// Eight random characters of [a-z0-9] for unique file names.
std::string RandomSuffix();

// The process's file-creation mask, read without changing it (setting it to read it back
// would give files that other threads create meanwhile no mask).
unsigned ProcessUmask();

// Flushes a folder's entries to the device (after a rename into it).
void SyncFolder(const std::string& folder);

// Host paths for the platform's own files (registry hives, recorder state), with the rules
// of the file API.
struct HostFileAccess {
  static DWORD Open(const std::string& hostPath, int flags, unsigned permissions, FileHandle* file);
  static DWORD ReadWhole(const std::string& hostPath, std::vector<uint8_t>* content);
};

// The Windows attributes of a host file whose stat mode (of the file a link leads to) is
// known: what GetFileAttributes answers, without stat'ing it again.
DWORD AttributesOfStatted(const std::string& hostPath, uint32_t mode);

std::string HostBaseName(const std::string& path);
std::string HostDirName(const std::string& path);

}  // namespace plat::detail

#pragma once
// The one file API of the system: every path is Windows-form UTF-16 ("X:\dir\file") and is
// mapped here, through the drive table, to a host file or to a file of the medium in an
// optical drive (served read-only). A name that is not there exactly falls back to the
// case-insensitive match in its folder, so "layout.kfl" opens "LAYOUT.kfl".
//
// Only regular files are opened: a FIFO, a device, a socket or a folder is refused with
// ERROR_BAD_FILE_TYPE or ERROR_DIRECTORY before anything could block on it. Writes to an
// optical drive answer ERROR_WRITE_PROTECT. Results are Windows error codes (0 on success),
// as GetLastError would give them.
//
// A FileHandle belongs to one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Files.h"
#include "platform/Types.h"
#include "platform/WinErrors.h"

namespace plat {

namespace detail {
struct HostFileAccess;  // the platform's own host files
}

enum class FileAccess { Read, Write, ReadWrite };

// CreateFile's dispositions.
enum class FileCreation {
  OpenExisting,      // ERROR_FILE_NOT_FOUND when missing
  CreateNew,         // exclusive: ERROR_FILE_EXISTS when present
  CreateAlways,      // created or emptied
  OpenAlways,        // opened or created
  TruncateExisting,  // emptied; ERROR_FILE_NOT_FOUND when missing
};

struct FileOpenMode {
  FileAccess access = FileAccess::Read;
  FileCreation creation = FileCreation::OpenExisting;
  bool append = false;          // every write goes to the end, in one piece (shared logs)
  bool denyWriters = false;     // a second open with denyWriters answers ERROR_SHARING_VIOLATION
  unsigned permissions = 0644;  // of a file this open creates, less the umask
};

enum class SeekOrigin { Begin, Current, End };

// FILETIME values (100 ns since 1601); 0 means "not known" when read, "leave as it is" when set.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t lastAccess = 0;
  uint64_t lastWrite = 0;
};

struct FileInfo {
  bool isFolder = false;
  uint64_t size = 0;
  DWORD attributes = 0;  // FILE_ATTRIBUTE_*
  FileTimes times;
};

class FileHandle {
 public:
  FileHandle();
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens the file, closing what this handle held.
  DWORD Open(std::u16string_view windowsPath, const FileOpenMode& mode = {});
  void Close();
  bool IsOpen() const;
  bool IsReadOnlyMedium() const;  // a file of an optical medium

  // Up to size bytes from the position: *got is 0 at the end.
  DWORD Read(void* buffer, size_t size, size_t* got);
  // Exactly size bytes; ERROR_HANDLE_EOF when the file ends first.
  DWORD ReadFull(void* buffer, size_t size);
  // All size bytes, or an error (ERROR_DISK_FULL, ERROR_WRITE_FAULT).
  DWORD Write(const void* data, size_t size);
  DWORD Seek(int64_t distance, SeekOrigin origin, uint64_t* position = nullptr);
  uint64_t Position() const;
  DWORD GetSize(uint64_t* size) const;
  DWORD SetEndOfFile();  // cuts the file at the position
  DWORD Flush();         // to the device (fsync)
  DWORD GetTimes(FileTimes* times) const;
  // Sets the nonzero times; the creation time is kept by the host and cannot be set.
  DWORD SetTimes(const FileTimes& times);
  // Up to size bytes from this file's position to target's: in the kernel where both are host
  // files (copy_file_range, as cp does), else through buffer. *copied is 0 at the end of this
  // file; after a failure *targetFailed tells a failed write from a failed read.
  DWORD CopyTo(FileHandle& target, size_t size, void* buffer, size_t bufferSize, size_t* copied, bool* targetFailed);

 private:
  friend class FileReplacement;
  friend struct detail::HostFileAccess;
  void AdoptHostDescriptor(int fd);

  struct Impl;
  std::unique_ptr<Impl> m_impl;  // null while closed
};

// The entry of a file or folder; names are matched without regard to case.
DWORD GetFileInfoW(std::u16string_view windowsPath, FileInfo* info);
// INVALID_FILE_ATTRIBUTES when there is nothing.
DWORD GetFileAttributesW(std::u16string_view windowsPath);
// Read-only maps to the write bits; hidden, system, archive and temporary are kept in the
// extended attribute; an optical medium answers ERROR_WRITE_PROTECT.
DWORD SetFileAttributesW(std::u16string_view windowsPath, DWORD attributes);

// The whole content of a regular file, up to maxBytes (ERROR_FILE_TOO_LARGE beyond).
DWORD ReadWholeFileW(std::u16string_view windowsPath, std::vector<uint8_t>* content, size_t maxBytes = size_t{1} << 30);
// Replaces a file whole (WriteFileReplacement below): readers see the old or the new content.
DWORD WriteWholeFileW(std::u16string_view windowsPath, const void* data, size_t size, unsigned permissions = 0644);

DWORD DeleteFileW(std::u16string_view windowsPath);
// Flushes everything written to the file system that holds the path (a file or folder).
DWORD SyncFileSystemW(std::u16string_view windowsPath);
// Renames a file or folder; never replaces an existing target (ERROR_ALREADY_EXISTS).
DWORD MoveFileW(std::u16string_view from, std::u16string_view to);
DWORD CreateDirectoryW(std::u16string_view windowsPath);    // ERROR_ALREADY_EXISTS when there
DWORD CreateDirectoriesW(std::u16string_view windowsPath);  // with every missing parent
DWORD RemoveDirectoryW(std::u16string_view windowsPath);    // an empty folder
// A new empty file, created exclusively (mode 0600) under a unique name in the folder.
DWORD CreateTempFileW(std::u16string_view windowsFolder, std::string_view prefix, std::u16string* path);

// A folder that a writer fills with many entries, located once. A folder the writer made
// itself during its run ("fresh") holds only what the writer put there, so entries are made
// in it under their exact names, without the case-insensitive lookup of each name (a scan of
// the folder per name); in a folder that was there before, every name is still matched
// without regard to case, so "Report.txt" replaces "REPORT.TXT": against the folder's names
// read once, when the first file is begun in it, with the names begun since. Entries are
// never made or followed through a symbolic link below the folder.
class TargetFolder {
 public:
  // An existing folder of a host drive (ERROR_PATH_NOT_FOUND when missing or no folder).
  DWORD Open(std::u16string_view windowsPath, bool fresh);
  // The folder name in this one, made when missing (then it is fresh); ERROR_INVALID_NAME for
  // a name that is no single component, ERROR_ACCESS_DENIED for a link or a file there.
  DWORD OpenChild(std::u16string_view name, TargetFolder* child) const;
  const std::u16string& WindowsPath() const { return m_windows; }
  bool IsFresh() const { return m_fresh; }
  // Drops the names read from a folder that was there before (read again when needed), for a
  // writer that has done with the folder's files.
  void ForgetNames() { m_names.reset(); }

 private:
  friend class FileReplacement;
  DWORD OpenLocated(std::u16string_view windowsPath, bool fresh, bool mayBeLink);
  // The host path for name in a folder that was there before: its entry of any case, else
  // the name itself (then noted as taken). Null when the folder cannot be read.
  std::optional<std::string> HostEntry(std::u16string_view name);

  std::u16string m_windows;
  std::string m_host;
  bool m_fresh = false;
  // Upper-cased name -> the entry's host name, first in byte order among names of one case.
  std::shared_ptr<std::unordered_map<std::u16string, std::string>> m_names;
};

// A whole-file replacement: written under a private temporary name in the target's folder,
// then Commit flushes it, renames it over the target and flushes the folder. Destroyed
// without Commit, the temporary file is removed and the target stays as it was.
class FileReplacement {
 public:
  FileReplacement();
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // permissions apply to a new target; a replaced one keeps its own.
  DWORD Begin(std::u16string_view windowsPath, unsigned permissions = 0644);
  // The same for a host path: for the platform's own files (registry hives, recorder state).
  DWORD BeginHost(const std::string& hostPath, unsigned permissions = 0644);
  // The same for the file name in a target folder. In a fresh folder the temporary file gets
  // the new file's permissions at once, and the commit renames it onto the name while the name
  // is free (an entry that came there meanwhile is replaced as Begin would replace it).
  DWORD BeginIn(TargetFolder& folder, std::u16string_view name, unsigned permissions = 0644);
  FileHandle& File() { return m_file; }  // read and write, positioned at the start
  // Flushes the file and its folder to the device, then renames it over the target.
  DWORD Commit();
  // Renames the whole file over the target without waiting for the device: a writer of many
  // files calls SyncFileSystemW once after the last of them instead (readers still see the old
  // or the new content; only durability waits for that sync).
  DWORD CommitDeferred();
  void Abandon();

 private:
  DWORD CommitWith(bool durable);
  DWORD CreateTemporary(const std::string& folder, const std::string& base, unsigned mode);
  DWORD RenameOntoFreeName();

  FileHandle m_file;
  std::string m_temporary;  // host paths
  std::string m_target;
  unsigned m_permissions = 0644;
  bool m_fresh = false;  // begun in a fresh folder: permissions set, rename only onto a free name
};

}  // namespace plat

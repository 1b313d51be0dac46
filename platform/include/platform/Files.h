#pragma once
// Files, folders, special folders and file attributes on the host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace plat {

// Windows file attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Read-only maps to the write bits; hidden and system live in the extended attribute
// "user.tallowmere.attributes" where supported; a name starting with "." reads as hidden.
DWORD GetFileAttributes(const std::string& hostPath);
bool SetFileAttributes(const std::string& hostPath, DWORD attributes);

// Special folders (host paths, no trailing "/"): application data is $XDG_DATA_HOME
// (default ~/.local/share); temporary is $TMPDIR or /tmp.
std::string AppDataFolder();
std::string TempFolder();
// A per-user folder in a shared place: created with mode 0700, never through a symlink,
// refused when it exists and belongs to someone else.
std::optional<std::string> CreatePrivateFolder(const std::string& hostPath);

bool CreateFolder(const std::string& hostPath);        // true when it exists afterwards
bool CreateFolders(const std::string& hostPath);       // with missing parents
bool FileExists(const std::string& hostPath);
bool FolderExists(const std::string& hostPath);
std::optional<uint64_t> FileSize(const std::string& hostPath);

// Writes a whole file through a temporary name in the same folder and a rename, so readers
// never see half a file. mode applies to a new file.
bool WriteFileAtomic(const std::string& hostPath, const void* data, size_t size, unsigned mode = 0644);
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& hostPath);

// A new file created exclusively (mode 0600) with a unique name in folder; returns its path.
std::optional<std::string> CreateTempFile(const std::string& folder, std::string_view prefix);

}  // namespace plat

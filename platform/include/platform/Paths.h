#pragma once
// Windows-form paths ("X:\dir\file") are what the core keeps; only the platform maps them to
// host paths, through the drive table. The default table maps "Z:" to "/" (a fixed disk);
// further letters come from the registry stand-in (HKLM "SYSTEM\Tallowmere\Drives\<L>").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace plat {

enum class DriveKind { None, HostFolder, Optical };

// Windows drive types, as GetDriveType answers them.
constexpr DWORD DRIVE_UNKNOWN = 0;
constexpr DWORD DRIVE_NO_ROOT_DIR = 1;
constexpr DWORD DRIVE_REMOVABLE = 2;
constexpr DWORD DRIVE_FIXED = 3;
constexpr DWORD DRIVE_REMOTE = 4;
constexpr DWORD DRIVE_CDROM = 5;
constexpr DWORD DRIVE_RAMDISK = 6;

struct DriveEntry {
  char16_t letter = u'Z';     // upper case
  DriveKind kind = DriveKind::None;
  DWORD driveType = DRIVE_NO_ROOT_DIR;
  std::string hostFolder;     // HostFolder: the folder the root maps to; Optical: the recorder's folder
  std::string device;         // Optical: "/dev/srN" for a real drive, empty for a virtual recorder
  std::u16string label;       // volume label ("" when none)
};

std::vector<DriveEntry> Drives();                       // the table, by letter
std::optional<DriveEntry> Drive(char16_t letter);
bool SetDrive(const DriveEntry& entry);                 // adds or replaces (not "Z:")
bool RemoveDrive(char16_t letter);

// "Z:\a\b" -> "/a/b"; relative or unmapped paths give nullopt. Optical drives have no host
// mapping here (their files are served by the volume layer).
std::optional<std::string> ToHostPath(std::u16string_view windowsPath);
// "/a/b" -> "Z:\a\b" (a path under another mapped folder uses that drive's letter).
std::u16string ToWindowsPath(std::string_view hostPath);

// Pure text helpers on Windows-form paths.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);  // one "\" between
std::u16string FileNamePart(std::u16string_view path);     // after the last "\" (or ":")
std::u16string FolderPart(std::u16string_view path);       // before the last "\"
std::u16string ExtensionPart(std::u16string_view path);    // from the last "." of the file name on
// A name that may be joined into a target path: not "", ".", "..", no "\" or "/".
bool IsSafeComponent(std::u16string_view name);

// Host path of an existing entry: the exact name, else the case-insensitive match in its
// folder (each component resolved in turn), so "layout.kfl" finds "LAYOUT.kfl".
std::optional<std::string> ResolveExisting(std::string_view hostPath);

}  // namespace plat

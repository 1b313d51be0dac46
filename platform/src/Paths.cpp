/*
 * Translates between drive-letter paths and host paths through a drive table in the registry, and
 * takes path text apart and together. Going to the host, a path is parsed into a letter and
 * components, the letter is looked up, and the components are joined to the drive's folder; going
 * back, the drive whose folder covers the most leading components wins. Z: is built in as the host
 * root and bypasses the registry, so an absolute host path has at least that drive. The table is
 * not cached here: a lookup reads the registry again. Apart from ResolveExisting, ".." is applied
 * as text, without following symbolic links.
 */
#include "platform/Paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Registry.h"
#include "platform/Text.h"

namespace plat {

namespace {

// Each drive letter other than "Z:" is a key under this one, named by its letter.
constexpr std::string_view kDrivesKey = "SYSTEM\\Tallowmere\\Drives";
constexpr const char* kKindValue = "Kind";
constexpr const char* kDriveTypeValue = "DriveType";
constexpr const char* kHostFolderValue = "HostFolder";
constexpr const char* kDeviceValue = "Device";
constexpr const char* kLabelValue = "Label";
constexpr std::string_view kKindHostFolder = "HostFolder";
constexpr std::string_view kKindOptical = "Optical";

DriveEntry DefaultDrive() {
  DriveEntry entry;
  entry.letter = u'Z';
  entry.kind = DriveKind::HostFolder;
  entry.driveType = DRIVE_FIXED;
  entry.hostFolder = "/";
  return entry;
}

char16_t UpperLetter(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') return static_cast<char16_t>(letter - u'a' + u'A');
  return letter;
}

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Callers check the letter with IsLetter first, since the cast to char would cut a wider code unit
// down to another character. Upper-casing gives "d" and "D" the same key.
std::string DriveKey(char16_t letter) {
  return std::string(kDrivesKey) + "\\" + static_cast<char>(UpperLetter(letter));
}

reg::Value TextValue(std::string_view text) { return reg::Value{reg::REG_SZ, std::vector<uint8_t>(text.begin(), text.end())}; }

// Stops at the first NUL, so text stored with a terminator reads the same as text from TextValue,
// which adds none.
std::string ValueText(const reg::Value& value) {
  std::string text(value.data.begin(), value.data.end());
  if (size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
  return text;
}

// Components of a host path with "." and ".." applied as text; ".." at the root stays there.
std::vector<std::string> HostComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The last component sets start to one past the size, which ends the loop. "/a/../b/" yields "",
  // "a", "..", "b" and "", leaving {b}.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// Adds a slash only where one is missing, so "/" and {a} give "/a", not "//a".
std::string JoinHost(const std::string& folder, const std::vector<std::string>& parts) {
  std::string out = folder;
  for (const std::string& part : parts) {
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

// A relative folder would come out as an absolute one, so callers test for the leading "/" before
// calling this.
std::string NormalFolder(std::string_view folder) { return JoinHost("/", HostComponents(folder)); }

// The values may come in any order, so the checks that depend on the kind wait until the loop has
// seen them all.
std::optional<DriveEntry> ReadDrive(char16_t letter) {
  auto values = reg::GetValues(reg::Hive::LocalMachine, DriveKey(letter));
  if (!values) return std::nullopt;
  DriveEntry entry;
  entry.letter = UpperLetter(letter);
  std::optional<DWORD> driveType;
  for (const reg::NamedValue& v : *values) {
    auto named = [&](const char* name) { return CompareNoCase(v.name, name) == 0; };
    if (named(kKindValue)) {
      const std::string kind = ValueText(v.value);
      if (CompareNoCase(kind, kKindHostFolder) == 0) entry.kind = DriveKind::HostFolder;
      if (CompareNoCase(kind, kKindOptical) == 0) entry.kind = DriveKind::Optical;
    } else if (named(kDriveTypeValue) && v.value.type == reg::REG_DWORD && v.value.data.size() == 4) {
      // Low byte first, as SetDrive writes it: 05 00 00 00 reads as 5. Widening before the shift
      // keeps a top byte of 0x80 or more out of an int's sign bit.
      const auto& d = v.value.data;
      driveType = static_cast<DWORD>(d[0]) | static_cast<DWORD>(d[1]) << 8 | static_cast<DWORD>(d[2]) << 16 |
                  static_cast<DWORD>(d[3]) << 24;
    } else if (named(kHostFolderValue)) {
      entry.hostFolder = ValueText(v.value);
    } else if (named(kDeviceValue)) {
      entry.device = ValueText(v.value);
    } else if (named(kLabelValue)) {
      entry.label = Utf8ToUtf16(ValueText(v.value));
    }
  }
  if (entry.kind == DriveKind::None) return std::nullopt;
  if (entry.kind == DriveKind::HostFolder) {
    // A folder drive must name an absolute folder; anything else would map relative to
    // wherever the process happens to run.
    if (entry.hostFolder.empty() || entry.hostFolder[0] != '/') return std::nullopt;
    entry.hostFolder = NormalFolder(entry.hostFolder);
  }
  entry.driveType = driveType.value_or(entry.kind == DriveKind::Optical ? DRIVE_CDROM : DRIVE_FIXED);
  return entry;
}

struct WindowsPath {
  char16_t letter = 0;
  std::vector<std::u16string> parts;
};

// "X:\a\..\b" -> X, {b}: separators "\" or "/", "." and ".." applied (never above the
// root); a relative path, a drive-relative "X:a" or a path with a NUL gives nullopt.
std::optional<WindowsPath> ParseWindowsPath(std::u16string_view path) {
  // Only the prefix goes; a drive letter must still follow, so "\\?\UNC\server" gives nullopt.
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  if (path.size() < 2 || !IsLetter(path[0]) || path[1] != u':') return std::nullopt;
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  std::u16string_view rest = path.substr(2);
  // "X:" with nothing after it passes and means the drive's root, with no parts.
  if (!rest.empty() && !IsSeparator(rest[0])) return std::nullopt;
  WindowsPath parsed;
  parsed.letter = UpperLetter(path[0]);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parsed.parts.empty()) parsed.parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parsed.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parsed;
}

// The test comes before the decrement, so index 0 is still examined and an empty path never enters
// the loop.
size_t LastSeparator(std::u16string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) return i;
  }
  return std::u16string_view::npos;
}

}  // namespace

std::vector<DriveEntry> Drives() {
  std::vector<DriveEntry> drives;
  for (const std::string& name : reg::EnumSubkeys(reg::Hive::LocalMachine, kDrivesKey)) {
    if (name.size() != 1 || !IsLetter(static_cast<char16_t>(name[0]))) continue;
    const char16_t letter = UpperLetter(static_cast<char16_t>(name[0]));
    // A registry key named Z is passed over, or the list would hold that letter twice once the
    // built-in drive is added.
    if (letter == u'Z') continue;
    if (auto entry = ReadDrive(letter)) drives.push_back(*entry);
  }
  drives.push_back(DefaultDrive());
  std::sort(drives.begin(), drives.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
  return drives;
}

std::optional<DriveEntry> Drive(char16_t letter) {
  if (!IsLetter(letter)) return std::nullopt;
  letter = UpperLetter(letter);
  if (letter == u'Z') return DefaultDrive();
  return ReadDrive(letter);
}

// The letter, kind and folder are checked before anything is written, so a refused entry leaves
// the registry as it was. Empty texts are written too, so an old device or label does not show
// through.
bool SetDrive(const DriveEntry& entry) {
  if (!IsLetter(entry.letter)) return false;
  const char16_t letter = UpperLetter(entry.letter);
  if (letter == u'Z') return false;
  std::vector<reg::NamedValue> values;
  if (entry.kind == DriveKind::HostFolder) {
    if (entry.hostFolder.empty() || entry.hostFolder[0] != '/') return false;
    values.push_back({kKindValue, TextValue(kKindHostFolder)});
  } else if (entry.kind == DriveKind::Optical) {
    values.push_back({kKindValue, TextValue(kKindOptical)});
  } else {
    return false;
  }
  const DWORD type = entry.driveType;
  values.push_back({kDriveTypeValue, reg::Value{reg::REG_DWORD,
                                                {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                                                 static_cast<uint8_t>(type >> 16), static_cast<uint8_t>(type >> 24)}}});
  std::string folder = entry.hostFolder;
  // An optical drive may have no folder, and NormalFolder would turn that empty text into "/".
  if (!folder.empty() && folder[0] == '/') folder = NormalFolder(folder);
  values.push_back({kHostFolderValue, TextValue(folder)});
  values.push_back({kDeviceValue, TextValue(entry.device)});
  values.push_back({kLabelValue, TextValue(Utf16ToUtf8(entry.label))});
  return reg::ReplaceValues(reg::Hive::LocalMachine, DriveKey(letter), values);
}

bool RemoveDrive(char16_t letter) {
  if (!IsLetter(letter) || UpperLetter(letter) == u'Z') return false;
  return reg::DeleteKey(reg::Hive::LocalMachine, DriveKey(letter));
}

// With D: on /srv/media, "D:\a\..\b.txt" gives "/srv/media/b.txt". The file need not exist and its
// case is not adjusted; ResolveExisting does that. An optical drive gives nullopt even when it has
// a folder.
std::optional<std::string> ToHostPath(std::u16string_view windowsPath) {
  auto parsed = ParseWindowsPath(windowsPath);
  if (!parsed) return std::nullopt;
  auto drive = Drive(parsed->letter);
  if (!drive || drive->kind != DriveKind::HostFolder) return std::nullopt;
  std::vector<std::string> parts;
  parts.reserve(parsed->parts.size());
  for (const std::u16string& part : parsed->parts) parts.push_back(Utf16ToUtf8(part));
  return JoinHost(drive->hostFolder, parts);
}

// With D: on /srv and E: on /srv/media, "/srv/media/a.txt" gives "E:\a.txt": D: matches one
// component, then E: matches two.
std::u16string ToWindowsPath(std::string_view hostPath) {
  std::string absolute(hostPath);
  if (absolute.empty() || absolute[0] != '/') {
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size())) {
      // The buffer is longer than the text getcwd put there, so it is cut at the terminator before
      // anything is appended.
      cwd.resize(cwd.find('\0'));
      absolute = cwd + "/" + absolute;
    } else {
      absolute = "/" + absolute;
    }
  }
  const std::vector<std::string> parts = HostComponents(absolute);
  // The drive whose folder holds the path most closely; "Z:" (the root) holds every path.
  char16_t letter = u'Z';
  size_t used = 0;
  for (const DriveEntry& drive : Drives()) {
    if (drive.kind != DriveKind::HostFolder || drive.letter == u'Z') continue;
    const std::vector<std::string> folder = HostComponents(drive.hostFolder);
    // A folder of "/" has no components and is left to Z:. On a tie the earlier letter stays, as
    // Drives() is sorted. The size test also keeps std::equal from reading past the end of parts.
    if (folder.empty() || folder.size() > parts.size() || folder.size() <= used) continue;
    // Whole components are compared, case included, so /srv/media does not claim /srv/media2.
    if (std::equal(folder.begin(), folder.end(), parts.begin())) {
      letter = drive.letter;
      used = folder.size();
    }
  }
  std::u16string out{letter, u':', u'\\'};
  for (size_t i = used; i < parts.size(); ++i) {
    if (i > used) out.push_back(u'\\');
    out += Utf8ToUtf16(parts[i]);
  }
  return out;
}

// Separators at the seam collapse into one: "C:\a\" and "\b" give "C:\a\b". A name that starts
// with a separator therefore still lands below the folder.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  if (folder.empty()) return std::u16string(name);
  if (name.empty()) return std::u16string(folder);
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.remove_suffix(1);
  std::u16string out(folder);
  // After the trimming, only a folder made of nothing but separators still ends in one.
  if (!IsSeparator(out.back())) out.push_back(u'\\');
  out += name;
  return out;
}

std::u16string FileNamePart(std::u16string_view path) {
  size_t cut = LastSeparator(path);
  // Without a separator, a drive prefix still is not part of the name: "C:a.txt" gives "a.txt". A
  // first colon anywhere else stays in it.
  if (cut == std::u16string_view::npos) cut = path.find(u':') == 1 ? 1 : std::u16string_view::npos;
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// The separator itself is dropped, so "C:\a.txt" gives "C:" and "\a.txt" gives an empty folder.
std::u16string FolderPart(std::u16string_view path) {
  const size_t cut = LastSeparator(path);
  if (cut == std::u16string_view::npos) return path.size() >= 2 && path[1] == u':' ? std::u16string(path.substr(0, 2)) : u"";
  return std::u16string(path.substr(0, cut));
}

// The dot is kept, and only the last one counts: "a.tar.gz" gives ".gz", ".profile" gives itself.
// Searching the name alone keeps a dot in a folder's name out of it.
std::u16string ExtensionPart(std::u16string_view path) {
  const std::u16string name = FileNamePart(path);
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

bool IsSafeComponent(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // A NUL would cut the name short where it reaches the host, to "." or ".." perhaps.
  return std::none_of(name.begin(), name.end(), [](char16_t c) { return c == u'\\' || c == u'/' || c == u'\0'; });
}

// Finds the entry that a path means when its case may be wrong, and returns the path in its real
// spelling. Relative input stays relative.
std::optional<std::string> ResolveExisting(std::string_view hostPath) {
  if (hostPath.empty() || hostPath.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string exact(hostPath);
  struct stat st {};
  // lstat does not follow a final link, so a dangling link counts as existing.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  const bool absolute = hostPath[0] == '/';
  std::string current = absolute ? "/" : "";
  size_t start = 0;
  while (start <= hostPath.size()) {
    size_t end = hostPath.find('/', start);
    if (end == std::string_view::npos) end = hostPath.size();
    const std::string part(hostPath.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    const std::string prefix = current.empty() ? std::string() : (current.back() == '/' ? current : current + "/");
    // Dot components are kept for the file system to apply, so ".." after a link leads to the
    // parent of the link's target.
    if (part == "." || part == ".." || lstat((prefix + part).c_str(), &st) == 0) {
      current = prefix + part;
      continue;
    }
    // No exact entry: the case-insensitive match in its folder, the first in byte order
    // when several differ only in case.
    DIR* dir = opendir(current.empty() ? "." : current.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> match;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // readdir promises no order; taking the smallest name makes the answer repeatable. With
      // "File" and "FILE" present, "file" gives "FILE".
      if (CompareNoCase(name, part) == 0 && (!match || name < *match)) match = std::string(name);
    }
    closedir(dir);
    if (!match) return std::nullopt;
    current = prefix + *match;
  }
  return current.empty() ? std::nullopt : std::optional<std::string>(current);
}

}  // namespace plat

/*
 * Answers questions about drives, folders and files named by Windows-form paths, whether the
 * letter stands for a host folder or an optical drive. The letter is looked up with Drive, and the
 * drive's kind picks the route: ToHostPath and system calls for host folders, ReadMedium and
 * OpenTree for optical media. A medium without a readable file tree is shown as one flat folder of
 * generated .cda files, one per audio track. VolumeFile follows the same routes, but keeps what
 * Open found so that later Reads need no new path search.
 */
#include "platform/Volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "HostFiles.h"
#include "MediumContent.h"
#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace plat {

using namespace media;

namespace {

// Folders listed at once by ListFolders when the caller leaves the number to it: beyond this
// the file system's own locks, not the cores, set the pace.
constexpr unsigned kMaxListingThreads = 8;

// The drive letter of "X:", "X:\..." (upper case); 0 when the text has none.
char16_t LetterOf(std::u16string_view path) {
  // Just the first two characters count: "c:" and "c:\a" both give C, while "1:" and "\\srv" give
  // 0, which callers treat as no drive.
  if (path.size() < 2 || path[1] != u':') return 0;
  char16_t c = path[0];
  if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  if (c < u'A' || c > u'Z') return 0;
  return c;
}

// The components of the path after "X:\", split at "\" (empty components dropped).
std::vector<std::u16string> ComponentsOf(std::u16string_view path) {
  std::vector<std::u16string> parts;
  // Index 2 is the character after the colon. In "C:\a\\b" the separators there and in the middle
  // yield empty pieces, so the result is "a" and "b"; "C:" and "C:\" give no components, which
  // callers read as the root.
  size_t at = 2;
  while (at < path.size()) {
    size_t next = path.find(u'\\', at);
    if (next == std::u16string_view::npos) next = path.size();
    if (next > at) parts.emplace_back(path.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

}  // namespace

// ---- Volumes --------------------------------------------------------------------------------

DWORD GetDriveType(std::u16string_view rootPath) {
  char16_t letter = LetterOf(rootPath);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return DRIVE_NO_ROOT_DIR;
  // Decided by the drive's kind alone, so the answer is the same with or without a medium and does
  // not read one.
  if (drive->kind == DriveKind::Optical) return DRIVE_CDROM;
  return drive->driveType;
}

std::optional<std::u16string> GetVolumeLabel(std::u16string_view rootPath) {
  char16_t letter = LetterOf(rootPath);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  // A host drive's label comes from the drive table. An optical one belongs to the medium, so an
  // empty drive gives nullopt rather than an empty label.
  if (drive->kind != DriveKind::Optical) return drive->label;
  auto medium = ReadMedium(letter);
  if (!medium || medium->status == MediumStatus::NoMedium) return std::nullopt;
  return medium->label;
}

namespace {
// statvfs of the host path of a Windows-form path.
std::optional<DiskSpace> HostFolderSpace(std::u16string_view path) {
  auto host = ToHostPath(path);
  if (!host) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(host->c_str(), &info) != 0) return std::nullopt;
  DiskSpace space;
  // The counts are in units of f_frsize, and widening first keeps the product in 64 bits. f_bavail
  // leaves out blocks reserved for privileged users, so freeToCaller can be smaller than
  // totalFree.
  space.freeToCaller = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  space.totalFree = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  return space;
}
}  // namespace

std::optional<DiskSpace> GetDiskFreeSpace(std::u16string_view rootPath) {
  char16_t letter = LetterOf(rootPath);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  DiskSpace space;
  if (drive->kind == DriveKind::Optical) {
    auto medium = ReadMedium(letter);
    if (!medium || medium->status == MediumStatus::NoMedium) return std::nullopt;
    // Just the total is set for a medium; the free figures keep the defaults of DiskSpace.
    space.total = static_cast<uint64_t>(medium->UsedBlocks()) * kDataBytes;
    return space;
  }
  // The root is rebuilt from the letter, so a longer path still gives the figures of the drive's
  // root. GetFolderFreeSpace passes its path on unchanged, because another file system may be
  // mounted below the root.
  return HostFolderSpace(std::u16string(1, letter) + u":\\");
}

std::optional<DiskSpace> GetFolderFreeSpace(std::u16string_view folderPath) {
  char16_t letter = LetterOf(folderPath);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind != DriveKind::HostFolder) return std::nullopt;
  return HostFolderSpace(folderPath);
}

std::u16string CdaFileName(DWORD trackNumber) {
  // Track 3 becomes "Track03.cda" and track 12 "Track12.cda". CdaEntries lists these names and
  // CdaTrackOf compares against them, so a listed name can be opened again.
  std::string name = "Track";
  if (trackNumber < 10) name += '0';
  name += std::to_string(trackNumber);
  name += ".cda";
  return Utf8ToUtf16(name);
}

namespace {

// Low byte first, as RIFF files require: 0x1234 is stored as 34 12.
void Put16(uint8_t* at, DWORD v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, DWORD v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}
// Frames, seconds, minutes, 0.
void PutMsf(uint8_t* at, DWORD blocks) {
  // There are 75 blocks to a second. Block 10000 is 133 seconds and 25 frames, so the bytes are
  // 25, 13, 2, 0.
  at[0] = static_cast<uint8_t>(blocks % 75);
  at[1] = static_cast<uint8_t>((blocks / 75) % 60);
  at[2] = static_cast<uint8_t>(blocks / (75 * 60));
  at[3] = 0;
}

}  // namespace

std::array<uint8_t, 44> MakeCdaFile(const MediumTrack& track, DWORD discSerial) {
  std::array<uint8_t, 44> file{};
  uint8_t* f = file.data();
  std::memcpy(f, "RIFF", 4);
  // A RIFF size counts only what follows it: 36 is the 44 bytes less the first 8, and the 24 below
  // covers offsets 20 to 43.
  Put32(f + 4, 36);
  std::memcpy(f + 8, "CDDAfmt ", 8);
  Put32(f + 16, 24);
  Put16(f + 20, 1);
  Put16(f + 22, track.number);
  Put32(f + 24, discSerial);
  Put32(f + 28, track.address);
  Put32(f + 32, track.length);
  PutMsf(f + 36, track.address + 150);  // MSF addresses count the two-second lead-in
  PutMsf(f + 40, track.length);
  return file;
}

std::array<uint8_t, 44> MakeCddaWaveHeader(uint32_t dataBytes) {
  std::array<uint8_t, 44> header{};
  uint8_t* h = header.data();
  std::memcpy(h, "RIFF", 4);
  // The 36 header bytes after this field plus the samples: one second of audio, 176400 bytes,
  // gives 176436. The sum is 32 bits wide, so dataBytes may be at most 4294967259.
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);          // PCM
  Put16(h + 22, 2);          // channels
  Put32(h + 24, 44100);      // frames per second
  Put32(h + 28, 44100 * 4);  // bytes per second
  Put16(h + 32, 4);          // bytes per frame
  Put16(h + 34, 16);         // bits per sample
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
  return header;
}

namespace {

// One optical medium opened for its file tree.
struct MediumTree {
  // When hasTree is true, iso is set or, failing that, cdio is; ReadIsoFolder relies on this and
  // must not be called otherwise. The medium is filled in either case, so callers can fall back to
  // its audio tracks.
  MediumInfo medium;
  CdioPtr cdio;  // the file tree of a CD image or drive whose first track is data
  IsoPtr iso;    // or of the ISO image
  bool hasTree = false;
};

std::optional<MediumTree> OpenTree(char16_t letter) {
  auto medium = ReadMedium(letter);
  // nullopt means that there is no medium to work with. A medium whose file tree cannot be opened
  // still returns a value, with hasTree false.
  if (!medium || medium->status == MediumStatus::NoMedium) return std::nullopt;
  MediumTree tree;
  tree.medium = std::move(*medium);
  if (!tree.medium.dataImage.empty()) {
    tree.iso = OpenIso(tree.medium.dataImage);
    tree.hasTree = tree.iso != nullptr;
  } else if (!tree.medium.tracks.empty() && tree.medium.tracks.front().mode != TrackMode::Audio &&
             tree.medium.tracks.front().address == 0) {
    // A real drive is read through its device, an image through the BIN/CUE driver. A data image,
    // when present, has already been chosen above and the tracks are not looked at.
    std::string source = tree.medium.device.empty() ? tree.medium.audioImage : tree.medium.device;
    tree.cdio = OpenCdio(source, tree.medium.device.empty() ? DRIVER_BINCUE : DRIVER_DEVICE);
    // Opening the source does not prove that it holds a file system; the superblock read does.
    tree.hasTree = tree.cdio && iso9660_fs_read_superblock(tree.cdio.get(), ISO_EXTENSION_ALL);
  }
  return tree;
}

// The display name of an ISO 9660 entry: the version (";1") and a trailing "." dropped.
std::u16string EntryName(const char* raw) {
  std::string name(raw);
  // The version has to go first, since it hides the dot: "MAKEFILE.;1" becomes "MAKEFILE." and
  // then "MAKEFILE". "README.TXT;1" just loses its version.
  size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos) name.erase(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return Utf8ToUtf16(name);
}

uint64_t EntryTime(const iso9660_stat_t& stat) {
  // timegm may normalise the structure it is given, so it works on a copy. It reads the fields as
  // UTC, and a time before 1970 or a failed conversion is reported as 0.
  struct tm copy = stat.tm;
  time_t t = timegm(&copy);
  if (t < 0) return 0;
  timespec ts{t, 0};
  return TimespecToFileTime(ts);
}

VolumeEntry ToEntry(const iso9660_stat_t& stat) {
  VolumeEntry entry;
  entry.name = EntryName(stat.filename);
  entry.isFolder = stat.type == iso9660_stat_s::_STAT_DIR;
  entry.size = entry.isFolder ? 0 : stat.size;
  entry.attributes = FILE_ATTRIBUTE_READONLY | (entry.isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  entry.writeTime = EntryTime(stat);
  return entry;
}

// Frees the libcdio list on every way out of ReadIsoFolder. The entries are copied out before
// that, so nothing returned points into the list.
struct StatList {
  CdioList_t* list = nullptr;
  ~StatList() {
    if (list) iso9660_filelist_free(list);
  }
};

// The raw entries of an ISO folder path ("/" or "/A/B").
std::optional<std::vector<std::pair<VolumeEntry, lsn_t>>> ReadIsoFolder(MediumTree& tree, const std::string& isoPath) {
  StatList holder;
  holder.list = tree.iso ? iso9660_ifs_readdir(tree.iso.get(), isoPath.c_str())
                         : iso9660_fs_readdir(tree.cdio.get(), isoPath.c_str());
  if (!holder.list) return std::nullopt;
  std::vector<std::pair<VolumeEntry, lsn_t>> entries;
  for (CdioListNode_t* node = _cdio_list_begin(holder.list); node; node = _cdio_list_node_next(node)) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    if (!stat) continue;
    if (std::strcmp(stat->filename, ".") == 0 || std::strcmp(stat->filename, "..") == 0) continue;
    // ISO 9660 records a folder itself as a single zero byte and its parent as a single byte of
    // value 1. These are the raw forms of "." and ".." and are dropped for the same reason: a
    // recursive walk would never end.
    if (stat->filename[0] == '\0' || (stat->filename[0] == '\1' && stat->filename[1] == '\0')) continue;
    VolumeEntry entry = ToEntry(*stat);
    entry.address = static_cast<DWORD>(stat->lsn);
    if (!IsSafeComponent(entry.name)) continue;  // a name that could step out of a target path
    entries.emplace_back(std::move(entry), stat->lsn);
  }
  return entries;
}

// Walks the components, matching names without regard to case; the ISO path of the match
// in *isoPath and its entry (the root when there are no components).
std::optional<std::pair<VolumeEntry, lsn_t>> FindIsoEntry(MediumTree& tree, const std::vector<std::u16string>& parts,
                                                          std::string* isoPath) {
  std::string path = "/";
  // The search starts with the root as the current match, so an empty component list returns this
  // entry with block 0 and the path "/".
  VolumeEntry entry;
  entry.isFolder = true;
  entry.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  lsn_t lsn = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Checked before descending, so a file may be the last component but not one in the middle.
    if (!entry.isFolder) return std::nullopt;
    auto entries = ReadIsoFolder(tree, path);
    if (!entries) return std::nullopt;
    // If two names differ only in case, the first one in folder order wins.
    auto match = std::find_if(entries->begin(), entries->end(),
                              [&](const auto& e) { return CompareNoCase(e.first.name, parts[i]) == 0; });
    if (match == entries->end()) return std::nullopt;
    entry = match->first;
    lsn = match->second;
    if (path.back() != '/') path += '/';
    // The path is built from the names on the disc, not the ones asked for: "docs" matched to
    // "DOCS" gives "/DOCS" for the next folder read.
    path += Utf16ToUtf8(entry.name);
  }
  if (isoPath) *isoPath = path;
  return std::make_pair(entry, lsn);
}

std::vector<VolumeEntry> CdaEntries(const MediumInfo& medium) {
  std::vector<VolumeEntry> entries;
  for (const auto& track : medium.tracks) {
    if (track.mode != TrackMode::Audio) continue;
    VolumeEntry entry;
    entry.name = CdaFileName(track.number);
    // Must equal the length of the array from MakeCdaFile, which VolumeFile reports as the size
    // once the file is open.
    entry.size = 44;
    entry.attributes = FILE_ATTRIBUTE_READONLY;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The result points into medium.tracks, so it is valid only while that medium lives and its track
// list is unchanged. Data tracks never match, just as CdaEntries does not list them.
const MediumTrack* CdaTrackOf(const MediumInfo& medium, std::u16string_view name) {
  for (const auto& track : medium.tracks) {
    if (track.mode == TrackMode::Audio && CompareNoCase(CdaFileName(track.number), name) == 0) return &track;
  }
  return nullptr;
}

// One pass over the folder's entries: each entry stat'ed once relative to the open folder
// (a link a second time, for what it leads to), its attributes read from that stat.
std::optional<std::vector<VolumeEntry>> ListHostFolder(const std::string& host) {
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return std::nullopt;
  // The descriptor belongs to the directory stream and is closed with it, so it must not be closed
  // separately.
  const int fd = ::dirfd(dir);
  const std::string prefix = host.empty() || host.back() == '/' ? host : host + "/";
  std::vector<VolumeEntry> entries;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry can vanish between readdir and this call; it is skipped and the rest of the folder
    // is still listed.
    if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    VolumeEntry entry;
    // A link is described by what it leads to; a dangling one is left out.
    entry.isLink = S_ISLNK(st.st_mode);
    // The second call overwrites st, so type, size and time below are the target's, and only
    // isLink remembers the link.
    if (entry.isLink && ::fstatat(fd, item->d_name, &st, 0) != 0) continue;
    entry.name = Utf8ToUtf16(name);
    entry.isFolder = S_ISDIR(st.st_mode);
    // True for FIFOs, sockets and devices, which a caller may not want to open like ordinary
    // files.
    entry.isSpecial = !entry.isFolder && !S_ISREG(st.st_mode);
    entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
    entry.attributes = detail::AttributesOfStatted(prefix + item->d_name, st.st_mode);
    entry.writeTime = TimespecToFileTime(st.st_mtim);
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

// An empty vector is a folder with no entries; nullopt says that the folder could not be listed.
std::optional<std::vector<VolumeEntry>> ListFolder(std::u16string_view windowsFolder) {
  char16_t letter = LetterOf(windowsFolder);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  auto parts = ComponentsOf(windowsFolder);
  if (drive->kind != DriveKind::Optical) {
    auto host = ToHostPath(windowsFolder);
    if (host) host = ResolveExisting(*host);
    if (!host) return std::nullopt;
    return ListHostFolder(*host);
  }
  auto tree = OpenTree(letter);
  if (!tree) return std::nullopt;
  if (!tree->hasTree) {
    // Without a file tree just the root exists, and its content is made up from the audio tracks.
    // A medium with a tree does not show its audio tracks here.
    if (!parts.empty()) return std::nullopt;
    return CdaEntries(tree->medium);
  }
  std::string isoPath;
  // The walk proves that the folder exists and supplies its path in the disc's own spelling, which
  // the second read needs.
  auto folder = FindIsoEntry(*tree, parts, &isoPath);
  if (!folder || !folder->first.isFolder) return std::nullopt;
  auto entries = ReadIsoFolder(*tree, isoPath);
  if (!entries) return std::nullopt;
  std::vector<VolumeEntry> out;
  for (auto& e : *entries) out.push_back(std::move(e.first));
  return out;
}

std::vector<std::optional<std::vector<VolumeEntry>>> ListFolders(const std::vector<std::u16string>& windowsFolders,
                                                                 unsigned threads) {
  // Results stay in the order of the input, and a folder that cannot be listed leaves its slot at
  // nullopt without affecting the others.
  std::vector<std::optional<std::vector<VolumeEntry>>> results(windowsFolders.size());
  // The drive table is read here, on the caller's thread; the workers only list host folders.
  std::vector<std::optional<std::string>> hosts(windowsFolders.size());
  for (size_t i = 0; i < windowsFolders.size(); ++i) {
    const char16_t letter = LetterOf(windowsFolders[i]);
    auto drive = letter ? Drive(letter) : std::nullopt;
    if (!drive || drive->kind == DriveKind::None) continue;
    if (drive->kind == DriveKind::Optical) {
      // Optical folders are listed right here, one after another, so no worker touches a medium.
      results[i] = ListFolder(windowsFolders[i]);
    } else {
      hosts[i] = ToHostPath(windowsFolders[i]);
    }
  }
  // hardware_concurrency may return 0 when the number is unknown, and the clamp makes that 1. With
  // 16 cores the result is 8; a number given by the caller is not held to that limit.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxListingThreads);
  threads = static_cast<unsigned>(std::min<size_t>(threads, windowsFolders.size()));
  // Each worker takes the next folder not yet taken and writes only that folder's slot.
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment hands out an index once, so two workers never share a slot, and results
    // needs no lock because its size is fixed beforehand. A worker stops at the first index past
    // the end.
    for (size_t i = next++; i < hosts.size(); i = next++) {
      if (!hosts[i]) continue;
      if (auto resolved = ResolveExisting(*hosts[i])) results[i] = ListHostFolder(*resolved);
    }
  };
  std::vector<std::thread> workers;
  // Counting starts at 1 because the calling thread takes part through its own work() call: for 4
  // threads, three are started.
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  // The workers use this function's locals by reference, so all must have finished before results
  // is returned.
  for (auto& worker : workers) worker.join();
  return results;
}

bool MatchesFileName(std::u16string_view pattern, std::u16string_view name) {
  // One backtrack point, at the last "*".
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  auto same = [](char16_t a, char16_t b) {
    return a == b || CompareNoCase(std::u16string_view(&a, 1), std::u16string_view(&b, 1)) == 0;
  };
  // With "*.cda" and "a.b.cda", the star first takes nothing. The mismatch at "a" makes it take
  // one character, the first dot then matches but "b" does not fit "c", and the star grows until
  // it covers "a.b". Going back to the last star is enough, as an earlier one need not take more
  // once its following text has matched.
  while (n < name.size()) {
    // A star in the pattern is never compared as a literal, even if the name contains one. A "?"
    // takes exactly one character, and "*.*" needs a real dot in the name.
    if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here, so trailing stars stand for nothing and other leftovers mean no
  // match: "ab?" does not match "ab".
  return p == pattern.size();
}

std::optional<VolumeEntry> StatPath(std::u16string_view windowsPath) {
  char16_t letter = LetterOf(windowsPath);
  if (!letter) return std::nullopt;
  auto parts = ComponentsOf(windowsPath);
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  // Everything except the root of an optical drive is handled in this branch.
  if (drive->kind != DriveKind::Optical || !parts.empty()) {
    // The first three characters are the "X:\" part; all components but the last are joined to it
    // to form the parent folder.
    std::u16string folder(windowsPath.substr(0, 3));
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder = JoinPath(folder, parts[i]);
    if (parts.empty()) {
      VolumeEntry root;
      root.isFolder = true;
      root.attributes = FILE_ATTRIBUTE_DIRECTORY;
      if (drive->kind != DriveKind::Optical) {
        auto host = ToHostPath(std::u16string(1, letter) + u":\\");
        if (!host || !FolderExists(*host)) return std::nullopt;
      }
      return root;
    }
    // Searching the parent's listing gives the same data as ListFolder and ignores case on host
    // folders too, and it also finds the generated .cda files. The price is that the whole parent
    // is read for one entry.
    auto entries = ListFolder(folder);
    if (!entries) return std::nullopt;
    for (auto& entry : *entries) {
      if (CompareNoCase(entry.name, parts.back()) == 0) return entry;
    }
    return std::nullopt;
  }
  // Opened only to learn whether a medium is present; whether it has a file tree makes no
  // difference to the root.
  auto tree = OpenTree(letter);
  if (!tree) return std::nullopt;
  VolumeEntry root;
  root.isFolder = true;
  root.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  return root;
}

// kind tells which members count: host for Host, cda for Cda, tree and start for Tree. It is set
// last in a successful Open, so after a failed one it is still None and Read refuses to work.
struct VolumeFile::Impl {
  enum class Kind { None, Host, Cda, Tree } kind = Kind::None;
  FileHandle host;
  std::array<uint8_t, 44> cda{};
  std::optional<MediumTree> tree;
  lsn_t start = 0;
  uint64_t size = 0;
  int error = 0;  // errno of the last failure
};

VolumeFile::VolumeFile() : m_impl(std::make_unique<Impl>()) {}
VolumeFile::~VolumeFile() = default;

// Replacing the whole state releases the host handle and the opened medium and also resets
// LastError to 0.
void VolumeFile::Close() { m_impl = std::make_unique<Impl>(); }

int VolumeFile::LastError() const { return m_impl->error; }

// Separates trouble with the medium or device from trouble with the request: ENOENT and EINVAL,
// which Open and Read can also report, give false.
bool IsMediumError(int error) {
  switch (error) {
    case EIO:
    case ENOMEDIUM:
    case EMEDIUMTYPE:
    case ENXIO:
    case ENODEV:
    case ESTALE: return true;
    default: return false;
  }
}

namespace {

// Why a block of the opened medium did not read: the medium left the drive or another one is
// in it now (a real drive's by its signature, a recorder's by its images and label), or its
// blocks do not read.
int MediumReadError(const MediumInfo& opened) {
  auto now = ReadMedium(opened.letter);
  if (!now) return ENOMEDIUM;
  // A medium whose content does not read reads as an empty tray, with the reason.
  if (now->status == MediumStatus::NoMedium) return now->readError.empty() ? ENOMEDIUM : EIO;
  const bool same = !opened.device.empty() ? now->signature == opened.signature
                                           : now->dataImage == opened.dataImage &&
                                                 now->audioImage == opened.audioImage && now->label == opened.label;
  return same ? EIO : ENOMEDIUM;
}

}  // namespace

bool VolumeFile::IsOpen() const { return m_impl->kind != Impl::Kind::None; }

uint64_t VolumeFile::Size() const { return m_impl->size; }

bool VolumeFile::Open(std::u16string_view windowsPath) {
  Close();
  // Taken after Close, which replaces the object; an earlier reference would dangle.
  Impl& f = *m_impl;
  // Set in advance, so the early returns below report "not found" unless a more exact reason
  // replaces it.
  f.error = ENOENT;
  char16_t letter = LetterOf(windowsPath);
  if (!letter) return false;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return false;
  auto parts = ComponentsOf(windowsPath);
  if (parts.empty()) return false;
  if (drive->kind != DriveKind::Optical) {
    // Through the file API: only a regular file, never a FIFO or a device that would block.
    errno = 0;
    // errno was cleared just before because a call may fail without setting it; a leftover value
    // would then be taken for the cause.
    if (f.host.Open(windowsPath) != 0 || f.host.GetSize(&f.size) != 0) {
      f.error = errno != 0 ? errno : ENOENT;
      f.host.Close();
      return false;
    }
    f.kind = Impl::Kind::Host;
    f.error = 0;
    return true;
  }
  f.tree = OpenTree(letter);
  if (!f.tree) {
    // OpenTree does not say why it failed, so the medium is asked again: an empty drive gives
    // ENOMEDIUM, and a medium that is there but cannot be read gives EIO.
    auto medium = ReadMedium(letter);
    f.error = !medium || (medium->status == MediumStatus::NoMedium && medium->readError.empty()) ? ENOMEDIUM : EIO;
    return false;
  }
  if (!f.tree->hasTree) {
    // The generated files exist only directly under the root, so a path with more components finds
    // nothing.
    const MediumTrack* track = parts.size() == 1 ? CdaTrackOf(f.tree->medium, parts[0]) : nullptr;
    if (!track) return false;
    f.cda = MakeCdaFile(*track, f.tree->medium.signature);
    f.size = f.cda.size();
    f.kind = Impl::Kind::Cda;
    f.error = 0;
    return true;
  }
  auto found = FindIsoEntry(*f.tree, parts, nullptr);
  if (!found || found->first.isFolder) return false;
  f.start = found->second;
  f.size = found->first.size;
  f.kind = Impl::Kind::Tree;
  f.error = 0;
  return true;
}

std::optional<size_t> VolumeFile::Read(uint64_t offset, void* buffer, size_t size) {
  Impl& f = *m_impl;
  // A null buffer is accepted when no bytes are wanted.
  if (f.kind == Impl::Kind::None || (!buffer && size)) {
    f.error = EINVAL;
    return std::nullopt;
  }
  f.error = 0;
  // Reading at or past the end succeeds with zero bytes, so a caller can loop until it gets 0.
  if (offset >= f.size || size == 0) return size_t{0};
  // offset is below the size here, so the subtraction cannot wrap, and the result is at least 1,
  // which the block arithmetic below depends on.
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, f.size - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  if (f.kind == Impl::Kind::Host) {
    // The file API keeps the host's errno of a failed call (it only maps it to a code).
    errno = 0;
    if (f.host.Seek(static_cast<int64_t>(offset), SeekOrigin::Begin) != 0) {
      f.error = errno != 0 ? errno : EIO;
      return std::nullopt;
    }
    size_t done = 0;
    // One call may deliver less than asked for, so reading goes on until the request is filled.
    // Zero bytes mean that the file has become shorter since Open, and the count so far is
    // returned.
    while (done < want) {
      size_t got = 0;
      errno = 0;
      if (f.host.Read(out + done, want - done, &got) != 0) {
        f.error = errno != 0 ? errno : EIO;
        return std::nullopt;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  if (f.kind == Impl::Kind::Cda) {
    std::memcpy(out, f.cda.data() + offset, want);
    return want;
  }
  // Whole blocks around the wanted bytes, read through the image or the drive; whole blocks
  // that are wanted go straight into the caller's buffer.
  uint64_t firstBlock = offset / kDataBytes;
  // With 2048-byte blocks, offset 3000 and 3000 wanted bytes run from block 1 to block 2 (5999 /
  // 2048), and the copy at the end starts 952 bytes into the first of them.
  uint64_t lastBlock = (offset + want - 1) / kDataBytes;
  DWORD blocks = static_cast<DWORD>(lastBlock - firstBlock + 1);
  // The length has to fit as well as the offset: otherwise the last block would be written past
  // the end of the caller's buffer.
  const bool whole = offset % kDataBytes == 0 && want % kDataBytes == 0;
  std::vector<uint8_t> raw(whole ? 0 : static_cast<size_t>(blocks) * kDataBytes);
  uint8_t* into = whole ? out : raw.data();
  lsn_t start = f.start + static_cast<lsn_t>(firstBlock);
  // The two libcdio calls report success differently: the ISO one returns the number of bytes
  // read, the drive one a status code.
  bool ok = f.tree->iso ? iso9660_iso_seek_read(f.tree->iso.get(), into, start, blocks) ==
                              static_cast<long>(blocks) * static_cast<long>(kDataBytes)
                        : cdio_read_data_sectors(f.tree->cdio.get(), into, start, kDataBytes, blocks) ==
                              DRIVER_OP_SUCCESS;
  if (!ok) {
    f.error = MediumReadError(f.tree->medium);
    return std::nullopt;
  }
  if (!whole) std::memcpy(out, raw.data() + (offset - firstBlock * kDataBytes), want);
  return want;
}

std::optional<std::vector<uint8_t>> ReadVolumeFile(std::u16string_view windowsPath, uint64_t offset, size_t maxBytes) {
  VolumeFile file;
  if (!file.Open(windowsPath)) return std::nullopt;
  // maxBytes is an upper limit: for a file of 100 bytes, offset 80 and a limit of 50 give 20. An
  // offset past the end gives 0 instead of a wrapped difference, and the result is then an empty
  // vector, not nullopt.
  size_t want = static_cast<size_t>(std::min<uint64_t>(maxBytes, file.Size() > offset ? file.Size() - offset : 0));
  std::vector<uint8_t> bytes;
  bytes.reserve(std::max<size_t>(want, 1));  // data() is a valid address even for an empty read
  bytes.resize(want);
  auto got = file.Read(offset, bytes.data(), bytes.size());
  if (!got) return std::nullopt;
  // A host file can deliver less than its size promised, so the vector is cut to what was read.
  bytes.resize(*got);
  return bytes;
}

}  // namespace plat

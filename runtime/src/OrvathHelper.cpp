/*
 * Helper functions around the engine's project, device and file-system objects, with some for
 * names, folders and registry values. The engine helpers query the project for the interface they
 * need, read or set attributes on it, and mostly report trouble as an empty string, null or zero.
 * Raw interface pointers handed out belong to the caller, while the InterfacePtr locals release
 * their own. For file filters, the text is split into patterns, copied into allocator memory,
 * given to the file system and freed again, with attribute flags stored separately.
 */
#include "runtime/OrvathHelper.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Uuid.h"
#include "platform/Volumes.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"
#include "runtime/Units.h"

namespace {

constexpr const char* kSource = "OrvathHelper";
constexpr const char* kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* kCurrentVersionKey = "Software\\Microsoft\\windows\\CurrentVersion";
constexpr size_t kRegistryBufferBytes = 2048;   // the buffers the values are read into
constexpr size_t kSharedFolderCapacity = 1024;  // characters of the joined shared-files folder
constexpr ULONG kDeviceType144 = 144;

// A REG_SZ value as wide text, or nullopt when it is missing or does not fit a buffer of
// kRegistryBufferBytes with its terminator.
std::optional<std::u16string> ReadBoundedString(std::string_view key, std::string_view name) {
  auto value = plat::reg::GetString(plat::reg::Hive::LocalMachine, key, name);
  if (!value) return std::nullopt;
  std::u16string text = plat::Utf8ToUtf16(*value);
  // The terminator counts too: with 2048 bytes, 1023 characters pass and 1024 are refused.
  if ((text.size() + 1) * sizeof(char16_t) > kRegistryBufferBytes) return std::nullopt;
  return text;
}

// A null project gives an empty pointer, so callers test only the result.
InterfacePtr<IDeviceCollection> DeviceCollectionOf(IAttributeContainer* project) {
  InterfacePtr<IDeviceCollection> devices;
  if (project) project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  return devices;
}

// The last dot decides: "a.b.txt" splits into "a.b" and "txt". The dot itself is in neither part;
// JoinName puts it back when the extension is not empty.
void SplitName(const std::u16string& name, std::u16string& stem, std::u16string& ext) {
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

std::u16string JoinName(const std::u16string& stem, const std::u16string& ext) {
  return ext.empty() ? stem : stem + u"." + ext;
}

}  // namespace

// The file system is reached in two steps: the project hands out its engine object, which is then
// queried for IFileSystemObject. Callers must test the pointer, since a project without an engine
// object yields none.
InterfacePtr<IFileSystemObject> FileSystemOf(IProjectEngine* project) {
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IBoUnknown> object;
  if (project && project->GetEngineObject(object.Put()) == BO_OK && object) fileSystem.QueryFrom(object);
  return fileSystem;
}

// ---- Attributes and engine objects ----------------------------------------------------------

std::u16string GetAttributeString(IAttributeContainer* container, ULONG id) {
  if (!container) return {};
  HRESULT hr = BO_OK;
  auto value = ReadString(container, id, &hr);
  // A failed read is only logged. A missing value comes back as an empty string, so callers cannot
  // tell it from an attribute set to empty text.
  if (hr != BO_OK) {
    const char* name = container->GetAttributeName(id);
    LogLevel2(u"::GetAttributeString(\"%S\") failed!!!!!\n", name ? name : "");
  }
  return value.value_or(u"");
}

// On BO_OK the caller owns a reference to *folder and must release it. On each error path a
// non-null folder argument is left pointing at null.
HRESULT GetRootFolder(IProjectEngine* project, IFolderNode** folder) {
  if (folder) *folder = nullptr;
  if (!project || !folder) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(project);
  if (!fileSystem) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  if (fileSystem->GetRootFolder(folder) != BO_OK || !*folder) {
    // A call that reports failure may still have stored a folder; its reference is released here
    // because the caller is told there is none.
    if (*folder) (*folder)->Release();
    *folder = nullptr;
    LogCheckFailure(kSource);
    return BO_E_NOTCREATED;
  }
  return BO_OK;
}

// Looks at item 0 of the device collection and no further. The returned disc carries a reference
// that the caller must release; null covers every failure.
IDisc* GetFirstTargetDisc(IAttributeContainer* project) {
  InterfacePtr<IDeviceCollection> devices = DeviceCollectionOf(project);
  if (!devices) return nullptr;
  InterfacePtr<IDevice> item;
  if (devices->GetItem(0, item.Put()) != BO_OK || !item) return nullptr;
  InterfacePtr<IDevice> device;
  if (device.QueryFrom(item) != BO_OK) return nullptr;
  IDisc* disc = nullptr;
  if (device->GetDiscInfo(&disc) != BO_OK) {
    if (disc) disc->Release();
    return nullptr;
  }
  return disc;
}

bool HasTargetOfDeviceType144(IAttributeContainer* project) {
  InterfacePtr<IDeviceCollection> devices = DeviceCollectionOf(project);
  if (!devices) return false;
  // Counts down from the last device. The test comes before the decrement, so a count of 0 skips
  // the loop and the unsigned index is not used after wrapping.
  for (ULONG i = devices->GetLong(ATTR_DEVICE_COUNT); i-- > 0;) {
    InterfacePtr<IDevice> device;
    if (devices->GetItem(i, device.Put()) == BO_OK && device && device->GetLong(ATTR_DEVICE_TYPE) == kDeviceType144) {
      return true;
    }
  }
  return false;
}

// Zero is returned both for no overhead and for no file system.
ULONG GetFileSystemOverhead(IProjectEngine* project) {
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(project);
  return fileSystem ? fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT) : 0;
}

std::u16string GetEngineTempPath(IAttributeContainer* project) {
  if (!project) return {};
  InterfacePtr<IDeviceCollection> devices = DeviceCollectionOf(project);
  // A null project is answered quietly above, but a project without a device collection is logged
  // as a check failure.
  if (!devices) {
    LogCheckFailure(kSource);
    return {};
  }
  return GetAttributeString(devices.Get(), ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH);
}

std::u16string MakeTempFileName(IAttributeContainer* project) {
  std::u16string folder = GetEngineTempPath(project);
  // Without a project, or when the engine has no temp path set, the platform's temp folder is
  // used.
  if (folder.empty()) folder = plat::ToWindowsPath(plat::TempFolder());
  std::u16string file;
  return plat::CreateTempFileW(folder, "bexi_tm", &file) == 0 ? file : std::u16string{};
}

// Here the project itself is queried for IDevice, not its device collection. A drive letter D
// gives "D:\"; an empty letter stays empty, so no bare ":\" is returned.
std::u16string GetTargetDriveRoot(IAttributeContainer* project) {
  InterfacePtr<IDevice> device;
  if (!project || project->GetInterface(IDevice::kIid, 0, device.PutVoid()) != BO_OK || !device) {
    LogCheckFailure(kSource);
    return {};
  }
  std::u16string letter = GetAttributeString(device.Get(), ATTR_DRIVE_LETTER);
  return letter.empty() ? letter : letter + u":\\";
}

// With a maximum of 11, the base PHOTOBACKUP and number 3, the suffix is _03, which leaves room
// for 8 characters: the label becomes PHOTOBAC_03. The number is kept at the expense of the base,
// so the labels of a set stay distinct.
HRESULT SetNumberedVolumeLabel(IAttributeContainer* container, ULONG number, const std::u16string& baseLabel,
                               std::u16string* label) {
  if (!container) return BO_E_INVALIDARG;
  const ULONG maximum = container->GetLong(ATTR_MAXIMUM_VOLUME_ID_LENGTH_IN_CHARACTERS_FOR_SELECTED_FILE_SYSTEM);
  std::u16string suffix = plat::FormatW(u"_%02d", number);
  std::u16string base = baseLabel;
  // A maximum of 0 is taken as no limit, and the label is stored at full length.
  if (maximum != 0) {
    // Room for the suffix comes off the base; a maximum too small for the suffix keeps its head.
    size_t room = maximum > suffix.size() ? maximum - suffix.size() : 0;
    base.resize(Utf16HeadLength(base, room));
    // A maximum of 2 leaves no room for the base and cuts _03 to _0.
    if (suffix.size() > maximum) suffix.resize(Utf16HeadLength(suffix, maximum));
  }
  std::u16string text = base + suffix;
  HRESULT hr = container->SetString(ATTR_VOLUME_LABEL, text.c_str());
  // The caller gets the composed text even if the container refused it; the result code tells the
  // two cases apart.
  if (label) *label = text;
  return hr;
}

// ---- Names, folders and the registry --------------------------------------------------------

std::u16string GetShortFileName(const std::u16string& path) {
  std::u16string folder = plat::FolderPart(path);
  std::u16string pattern = plat::FileNamePart(path);
  if (pattern.empty()) return {};
  // On Windows a bare C: means the current folder of that drive, so the backslash is added to name
  // the root.
  if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
  auto entries = plat::ListFolder(folder);
  if (!entries) return {};
  for (const auto& entry : *entries) {
    // The first match wins, and the name is returned as the listing spells it, without its folder.
    if (plat::MatchesFileName(pattern, entry.name)) return entry.name;
  }
  return {};
}

// Reads the value named Path under the program's App Paths key, not the key's default value. A
// missing or over-long value gives an empty string.
std::u16string GetAppPath(const std::u16string& executable) {
  std::string key = std::string(kAppPathsKey) + plat::Utf16ToUtf8(executable);
  return ReadBoundedString(key, "Path").value_or(std::u16string{});
}

std::u16string GetSharedDllFolder() {
  if (!plat::reg::KeyExists(plat::reg::Hive::LocalMachine, kCurrentVersionKey)) return {};
  auto common = ReadBoundedString(kCurrentVersionKey, "CommonFilesDir");
  if (!common) return {};
  std::u16string folder = plat::FormatW(u"%s\\Bexil shared\\DllShared\\", common->c_str());
  // One is added for the terminator. A folder that is too long gives an empty result, because a
  // shortened path would name another place.
  if (folder.size() + 1 > kSharedFolderCapacity) return {};
  return folder;
}

// 5 March 2024, 14:07 gives 240305_1407: tm_year counts from 1900 and tm_mon from 0, hence the
// remainder and the added 1. Seconds are left out, so two stamps from one minute are equal.
std::u16string MakeTimeStamp(const std::tm& local) {
  return plat::FormatW(u"%02d%02d%02d_%02d%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min);
}

std::u16string MakeTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's structure, so threads do not overwrite each other's result as
  // they could with localtime.
  if (!localtime_r(&now, &local)) return {};
  return MakeTimeStamp(local);
}

std::u16string CreateUuidString() {
  std::string text = plat::GuidToLowerText(plat::NewGuid());
  // GUID text without braces is 36 characters long: 32 hex digits and 4 hyphens. Any other length
  // gives an empty string.
  return text.size() == 36 ? plat::Utf8ToUtf16(text) : std::u16string{};
}

// "holiday pictures.jpeg" first becomes holi~001.jpe. If the folder has that name, holi~002.jpe is
// tried, and so on up to 999. An empty result means a null folder or no free number. The name is
// only checked, not reserved, so the caller must add the child before asking for another.
std::u16string MakeUniqueName(IFolderNode* folder, IFileSystemObject* fileSystem, const std::u16string& name) {
  if (!folder) return {};
  std::u16string stem, ext;
  SplitName(name, stem, ext);
  // The extension is cut to three characters only along with a long stem; a stem of up to 8
  // characters keeps its full extension.
  if (stem.size() > 8) {
    stem = stem.substr(0, 4) + u"~001";
    ext = ext.substr(0, 3);
  }
  std::u16string candidate = JoinName(stem, ext);
  if (fileSystem && !fileSystem->IsValidName(candidate.c_str(), 0)) {
    AllocatorBlock<char16_t> valid(fileSystem);
    if (fileSystem->MakeValidName(candidate.c_str(), 0, valid.Put()) == BO_OK && valid) candidate = valid.Get();
  }
  // The file system may have rewritten the name, so the parts are taken again from the candidate
  // that is really in use.
  SplitName(candidate, stem, ext);
  // The last three characters give way to the counter: holi~001 leaves holi~, and photo leaves ph,
  // so its next name is ph002. A stem under three characters is kept whole.
  if (stem.size() >= 3) stem.resize(stem.size() - 3);
  ULONG counter = 1;
  while (folder->ChildExists(candidate.c_str()) != 0) {
    // The counter goes up before use, so 002 is the first number tried here and 999 the last.
    if (++counter > 999) return {};
    candidate = JoinName(plat::FormatW(u"%s%03d", stem.c_str(), counter), ext);
  }
  return candidate;
}

bool CreateNewDir(const char16_t* path) {
  if (!path) return false;
  std::u16string text = plat::WideFrom(path);
  if (text.size() >= MAX_PATH) return false;
  // Only a full path that starts with a drive letter, colon and backslash is accepted; relative
  // and network paths are refused.
  if (text.size() < 3 || text[1] != u':' || text[2] != u'\\') return false;
  char16_t letter = text[0];
  if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) return false;
  std::u16string built = text.substr(0, 2);
  size_t at = 3;
  while (at <= text.size()) {
    size_t next = text.find(u'\\', at);
    if (next == std::u16string::npos) next = text.size();
    std::u16string part = text.substr(at, next - at);
    at = next + 1;
    // Doubled or trailing backslashes give empty parts, which are skipped.
    if (part.empty()) continue;
    if (!plat::IsSafeComponent(part)) return false;
    built += u"\\" + part;
    plat::FileInfo info;
    // Only an existing folder is skipped. A file of that name goes on to the create call, whose
    // error ends the function.
    if (plat::GetFileInfoW(built, &info) == 0 && info.isFolder) continue;
    if (const DWORD error = plat::CreateDirectoryW(built)) {
      LogLevel2(u"CreateNewDir(), errno is %d\n", error);
      return false;
    }
  }
  return true;
}

// ---- File filter of a data project ----------------------------------------------------------

bool SplitFilterPatterns(const std::u16string& filter, std::vector<std::u16string>& patterns) {
  patterns.clear();
  size_t at = 0;
  // The position may equal the length, which yields one last empty token for a text that ends in a
  // separator. The next position is past the end and stops the loop.
  while (at <= filter.size()) {
    size_t next = filter.find_first_of(u",;", at);
    if (next == std::u16string::npos) next = filter.size();
    std::u16string token = filter.substr(at, next - at);
    // The two exclude words are switches, not patterns; ApplyFileFilter looks for them in the full
    // text. "*.tmp;exclude-hidden,*.bak" therefore gives *.tmp and *.bak. Spaces around a token
    // are kept as part of it.
    if (!token.empty() && token != u"exclude-system" && token != u"exclude-hidden") patterns.push_back(std::move(token));
    at = next + 1;
  }
  return true;
}

// Returns an array of separately allocated strings, to be released with FreeFilterPatternArray,
// the same allocator and the returned count. Null with a count of 0 also stands for a filter that
// holds no patterns.
char16_t** MakeFilterPatternArray(ISharedAllocator* allocator, ULONG* count, const char16_t* filter) {
  if (count) *count = 0;
  if (!allocator || !count || !filter) return nullptr;
  std::vector<std::u16string> patterns;
  SplitFilterPatterns(filter, patterns);
  if (patterns.empty()) return nullptr;
  auto** array = static_cast<char16_t**>(allocator->Alloc(static_cast<ULONG>(patterns.size() * sizeof(char16_t*))));
  if (!array) return nullptr;
  for (size_t i = 0; i < patterns.size(); ++i) {
    size_t bytes = (patterns[i].size() + 1) * sizeof(char16_t);
    array[i] = static_cast<char16_t*>(allocator->Alloc(static_cast<ULONG>(bytes)));
    if (!array[i]) {
      // At this point i strings have been allocated, so exactly those and the array are freed; the
      // slots after them were never filled.
      FreeFilterPatternArray(allocator, array, static_cast<ULONG>(i));
      return nullptr;
    }
    std::memcpy(array[i], patterns[i].c_str(), bytes);
  }
  *count = static_cast<ULONG>(patterns.size());
  return array;
}

// The strings go first, since their addresses are read from the array. A null array is accepted,
// so callers may pass on an empty result as it is.
void FreeFilterPatternArray(ISharedAllocator* allocator, char16_t** patterns, ULONG count) {
  if (!allocator || !patterns) return;
  for (ULONG i = 0; i < count; ++i) allocator->Free(patterns[i]);
  allocator->Free(patterns);
}

HRESULT ApplyFileFilter(ULONG mode, const char16_t* filter, IFileSystemObject* fileSystem) {
  if (!fileSystem) return BO_E_INVALIDARG;
  ULONG count = 0;
  char16_t** patterns = MakeFilterPatternArray(fileSystem, &count, filter);
  HRESULT hr;
  if (count == 0) {
    hr = fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, false);
  } else if (mode == kFilterModeDrop) {
    // Drop mode sets an include pattern of its own and passes the caller's patterns as the
    // exclusions, whereas keep mode passes them as the inclusions. In both, each step runs only if
    // the one before it succeeded.
    const char16_t* all[] = {u".*"};
    hr = fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, true);
    if (hr == BO_OK) hr = fileSystem->ClearPatterns();
    if (hr == BO_OK) hr = fileSystem->SetIncludePatterns(1, all);
    if (hr == BO_OK) hr = fileSystem->SetExcludePatterns(count, patterns);
  } else if (mode == kFilterModeKeep) {
    hr = fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, true);
    if (hr == BO_OK) hr = fileSystem->ClearPatterns();
    if (hr == BO_OK) hr = fileSystem->SetIncludePatterns(count, patterns);
  } else {
    // Any other mode switches pattern filtering off, but the attribute flags below are still
    // stored.
    hr = fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, false);
  }
  FreeFilterPatternArray(fileSystem, patterns, count);
  std::u16string text = plat::WideFrom(filter);
  ULONG flags = 0;
  if (text.find(u"exclude-system") != std::u16string::npos) flags |= plat::FILE_ATTRIBUTE_SYSTEM;
  if (text.find(u"exclude-hidden") != std::u16string::npos) flags |= plat::FILE_ATTRIBUTE_HIDDEN;
  // The flags are stored every time, so an earlier filter's flags never stay behind.
  HRESULT flagResult = fileSystem->SetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES, flags);
  return flags != 0 ? flagResult : (hr != BO_OK ? hr : flagResult);
}

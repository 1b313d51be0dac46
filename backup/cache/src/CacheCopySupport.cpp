// What the copy steps of the cache manager share.
#include "CacheCopySupport.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"

namespace cache {

namespace {
// Answers which disc a drive holds, takes and frees source devices, orders the disc records and
// builds, marks and checks copy paths. A copy step takes the device, compares label or signature,
// copies to the path from MakeCopyPath and then frees the device. MarkNodeCached stores a copy's
// path in its node, and CachedCopyOf gives it back only if it lies inside the cache folder.
constexpr int kTakeTries = 5;
// The pause follows the last failed try too, so a busy device costs 5 x 100 ms of waiting.
constexpr DWORD kTakePauseMs = 100;
}  // namespace

std::u16string DriveRoot(WCHAR letter) { return std::u16string{letter, u':', u'\\'}; }

std::u16string LetterText(WCHAR letter) { return std::u16string(1, letter); }

WCHAR UpperLetter(WCHAR letter) {
  return letter >= u'a' && letter <= u'z' ? static_cast<WCHAR>(letter - u'a' + u'A') : letter;
}

DWORD DriveTypeOf(WCHAR letter) { return plat::GetDriveType(DriveRoot(letter)); }

bool IsFloppyLetter(WCHAR letter) { return UpperLetter(letter) == u'A' || UpperLetter(letter) == u'B'; }

bool DriveHoldsLabel(WCHAR letter, const std::u16string& label) {
  std::u16string current;
  // A drive whose label cannot be read matches nothing, not even an empty label.
  return GetDriveVolumeLabel(letter, &current) == BO_OK && StrEqualNoCase(current, label);
}

// 0 also stands for no device or no readable disc, so compare only with a nonzero signature.
ULONG SignatureInDrive(IDevice* device) {
  if (!device) return 0;
  InterfacePtr<IDisc> disc;
  if (device->GetDiscInfo(disc.Put()) != BO_OK || !disc) return 0;
  return disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
}

WCHAR SourceLetter(IAttributeContainer* source) { return static_cast<WCHAR>(source->GetLong(AttrSourceDrive) & 0xFFFF); }

HRESULT TakeSourceDevice(IDevice* device) {
  if (!device) return BO_E_INVALIDARG;
  HRESULT hr = BO_OK;
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    hr = device->Acquire(1, 0, 0, 0, 0, 0);
    if (hr == BO_OK) break;
    plat::Sleep(kTakePauseMs);
  }
  // Sent even when every try failed, so callers pair a failure with FreeSourceDevice(device,
  // false) to undo it.
  device->Control(kDeviceControlLock);
  return hr;
}

void FreeSourceDevice(IDevice* device, bool taken) {
  if (!device) return;
  device->Control(kDeviceControlUnlock);
  if (taken) device->Acquire(0, 0, 0, 0, 0, 0);
}

// Present records come first, last one foremost, then all indexes from 0: present {1, 3} of 4
// gives 3, 1, 0, 1, 2, 3. Records come up twice, so the caller skips those done.
CRecordOrder::CRecordOrder(std::vector<size_t> present, size_t count)
    : m_present(std::move(present)), m_count(count), m_current(m_present.empty() ? 0 : m_present.back()) {}

void CRecordOrder::Next() {
  if (m_present.empty()) {
    ++m_current;
    return;
  }
  m_present.pop_back();
  m_current = m_present.empty() ? 0 : m_present.back();
}

HRESULT MakeCopyPath(const std::u16string& cacheFolder, const std::u16string& part, const std::u16string& sourcePath,
                     std::u16string* copyPath) {
  // The length is tested first because the indexing and substr(3) below rely on it. With part
  // "Audio0", "X:\a\b.txt" becomes "X:\Audio0\a\b.txt".
  if (sourcePath.size() < 3 || sourcePath[1] != u':' || sourcePath[2] != u'\\') return BO_E_INVALIDARG;
  // The folder of its own is one more part of the path below the cache folder, checked and
  // made with the others.
  return MakeCachePath(cacheFolder, sourcePath.substr(0, 3) + part + u"\\" + sourcePath.substr(3), copyPath);
}

void MarkNodeCached(ILayoutNode* node, const std::u16string& copyPath) {
  const std::u16string longName = ReadString(node, ATTR_LONG_NAME).value_or(u"");
  const std::u16string shortName = ReadString(node, ATTR_SHORT_NAME).value_or(u"");
  node->SetString(AttrCachedLongName, longName.c_str());
  node->SetString(AttrCachedShortName, shortName.c_str());
  node->SetString(AttrCachedLongName2, longName.c_str());
  node->SetString(AttrCachedShortName2, shortName.c_str());
  node->SetString(AttrCachedPath, copyPath.c_str());
  node->SetBool(AttrSourceCached, true);
}

// A case-sensitive test on the text alone. The folder must end with a backslash, or "C:\c" would
// also accept "C:\c2\x"; the folder itself is not inside.
bool IsInsideFolder(std::u16string_view folder, std::u16string_view path) {
  if (folder.empty() || path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return false;
  std::u16string_view rest = path.substr(folder.size());
  while (!rest.empty()) {
    const size_t cut = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, cut);
    if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string_view::npos) return false;
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return true;
}

std::u16string CachedCopyOf(IAttributeContainer* node, const std::u16string& cacheFolder) {
  std::u16string path = ReadString(node, AttrCachedPath).value_or(u"");
  // Empty means either no stored path or one outside the folder.
  return IsInsideFolder(cacheFolder, path) ? path : std::u16string();
}

}  // namespace cache

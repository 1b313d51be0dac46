// The cache folder, the paths of copies in it and the records of the folders made there.
#include "cache/CacheFolder.h"

#include <unistd.h>

#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/Log.h"
#include "runtime/ResultCodes.h"

namespace cache {

namespace {

// The host separates path parts with "/", so a part holding one would become two parts there, and
// "." or ".." could lead out of the cache folder.
bool IsUnsafePart(std::u16string_view part) {
  return part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string_view::npos;
}

// Whether the Windows-form path is a folder reached without a symbolic link at its end.
bool IsPlainFolder(std::u16string_view path) {
  // Final backslashes are dropped so that the entry itself is examined: "C:\Temp\" becomes
  // "C:\Temp". The three characters of a drive root such as "C:\" stay, since "C:" alone is not
  // the root.
  std::u16string_view trimmed = path;
  while (trimmed.size() > 3 && trimmed.back() == u'\\') trimmed.remove_suffix(1);
  auto entry = plat::StatPath(trimmed);
  return entry && entry->isFolder && !entry->isLink;
}

// A private folder (0700, the user's own, no link) at the host path, in Windows form with a
// final "\".
std::optional<std::u16string> PrivateFolder(const std::string& hostPath) {
  auto made = plat::CreatePrivateFolder(hostPath);
  if (!made) {
    LogLevel0(u"CacheManager: CreateDirectory failed, directory='%S', error=0x%x", hostPath.c_str(),
              static_cast<ULONG>(BO_E_WRITEFAILED));
    return std::nullopt;
  }
  std::u16string folder = plat::ToWindowsPath(*made);
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

}  // namespace

// Two ways lead to the base: the caller's temp path, or the system's temp folder with a folder for
// the effective user below it. The cache folder is then made below that base. The output is
// cleared first, so a failure leaves it empty, not holding an old path.
HRESULT GetCacheFolder(std::u16string_view tempPath, std::u16string* folder) {
  if (!folder) return BO_E_INVALIDARG;
  folder->clear();
  std::string base;
  if (!tempPath.empty()) {
    std::u16string start(tempPath);
    if (start.back() != u'\\') start += u'\\';
    auto host = plat::ToHostPath(start);
    if (!host) return BO_E_WRITEFAILED;
    base = *host;
  } else {
    base = plat::TempFolder();
    if (base.empty()) {
      LogLevel0(u"GetTempPath system function failed with error code=0x%x", static_cast<ULONG>(BO_E_BUSY));
      return BO_E_BUSY;
    }
    // Per user, so that nobody else can have made or linked the folder first.
    base += "/tallowmere-" + std::to_string(static_cast<unsigned long>(geteuid()));
    // Only the success matters here: the folder for the user must exist and be private before the
    // cache folder is made inside it.
    if (!PrivateFolder(base)) return BO_E_WRITEFAILED;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  auto made = PrivateFolder(base + "/" + plat::Utf16ToUtf8(kCacheFolderName));
  if (!made) return BO_E_WRITEFAILED;
  *folder = *made;
  return BO_OK;
}

// Takes "D:\Photos\a.jpg" apart into "Photos" and "a.jpg"; the drive letter is dropped. A bare
// root is refused by its length, and a final or doubled backslash by the empty part it yields. The
// output is filled only when the whole path passes, and is left empty otherwise.
HRESULT SplitSourcePath(std::u16string_view sourcePath, std::vector<std::u16string>* parts) {
  if (!parts) return BO_E_INVALIDARG;
  parts->clear();
  if (sourcePath.size() < 4 || sourcePath[1] != u':' || sourcePath[2] != u'\\') return BO_E_INVALIDARG;
  std::u16string_view rest = sourcePath.substr(3);
  std::vector<std::u16string> found;
  for (;;) {
    size_t cut = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, cut);
    if (IsUnsafePart(part)) return BO_E_INVALIDARG;
    found.emplace_back(part);
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  *parts = std::move(found);
  return BO_OK;
}

// With the cache folder "C:\T\", the source "D:\a\b.txt" makes the folder "C:\T\a" and yields
// "C:\T\a\b.txt"; the file itself is not created. The output is written only on success, but
// folders made before a failure stay.
HRESULT MakeCachePath(std::u16string_view cacheFolder, std::u16string_view sourcePath, std::u16string* cachedPath) {
  if (!cachedPath || cacheFolder.empty() || cacheFolder.back() != u'\\') return BO_E_INVALIDARG;
  std::vector<std::u16string> parts;
  if (HRESULT hr = SplitSourcePath(sourcePath, &parts); hr != BO_OK) return hr;
  if (!IsPlainFolder(cacheFolder)) return BO_E_WRITEFAILED;
  std::u16string path(cacheFolder);
  // The last part is the file name, so the loop stops before it; a file in the drive's root needs
  // no folder.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += parts[i];
    DWORD made = plat::CreateDirectoryW(path);
    if (made != 0 && made != plat::ERROR_ALREADY_EXISTS) {
      LogLevel0(u"CreateDirecotry failed, error=0x%x, directory='%s'", static_cast<ULONG>(made), path);
      return BO_E_WRITEFAILED;
    }
    // Never through a link: a folder on the way must be a folder of the cache itself.
    if (!IsPlainFolder(path)) return BO_E_WRITEFAILED;
    path += u'\\';
  }
  path += parts.back();
  *cachedPath = std::move(path);
  return BO_OK;
}

// The file is deleted wherever it lies, but folders are removed only when the path starts with the
// cache folder, compared with regard to case.
void RemovePartialCopy(std::u16string_view cacheFolder, std::u16string_view path) {
  plat::DeleteFileW(path);
  if (cacheFolder.empty() || path.size() <= cacheFolder.size() || path.substr(0, cacheFolder.size()) != cacheFolder) {
    return;
  }
  // Climbs from the innermost folder outwards and stops before the cache folder's own final
  // backslash. For "C:\T\" and "C:\T\a\b\f" the cuts are at 8 and 6, removing "C:\T\a\b" and then
  // "C:\T\a"; the next, at 4, is below the length 5. A folder that still holds other copies is not
  // empty and therefore stays.
  for (size_t cut = path.rfind(u'\\'); cut != std::u16string_view::npos && cut >= cacheFolder.size();
       cut = cut == 0 ? std::u16string_view::npos : path.rfind(u'\\', cut - 1)) {
    plat::RemoveDirectoryW(path.substr(0, cut));
  }
}

void CCacheFolderRecords::DeleteCachedFile(std::u16string_view cacheFolder, std::u16string_view path) {
  const bool below = !cacheFolder.empty() && path.size() > cacheFolder.size() &&
                     path.substr(0, cacheFolder.size()) == cacheFolder;
  if (below) {
    ULONG level = 0;
    // Notes the folders between the cache folder and the file, counting levels from 1 just below
    // the cache folder: "C:\T\a\b\f" gives "C:\T\a\" at level 1 and "C:\T\a\b\" at level 2. They
    // are not removed yet, because other copies may still lie in them.
    for (size_t cut = path.find(u'\\', cacheFolder.size()); cut != std::u16string_view::npos;
         cut = path.find(u'\\', cut + 1)) {
      ++level;
      std::u16string folder(path.substr(0, cut + 1));
      bool known = false;
      for (const Entry& entry : m_entries) known = known || entry.path == folder;
      if (known) continue;
      m_entries.push_back({std::move(folder), level});
      if (level > m_deepest) m_deepest = level;
    }
  }
  plat::DeleteFileW(path);
}

// Works from the deepest level up, so that subfolders are gone before their parent is tried. The
// cache folder itself is not among the records and stays. At the end the list is empty and
// m_deepest is 0, ready for new records.
void CCacheFolderRecords::RemoveCacheDirectories() {
  while (m_deepest > 0) {
    // Counting downwards keeps the indexes still to be visited valid when an entry is erased.
    for (size_t i = m_entries.size(); i-- > 0;) {
      if (m_entries[i].level != m_deepest) continue;
      std::u16string_view folder = m_entries[i].path;
      folder.remove_suffix(1);
      if (DWORD removed = plat::RemoveDirectoryW(folder); removed != 0) {
        LogLevel0(u"Cachemanger, failed to remove direcotry, dir='%s', error=%d", m_entries[i].path,
                  static_cast<ULONG>(removed));
      }
      // The record goes even when the removal failed, so a folder that is still in use is logged
      // once and not tried again.
      m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
    --m_deepest;
  }
}

}  // namespace cache

#pragma once
// The cache folder and the paths of copies in it.
//
// The cache folder is "Bexil Cache Folder\" below the project's "Temp Path directory ending
// with a backslash" when that is set (an empty text counts as absent, one without a final "\"
// gets one), else below a per-user folder "tallowmere-<uid>" of the system's temporary folder
// ($TMPDIR or /tmp): a fixed name in a shared folder could be made, or linked elsewhere, by
// another user first. Every level the cache manager makes there is private (mode 0700), owned
// by the user and no symbolic link; a level that is not is refused.
//
// A copy keeps its source path below the cache folder without the drive root. Its parts are
// checked before anything is made: an empty part, ".", ".." or a part holding "/" is refused,
// and no folder on the way may be a symbolic link, so a copy never lands outside the folder.
//
// Threads: any; a CCacheFolderRecords belongs to one thread at a time.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace cache {

constexpr char16_t kCacheFolderName[] = u"Bexil Cache Folder";

// The cache folder (Windows form, ending with "\"), made when missing. tempPath is the
// project's "Temp Path" ("" when the project has none). BO_E_INVALIDARG for a null out,
// BO_E_BUSY when there is no temporary folder, BO_E_WRITEFAILED when a level cannot be made
// private, is a link or belongs to someone else.
HRESULT GetCacheFolder(std::u16string_view tempPath, std::u16string* folder);

// The parts of a source path below its root ("X:\a\b.txt" -> {"a", "b.txt"}). BO_E_INVALIDARG
// for a path without a drive root or with an unsafe part.
HRESULT SplitSourcePath(std::u16string_view sourcePath, std::vector<std::u16string>* parts);

// The path of the copy of sourcePath below cacheFolder (which ends with "\"), its folders made
// on the way. BO_E_INVALIDARG for an unsafe source path (nothing made), BO_E_WRITEFAILED
// when a folder cannot be made or one on the way is a link or no folder.
HRESULT MakeCachePath(std::u16string_view cacheFolder, std::u16string_view sourcePath, std::u16string* cachedPath);

// Removes the file at path and then the folders between cacheFolder and it, deepest first
// (those that still hold something stay). Used when a copy failed or was cancelled.
void RemovePartialCopy(std::u16string_view cacheFolder, std::u16string_view path);

// The folders below the cache folder that copies were deleted from, by level (1 directly in
// the cache folder), so that they can be removed deepest first after the copies.
class CCacheFolderRecords {
 public:
  struct Entry {
    std::u16string path;  // ends with "\"
    ULONG level = 0;
  };

  // Deletes the copy at path and records each folder between cacheFolder and it once.
  void DeleteCachedFile(std::u16string_view cacheFolder, std::u16string_view path);
  // Removes the recorded folders, deepest level first and each level in reverse order of
  // recording; a folder that still holds something stays. The cache folder itself stays.
  void RemoveCacheDirectories();

  const std::vector<Entry>& Entries() const { return m_entries; }
  ULONG DeepestLevel() const { return m_deepest; }

 private:
  std::vector<Entry> m_entries;
  ULONG m_deepest = 0;
};

}  // namespace cache

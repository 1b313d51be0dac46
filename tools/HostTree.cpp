/*
 * Copies host files and folders into a layout tree by a depth-first walk. AddEntry checks an
 * entry's name and type and hands it to AddFile or AddFolder, and AddFolder calls AddEntry again
 * for its sorted entries, one level deeper. A false result passes up through all levels and ends
 * the walk, while an entry left out with a warning below the top returns true so that its siblings
 * still follow. The counts are shared by the whole walk, and nodes added before a stop stay in the
 * tree.
 */
#include "HostTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Command.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace fs = std::filesystem;

bool AddFile(IFolderNode* folder, const fs::path& path, const std::u16string& name, AddCounts* counts) {
  InterfacePtr<ILayoutNode> existing;
  if (folder->FindChild(ATTR_LONG_NAME, name.c_str(), existing.Put()) == BO_OK && existing) {
    // Node type 1 is a folder here. It is kept, and true lets the walk go on after the warning.
    if (existing->GetLong(ATTR_NODE_TYPE) == 1) {
      std::fprintf(stderr, "tallowmere: %s: a folder of that name is on the disc; the file is left out\n",
                   path.string().c_str());
      return true;
    }
    existing->Remove();
  }
  std::u16string source = plat::ToWindowsPath(path.string());
  InterfacePtr<ILayoutNode> file;
  HRESULT hr = folder->AddSingleFile(source.c_str(), name.c_str(), nullptr, file.Put());
  // A filtered file is an expected outcome, so it is counted apart and does not stop the walk.
  if (hr == ENGINE_E_FILTERED) {
    ++counts->filtered;
    return true;
  }
  if (hr != BO_OK) {
    ReportFailure(path.string(), hr);
    return false;
  }
  ++counts->files;
  // The size comes from the new node, not from a separate look at the host file.
  counts->bytes += file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  return true;
}

bool AddEntry(IFolderNode* folder, const fs::path& path, AddCounts* counts, int depth) {
  // Only the last path component becomes the disc name. A path ending in a slash has an empty one
  // and is left out below.
  std::u16string name = plat::Utf8ToUtf16(path.filename().string());
  // A name that is no valid UTF-8 would name another file once it is a Windows-form path.
  if (name.empty() || !plat::IsSafeComponent(name) || plat::Utf16ToUtf8(name) != path.filename().string()) {
    std::fprintf(stderr, "tallowmere: %s: the name cannot go on a disc; left out\n", path.string().c_str());
    return true;
  }
  std::error_code ec;
  // symlink_status describes the link itself, status what it points to. Both are needed to tell a
  // linked folder from a real one.
  fs::file_status link = fs::symlink_status(path, ec);
  fs::file_status target = fs::status(path, ec);
  if (ec) {
    std::fprintf(stderr, "tallowmere: %s: %s\n", path.string().c_str(), ec.message().c_str());
    return false;
  }
  if (fs::is_directory(target)) {
    // A link such as a/up -> .. would otherwise make the walk circle. At depth 0 the link is
    // followed, because the user named it.
    if (fs::is_symlink(link) && depth > 0) {
      std::fprintf(stderr, "tallowmere: %s: a link to a folder; left out\n", path.string().c_str());
      return true;
    }
    return AddFolder(folder, path, name, counts, depth);
  }
  if (!fs::is_regular_file(target)) {
    std::fprintf(stderr, "tallowmere: %s: not a regular file; left out\n", path.string().c_str());
    // Named on the command line, such an entry fails the command; found inside a folder, it is
    // merely skipped.
    return depth > 0;
  }
  return AddFile(folder, path, name, counts);
}

bool AddFolder(IFolderNode* parent, const fs::path& path, const std::u16string& name, AddCounts* counts, int depth) {
  InterfacePtr<IFolderNode> folder;
  InterfacePtr<ILayoutNode> existing;
  if (parent->FindChild(ATTR_LONG_NAME, name.c_str(), existing.Put()) == BO_OK && existing) {
    // When the query succeeds, folder holds the existing node and the entries are merged into it.
    if (folder.QueryFrom(existing) != BO_OK) {  // a file of that name: the folder replaces it
      existing->Remove();
      existing = nullptr;
    }
  }
  // Still null if nothing had the name or a file was just removed. Merged folders are therefore
  // not counted.
  if (!folder) {
    HRESULT hr = parent->AddSingleFolder(name.c_str(), nullptr, folder.Put());
    if (hr != BO_OK) {
      ReportFailure(path.string(), hr);
      return false;
    }
    ++counts->folders;
  }
  struct stat info {};
  // Also overwrites the time of a merged folder. If stat fails the time is simply not set.
  if (::stat(path.c_str(), &info) == 0) folder->SetLongLong(ATTR_FILETIME_64_BIT, plat::TimespecToFileTime(info.st_mtim));
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(path, ec)) entries.push_back(entry.path());
  if (ec) {
    std::fprintf(stderr, "tallowmere: %s: %s\n", path.string().c_str(), ec.message().c_str());
    return false;
  }
  // Directory iteration has no defined order; sorting makes the same folder give the same sequence
  // of nodes each time.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (!AddEntry(folder.Get(), entry, counts, depth + 1)) return false;
  }
  return true;
}


/*
 * Adds files and folders of a disc or removable drive to a layout's tree. ParseVolumeSource splits
 * text such as "D:/a" into a drive letter and a path below it; AddVolumeSource checks that path
 * and starts the walk. From there AddVolumeEntry and AddVolumeChildren call each other down the
 * folders, sharing one AddCounts. Throughout the walk, true means go on, even if an entry was left
 * out with a message, and false ends the whole walk.
 */
#include "VolumeTree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "Command.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace {

std::string Shown(const std::u16string& path) { return plat::Utf16ToUtf8(path); }

// Declared ahead because the two functions call each other.
bool AddVolumeEntry(IFolderNode* folder, const std::u16string& path, const plat::VolumeEntry& entry, AddCounts* counts);

// The entries of the volume folder at path into folder, sorted by name.
bool AddVolumeChildren(IFolderNode* folder, const std::u16string& path, AddCounts* counts) {
  auto entries = plat::ListFolder(path);
  if (!entries) {
    std::fprintf(stderr, "tallowmere: %s: the folder cannot be read\n", Shown(path).c_str());
    return false;
  }
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // A drive root such as "D:\" already ends in a backslash, and a second one must not be added.
  const std::u16string prefix = path.back() == u'\\' ? path : path + u"\\";
  for (const plat::VolumeEntry& entry : *entries) {
    if (!AddVolumeEntry(folder, prefix + entry.name, entry, counts)) return false;
  }
  return true;
}

bool AddVolumeEntry(IFolderNode* folder, const std::u16string& path, const plat::VolumeEntry& entry, AddCounts* counts) {
  if (entry.name.empty() || !plat::IsSafeComponent(entry.name)) {
    std::fprintf(stderr, "tallowmere: %s: the name cannot go on a disc; left out\n", Shown(path).c_str());
    return true;
  }
  if (entry.isLink || entry.isSpecial) {
    std::fprintf(stderr, "tallowmere: %s: not a regular file or folder; left out\n", Shown(path).c_str());
    return true;
  }
  InterfacePtr<ILayoutNode> existing;
  // Sources can overlap, so a node of this name may already be there.
  if (folder->FindChild(ATTR_LONG_NAME, entry.name.c_str(), existing.Put()) != BO_OK) existing = nullptr;
  if (entry.isFolder) {
    InterfacePtr<IFolderNode> sub;
    // A folder merges into an existing folder, which is then not counted again; an existing file
    // of that name gives way to it.
    if (existing && sub.QueryFrom(existing) != BO_OK) existing->Remove();
    if (!sub) {
      if (HRESULT hr = folder->AddSingleFolder(entry.name.c_str(), nullptr, sub.Put()); hr != BO_OK) {
        ReportFailure(Shown(path), hr);
        return false;
      }
      ++counts->folders;
    }
    if (entry.writeTime) sub->SetLongLong(ATTR_FILETIME_64_BIT, entry.writeTime);
    return AddVolumeChildren(sub.Get(), path, counts);
  }
  if (existing) {
    if (existing->GetLong(ATTR_NODE_TYPE) == 1) {
      std::fprintf(stderr, "tallowmere: %s: a folder of that name is on the disc; the file is left out\n",
                   Shown(path).c_str());
      return true;
    }
    // The later file replaces the earlier one; the counters are not reduced for the one removed.
    existing->Remove();
  }
  InterfacePtr<ILayoutNode> file;
  HRESULT hr = folder->AddSingleFile(path.c_str(), entry.name.c_str(), nullptr, file.Put());
  // Being filtered is a normal outcome and is just counted.
  if (hr == ENGINE_E_FILTERED) {
    ++counts->filtered;
    return true;
  }
  if (hr != BO_OK) {
    ReportFailure(Shown(path), hr);
    return false;
  }
  ++counts->files;
  counts->bytes += file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  return true;
}

}  // namespace

// Use the outputs only after true: *letter is already set when the drive type is refused.
// "d:/a/b/" gives 'D' and "a\b", and "d:" gives an empty path.
bool ParseVolumeSource(const std::string& text, char16_t* letter, std::u16string* below) {
  if (text.size() < 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  if (text.size() > 2 && text[2] != '\\' && text[2] != '/') return false;
  *letter = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(text[0])));
  const std::u16string root = {*letter, u':', u'\\'};
  const DWORD type = plat::GetDriveType(root);
  if (type != plat::DRIVE_CDROM && type != plat::DRIVE_REMOVABLE) return false;
  std::u16string rest = plat::Utf8ToUtf16(text.size() > 3 ? text.substr(3) : std::string());
  std::replace(rest.begin(), rest.end(), u'/', u'\\');
  while (!rest.empty() && rest.back() == u'\\') rest.pop_back();
  *below = rest;
  return true;
}

bool AddVolumeSource(IFolderNode* root, char16_t letter, const std::u16string& below, AddCounts* counts) {
  const std::u16string rootPath = {letter, u':', u'\\'};
  // Without a path the drive's contents go into root; with one, the named file or folder itself
  // does.
  if (below.empty()) return AddVolumeChildren(root, rootPath, counts);
  // Every part is one name: "..", "." and empty parts name no entry of the drive.
  for (size_t start = 0; start <= below.size();) {
    // For "a\b" the parts are "a" and "b"; start then becomes 4, past the length of 3, and the
    // loop ends.
    size_t end = below.find(u'\\', start);
    if (end == std::u16string::npos) end = below.size();
    if (!plat::IsSafeComponent(below.substr(start, end - start))) {
      std::fprintf(stderr, "tallowmere: %s: is no path on the drive\n", Shown(rootPath + below).c_str());
      return false;
    }
    start = end + 1;
  }
  auto entry = plat::StatPath(rootPath + below);
  if (!entry) {
    ReportFailure(Shown(rootPath + below) + ": no such file or folder", BO_E_NOTFOUND);
    return false;
  }
  return AddVolumeEntry(root, rootPath + below, *entry, counts);
}

// Listings of host folders: what each kind of entry reads as (links described by what they
// lead to, a dangling link left out, attributes as GetFileAttributes reads them), and
// ListFolders giving each folder's listing at its index, the same for any number of threads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class HostListingTest : public testing::Test {
 protected:
  std::string Make(const std::string& name, const std::string& text = "x") {
    const std::string path = m_folder / name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::u16string Win(const std::string& name) { return plat::ToWindowsPath(m_folder / name); }

  bool UserAttributesSupported() {
    const std::string probe = Make("probe");
    const bool supported = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return supported;
  }

  tmtest::ScratchFolder m_folder{"host-listing"};
};

const plat::VolumeEntry* Find(const std::vector<plat::VolumeEntry>& entries, std::u16string_view name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

TEST_F(HostListingTest, EachKindOfEntryReadsAsItsTargetDoes) {
  const bool stored = UserAttributesSupported();
  Make("list/plain.txt", "12345");
  chmod(Make("list/locked.txt", "abc").c_str(), 0444);
  const std::string flagged = Make("list/flagged.txt", "ab");
  ASSERT_TRUE(plat::SetFileAttributes(flagged, plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM));
  Make("list/.dotted", "");
  fs::create_directories(m_folder / "list/sub");
  // A link to a file reads as the file it leads to: its size, its read-only bit, its stored
  // flags; a link to a folder as a folder.
  fs::create_symlink(m_folder / "list/locked.txt", m_folder / "list/to-locked");
  fs::create_symlink(flagged, m_folder / "list/to-flagged");
  fs::create_directory_symlink(m_folder / "list/sub", m_folder / "list/to-sub");
  fs::create_symlink(m_folder / "list/gone", m_folder / "list/dangling");
  ASSERT_EQ(mkfifo((m_folder / "list/pipe").c_str(), 0600), 0);

  auto entries = plat::ListFolder(Win("list"));
  ASSERT_TRUE(entries);
  const DWORD flags = stored ? plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM : plat::FILE_ATTRIBUTE_NORMAL;
  struct Case {
    const char16_t* name;
    bool folder, link, special;
    uint64_t size;
    DWORD attributes;
  };
  const Case cases[] = {
      {u"plain.txt", false, false, false, 5, plat::FILE_ATTRIBUTE_NORMAL},
      {u"locked.txt", false, false, false, 3, plat::FILE_ATTRIBUTE_READONLY},
      {u"flagged.txt", false, false, false, 2, flags},
      {u".dotted", false, false, false, 0, plat::FILE_ATTRIBUTE_HIDDEN},
      {u"sub", true, false, false, 0, plat::FILE_ATTRIBUTE_DIRECTORY},
      {u"to-locked", false, true, false, 3, plat::FILE_ATTRIBUTE_READONLY},
      {u"to-flagged", false, true, false, 2, flags},
      {u"to-sub", true, true, false, 0, plat::FILE_ATTRIBUTE_DIRECTORY},
      {u"pipe", false, false, true, 0, plat::FILE_ATTRIBUTE_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    const plat::VolumeEntry* entry = Find(*entries, c.name);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->isFolder, c.folder);
    EXPECT_EQ(entry->isLink, c.link);
    EXPECT_EQ(entry->isSpecial, c.special);
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->attributes, c.attributes);
    // The one stat of the listing gives what a look at the path itself gives.
    EXPECT_EQ(entry->attributes, plat::GetFileAttributes(m_folder / ("list/" + plat::Utf16ToUtf8(c.name))));
    struct stat st {};
    ASSERT_EQ(stat((m_folder / ("list/" + plat::Utf16ToUtf8(c.name))).c_str(), &st), 0);
    EXPECT_EQ(entry->writeTime, plat::TimespecToFileTime(st.st_mtim));
  }
  EXPECT_FALSE(Find(*entries, u"dangling"));
  EXPECT_FALSE(Find(*entries, u"."));
  EXPECT_FALSE(Find(*entries, u".."));
  EXPECT_EQ(entries->size(), std::size(cases));
}

TEST_F(HostListingTest, SeveralFoldersAtOnceGiveEachItsOwnListingAtItsIndex) {
  std::vector<std::u16string> folders;
  for (int d = 0; d < 23; ++d) {
    const std::string folder = "many/f" + std::to_string(d);
    // Each folder a different number of files, so a listing given to the wrong index shows.
    for (int f = 0; f <= d; ++f) Make(folder + "/file" + std::to_string(f), std::string(f, 'y'));
    folders.push_back(Win(folder));
    if (d == 7) folders.push_back(Win("many/missing"));
    if (d == 11) folders.push_back(Win("many/f3/file2"));  // a file, no folder
  }
  folders.push_back(Win("many"));
  folders.push_back(Win("many/f5"));  // a folder twice
  std::vector<std::optional<std::vector<plat::VolumeEntry>>> one;
  for (const auto& folder : folders) one.push_back(plat::ListFolder(folder));
  for (unsigned threads : {1u, 2u, 5u, 64u, 0u}) {
    SCOPED_TRACE(threads);
    auto listed = plat::ListFolders(folders, threads);
    ASSERT_EQ(listed.size(), folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
      SCOPED_TRACE(plat::Utf16ToUtf8(folders[i]));
      ASSERT_EQ(listed[i].has_value(), one[i].has_value());
      if (!one[i]) continue;
      ASSERT_EQ(listed[i]->size(), one[i]->size());
      for (size_t e = 0; e < one[i]->size(); ++e) {
        EXPECT_EQ((*listed[i])[e].name, (*one[i])[e].name);
        EXPECT_EQ((*listed[i])[e].size, (*one[i])[e].size);
        EXPECT_EQ((*listed[i])[e].isFolder, (*one[i])[e].isFolder);
      }
    }
  }
  EXPECT_FALSE(one[8]);   // the missing folder
  EXPECT_FALSE(one[13]);  // the file
  EXPECT_TRUE(plat::ListFolders({}).empty());
}

// The cache folder (per user, private, never a link), the paths of copies below it (unsafe
// parts refused before anything is made) and the folder records removed deepest first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "cache/CacheFolder.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ResultCodes.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link is judged by itself and not by its target. A path that cannot be read
// gives 0, so a missing folder fails a comparison with 0700. The mask drops the file type and the
// setuid, setgid and sticky bits.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Every entry below folder, as relative paths.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(fs::relative(entry.path(), folder));
  // Directory iteration has no defined order, so the list is sorted to compare with a fixed one.
  // The iterator does not descend into linked folders; it lists the link itself.
  std::sort(found.begin(), found.end());
  return found;
}

class CacheFolderTest : public ::testing::Test {
 protected:
  std::string UserFolder() { return m_scratch / ("tallowmere-" + std::to_string(geteuid())); }
  // Must stay declared before m_tmp, whose initializer reads its path.
  tmtest::ScratchFolder m_scratch{"cache-folder"};
  tmtest::ScopedEnv m_tmp{"TMPDIR", m_scratch.Path()};
};

TEST_F(CacheFolderTest, PerUserPrivateFolderInTheTemporaryFolder) {
  std::u16string folder;
  // With an empty temp path the folder falls back to TMPDIR, below a level named with the
  // effective user id.
  ASSERT_EQ(cache::GetCacheFolder(u"", &folder), BO_OK);
  const std::string expected = UserFolder() + "/Bexil Cache Folder";
  // The result is in Windows form and ends in a backslash, so callers append a relative path to it
  // directly.
  EXPECT_EQ(folder, plat::ToWindowsPath(expected) + u"\\");
  EXPECT_EQ(Mode(UserFolder()), 0700u);
  EXPECT_EQ(Mode(expected), 0700u);
  // Made again: no failure, and a level someone opened up is made private again.
  chmod(expected.c_str(), 0755);
  ASSERT_EQ(cache::GetCacheFolder(u"", &folder), BO_OK);
  EXPECT_EQ(Mode(expected), 0700u);
  EXPECT_EQ(cache::GetCacheFolder(u"", nullptr), BO_E_INVALIDARG);
}

TEST_F(CacheFolderTest, TempPathWithAndWithoutFinalSeparator) {
  fs::create_directories(m_scratch / "temp");
  const std::u16string kPaths[] = {plat::ToWindowsPath(m_scratch / "temp"), plat::ToWindowsPath(m_scratch / "temp") + u"\\"};
  for (const std::u16string& path : kPaths) {
    std::u16string folder;
    ASSERT_EQ(cache::GetCacheFolder(path, &folder), BO_OK);
    // Both spellings give the same folder, with the separator neither missing nor doubled. The
    // second pass also finds the folder already made.
    EXPECT_EQ(folder, plat::ToWindowsPath(m_scratch / "temp/Bexil Cache Folder") + u"\\");
    EXPECT_EQ(Mode(m_scratch / "temp/Bexil Cache Folder"), 0700u);
  }
  // A given temp path is used directly; the per-user level belongs only to the fallback.
  EXPECT_FALSE(fs::exists(UserFolder()));
}

TEST_F(CacheFolderTest, LinkedCacheFolderLevelsAreRefused) {
  fs::create_directories(m_scratch / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case kCases[] = {
      {"user folder is a link", [&] { fs::create_directory_symlink(m_scratch / "elsewhere", UserFolder()); }},
      {"cache folder is a link",
       [&] {
         fs::create_directory(UserFolder());
         // The umask may have changed the mode at creation; setting 0700 leaves the link below as
         // the only thing wrong.
         chmod(UserFolder().c_str(), 0700);
         fs::create_directory_symlink(m_scratch / "elsewhere", UserFolder() + "/Bexil Cache Folder");
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's level. remove_all deletes a link but not its target, so
    // "elsewhere" survives for the next row, and a missing path is no error.
    fs::remove_all(UserFolder());
    c.plant();
    // Starts non-empty to show that a failure clears the output.
    std::u16string folder = u"x";
    EXPECT_EQ(cache::GetCacheFolder(u"", &folder), BO_E_WRITEFAILED);
    EXPECT_TRUE(folder.empty());
    EXPECT_TRUE(fs::is_empty(m_scratch / "elsewhere"));
  }
}

TEST_F(CacheFolderTest, ForeignUserFolderIsRefused) {
  fs::create_directory(UserFolder());
  // A group of -1 leaves the group unchanged; only the owner differs.
  if (chown(UserFolder().c_str(), geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "handing a folder to another user needs root";
  }
  std::u16string folder;
  EXPECT_EQ(cache::GetCacheFolder(u"", &folder), BO_E_WRITEFAILED);
  EXPECT_FALSE(fs::exists(UserFolder() + "/Bexil Cache Folder"));
}

TEST_F(CacheFolderTest, UnsafeSourcePathsAreRefusedWithNothingMade) {
  std::u16string folder;
  ASSERT_EQ(cache::GetCacheFolder(u"", &folder), BO_OK);
  // Rows cover dot parts, empty parts, a missing file name, a missing drive and a network path.
  // Joined unchecked, the first would go from "a" up to the cache folder, the user folder and then
  // the scratch folder, leaving escape.txt there. The forward slash rows matter because the host
  // treats it as a separator even inside one backslash-delimited part.
  const char16_t* kPaths[] = {
      u"R:\\a\\..\\..\\..\\escape.txt", u"R:\\..\\x", u"R:\\a\\.\\b", u"R:\\.", u"R:\\a\\\\b", u"R:\\a\\",
      u"R:\\", u"R:", u"", u"R:\\a/..\\b", u"R:\\a\\b/c", u"Ra\\b", u"\\\\server\\share\\f",
  };
  for (const char16_t* path : kPaths) {
    SCOPED_TRACE(plat::Utf16ToUtf8(path));
    std::u16string copy;
    EXPECT_EQ(cache::MakeCachePath(folder, path, &copy), BO_E_INVALIDARG);
    EXPECT_TRUE(copy.empty());
  }
  // A refusal that came after making "a" would show up here as a second entry.
  EXPECT_TRUE(Tree(UserFolder()) == std::vector<std::string>{"Bexil Cache Folder"});
  std::vector<std::u16string> parts;
  ASSERT_EQ(cache::SplitSourcePath(u"R:\\music\\a b\\t.wav", &parts), BO_OK);
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"music", u"a b", u"t.wav"}));
}

TEST_F(CacheFolderTest, LinkBelowTheCacheFolderIsNotFollowed) {
  std::u16string folder;
  ASSERT_EQ(cache::GetCacheFolder(u"", &folder), BO_OK);
  const std::string cacheHost = *plat::ToHostPath(folder);
  fs::create_directories(m_scratch / "outside");
  fs::create_directory_symlink(m_scratch / "outside", cacheHost + "/linked");
  std::u16string copy;
  // The parts themselves are valid, so this fails as a write error, not as a bad argument: the
  // link is found on disk.
  EXPECT_EQ(cache::MakeCachePath(folder, u"R:\\linked\\sub\\f.txt", &copy), BO_E_WRITEFAILED);
  EXPECT_TRUE(fs::is_empty(m_scratch / "outside"));
  // A plain path makes its folders and names the copy below the cache folder.
  ASSERT_EQ(cache::MakeCachePath(folder, u"R:\\music\\album\\t.wav", &copy), BO_OK);
  EXPECT_EQ(copy, folder + u"music\\album\\t.wav");
  EXPECT_TRUE(fs::is_directory(cacheHost + "/music/album"));
  // Only the parent folders are made; writing the file is left to the caller.
  EXPECT_FALSE(fs::exists(cacheHost + "/music/album/t.wav"));
}

TEST_F(CacheFolderTest, RecordsByLevelRemovedDeepestFirst) {
  std::u16string folder;
  ASSERT_EQ(cache::GetCacheFolder(u"", &folder), BO_OK);
  const std::string cacheHost = *plat::ToHostPath(folder);
  fs::create_directories(cacheHost + "/d1/d2");
  fs::create_directories(cacheHost + "/k");
  for (const char* name : {"d1/d2/f.wav", "d1/d2/g.wav", "top.wav", "k/keep.txt", "k/gone.txt"}) {
    std::ofstream(cacheHost + "/" + name) << "x";
  }
  cache::CCacheFolderRecords records;
  // Deletes the file and records each folder between it and the cache folder, outermost first: d1
  // at level 1, d1\d2 at level 2.
  records.DeleteCachedFile(folder, folder + u"d1\\d2\\f.wav");
  ASSERT_EQ(records.Entries().size(), 2u);
  EXPECT_EQ(records.Entries()[0].path, folder + u"d1\\");
  EXPECT_EQ(records.Entries()[0].level, 1u);
  EXPECT_EQ(records.Entries()[1].path, folder + u"d1\\d2\\");
  EXPECT_EQ(records.Entries()[1].level, 2u);
  records.DeleteCachedFile(folder, folder + u"d1\\d2\\g.wav");
  records.DeleteCachedFile(folder, folder + u"top.wav");
  // The second file shares both recorded folders and top.wav lies directly in the cache folder, so
  // neither adds a record.
  EXPECT_EQ(records.Entries().size(), 2u);
  EXPECT_EQ(records.DeepestLevel(), 2u);
  records.DeleteCachedFile(folder, folder + u"k\\gone.txt");
  EXPECT_EQ(records.Entries().size(), 3u);
  // d2 has to go before d1, which is not empty until then. k cannot go because of keep.txt, yet
  // its record is dropped too.
  records.RemoveCacheDirectories();
  EXPECT_TRUE(records.Entries().empty());
  EXPECT_EQ(records.DeepestLevel(), 0u);
  // The folder that still holds a file stays, and so does the cache folder.
  EXPECT_EQ(Tree(cacheHost), (std::vector<std::string>{"k", "k/keep.txt"}));
}

TEST_F(CacheFolderTest, PartialCopyRemovalTakesItsEmptyFolders) {
  std::u16string folder;
  ASSERT_EQ(cache::GetCacheFolder(u"", &folder), BO_OK);
  const std::string cacheHost = *plat::ToHostPath(folder);
  fs::create_directories(cacheHost + "/a/b/c");
  std::ofstream(cacheHost + "/a/other") << "x";
  std::ofstream(cacheHost + "/a/b/c/part") << "x";
  // Removal climbs from the file: c and b are empty in turn and go, while a still holds "other"
  // and ends the climb.
  cache::RemovePartialCopy(folder, folder + u"a\\b\\c\\part");
  EXPECT_EQ(Tree(cacheHost), (std::vector<std::string>{"a", "a/other"}));
}

}  // namespace

/*
 * Runs the plat file calls against a real scratch folder and checks what they leave on disk. Tests
 * make their input with Make, call the layer, then check permissions through lstat and stored
 * attributes through getxattr, so the layer is not its own witness there. Contents are read back
 * with ReadWholeFile, so a fault in that call also shows up in the atomic write test. The special
 * folder test touches no files and depends only on environment variables.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "support/ScratchFolder.h"

using namespace plat;

namespace {

class FilesTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so no test sees another's files. The exact
  // numbers expected from EntryCount depend on that.
  tmtest::ScratchFolder m_folder{"files"};

  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Parent folders are not created and a failed write is not reported; an existing file is
  // truncated.
  std::string Make(const std::string& name, const std::string& text = "x") {
    const std::string path = m_folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Uses lstat, so a symlink gives its own mode, not its target's. The mask drops the file type
  // but keeps the setuid, setgid and sticky bits. A missing path gives 0, the same as a file with
  // no permissions.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  // The marker text keeps a failed read apart from an empty file, which gives "".
  static std::string Text(const std::string& path) {
    auto data = ReadWholeFile(path);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
  }

  // Counts direct entries only, hidden ones included, so a leftover temporary file raises the
  // number.
  size_t EntryCount() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_folder.Path())) ++count;
    return count;
  }

  // Support depends on the file system under the scratch folder, so it is found out by really
  // setting an attribute. The probe file is removed again.
  bool UserAttributesSupported() {
    const std::string probe = Make("probe");
    const bool supported = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return supported;
  }
};

}  // namespace

TEST_F(FilesTest, ReadOnlyFollowsTheWriteBits) {
  const std::string file = Make("plain.txt");
  // The mode is set explicitly because the one a new file gets depends on the umask.
  chmod(file.c_str(), 0644);
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_NORMAL);
  chmod(file.c_str(), 0444);
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_READONLY);
  chmod(file.c_str(), 0464);  // any write bit makes it writable
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_NORMAL);

  // The round trip is not symmetric. Read-only strips every write bit, 0664 to 0444, but normal
  // gives back only the owner's, 0444 to 0644, so the group's write bit stays lost.
  chmod(file.c_str(), 0664);
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Mode(file), 0444u);
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(Mode(file), 0644u);

  ASSERT_TRUE(CreateFolder(m_folder / "dir"));
  EXPECT_EQ(GetFileAttributes(m_folder / "dir"), FILE_ATTRIBUTE_DIRECTORY);
  // The leading dot alone makes this hidden; nothing has been stored for the file.
  EXPECT_EQ(GetFileAttributes(Make(".profile")), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributes(m_folder / "missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributes(""), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(SetFileAttributes(m_folder / "missing", FILE_ATTRIBUTE_READONLY));
}

TEST_F(FilesTest, HiddenAndSystemLiveInAnExtendedAttribute) {
  const std::string file = Make("flags.txt");
  chmod(file.c_str(), 0644);
  // Asserted before support is probed: the call has to succeed even where the flags cannot be
  // stored. Only read-only survives there, because it lives in the mode bits.
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  if (!UserAttributesSupported()) {
    EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_READONLY);
    GTEST_SKIP() << "no user attributes on this file system";
  }
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  // With a null buffer and size 0, getxattr returns the length of the value, or -1 when there is
  // none.
  EXPECT_GT(getxattr(file.c_str(), "user.tallowmere.attributes", nullptr, 0), 0);
  // Attributes the file system has no place for are not kept.
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY | 0x4000));
  // Each call replaces the whole set, so the earlier hidden and read-only flags are gone too.
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_NORMAL);
  // Normal removes the attribute altogether instead of storing an empty set.
  EXPECT_LT(getxattr(file.c_str(), "user.tallowmere.attributes", nullptr, 0), 0);
  // A stored value that is not a number reads as nothing set.
  ASSERT_EQ(setxattr(file.c_str(), "user.tallowmere.attributes", "junk", 4, 0), 0);
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_NORMAL);
}

TEST(SpecialFolderTest, FoldersFollowTheEnvironment) {
  tmtest::ScopedEnv home("HOME", std::string("/home/someone"));
  {
    tmtest::ScopedEnv data("XDG_DATA_HOME", std::string("/x/data/"));
    EXPECT_EQ(AppDataFolder(), "/x/data");
  }
  {
    tmtest::ScopedEnv data("XDG_DATA_HOME", std::string("relative"));
    // A relative value is treated as if the variable were unset, so the folder falls back to one
    // under HOME.
    EXPECT_EQ(AppDataFolder(), "/home/someone/.local/share");
  }
  {
    tmtest::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(AppDataFolder(), "/home/someone/.local/share");
  }
  {
    tmtest::ScopedEnv temp("TMPDIR", std::string("/x/tmp//"));
    // All trailing slashes are trimmed, not just one.
    EXPECT_EQ(TempFolder(), "/x/tmp");
  }
  {
    tmtest::ScopedEnv temp("TMPDIR", std::string(""));
    EXPECT_EQ(TempFolder(), "/tmp");
  }
  tmtest::ScopedEnv temp("TMPDIR", std::nullopt);
  EXPECT_EQ(TempFolder(), "/tmp");
}

TEST_F(FilesTest, PrivateFoldersAreTheUsersOwnAndNeverASymlink) {
  const std::string fresh = m_folder / "new/parent/cache";
  // The trailing slash is dropped from the returned path. The missing parents are created as well,
  // and the check on "new" shows that they are private too.
  EXPECT_EQ(CreatePrivateFolder(fresh + "/"), fresh);
  EXPECT_EQ(Mode(fresh), 0700u);
  EXPECT_EQ(Mode(m_folder / "new"), 0700u);

  // An own folder open to others is closed.
  ASSERT_TRUE(CreateFolder(m_folder / "open"));
  chmod((m_folder / "open").c_str(), 0777);
  EXPECT_EQ(CreatePrivateFolder(m_folder / "open"), m_folder / "open");
  EXPECT_EQ(Mode(m_folder / "open"), 0700u);

  // A symlink is refused, and what it points at is left alone.
  ASSERT_TRUE(CreateFolder(m_folder / "target"));
  chmod((m_folder / "target").c_str(), 0755);
  ASSERT_EQ(symlink((m_folder / "target").c_str(), (m_folder / "link").c_str()), 0);
  EXPECT_FALSE(CreatePrivateFolder(m_folder / "link"));
  EXPECT_EQ(Mode(m_folder / "target"), 0755u);
  ASSERT_EQ(symlink((m_folder / "nowhere").c_str(), (m_folder / "dangling").c_str()), 0);
  EXPECT_FALSE(CreatePrivateFolder(m_folder / "dangling"));
  // Creating the folder through the dangling link would have made "nowhere" appear.
  EXPECT_FALSE(FolderExists(m_folder / "nowhere"));

  EXPECT_FALSE(CreatePrivateFolder(Make("a-file")));

  // A folder that belongs to someone else.
  const std::string foreign = m_folder / "foreign";
  ASSERT_TRUE(CreateFolder(foreign));
  chmod(foreign.c_str(), 0755);
  // Root can give the folder away, and since root could write to it anyway, the refusal has to
  // come from the ownership check. The unchanged 0755 shows that nothing was altered before
  // refusing. Other users cannot chown, so they rely on /usr not being theirs.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(CreatePrivateFolder(foreign));
    EXPECT_EQ(Mode(foreign), 0755u);
  } else {
    EXPECT_FALSE(CreatePrivateFolder("/usr"));
  }
}

TEST_F(FilesTest, FoldersAndSizes) {
  const std::string deep = m_folder / "a/b/c";
  // CreateFolder makes only the last level, so it fails until the parents exist. Both calls count
  // a folder that is already there as success.
  EXPECT_FALSE(CreateFolder(deep));
  EXPECT_TRUE(CreateFolders(deep));
  EXPECT_TRUE(CreateFolders(deep));
  EXPECT_TRUE(CreateFolder(deep));
  EXPECT_TRUE(FolderExists(deep));
  EXPECT_FALSE(FileExists(deep));
  const std::string file = Make("a/b/data.bin", std::string(1234, 'z'));
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FolderExists(file));
  EXPECT_EQ(FileSize(file), 1234u);
  EXPECT_FALSE(FileSize(deep));
  EXPECT_FALSE(FileSize(m_folder / "missing"));
  // A file in the way is a failure, unlike an existing folder.
  EXPECT_FALSE(CreateFolder(file));
  EXPECT_FALSE(CreateFolders(file + "/below"));
}

TEST_F(FilesTest, AtomicWritesReplaceTheWholeFileAtOnce) {
  const std::string path = m_folder / "settings.txt";
  ASSERT_TRUE(WriteFileAtomic(path, "first", 5, 0640));
  EXPECT_EQ(Text(path), "first");
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a umask of 077 the expected mode is 0600.
  EXPECT_EQ(Mode(path), 0640u & ~[] { mode_t m = umask(0); umask(m); return m; }());

  // A reader that opened the old file keeps reading the old version whole.
  int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  // Changed from the mode of the first write, so that the check below can tell a kept mode from a
  // newly chosen one.
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteFileAtomic(path, "second version", 14));
  char buffer[32] = {};
  // The open descriptor still refers to the old file, so it yields 5 bytes. Rewriting in place
  // would have given 14.
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "first");
  close(reader);
  EXPECT_EQ(Text(path), "second version");
  EXPECT_EQ(Mode(path), 0600u);  // a replaced file keeps its permissions

  ASSERT_TRUE(WriteFileAtomic(path, nullptr, 0));
  EXPECT_EQ(Text(path), "");
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left behind

  ASSERT_TRUE(CreateFolder(m_folder / "dir"));
  EXPECT_FALSE(WriteFileAtomic(m_folder / "dir", "x", 1));
  EXPECT_FALSE(WriteFileAtomic(m_folder / "missing/file", "x", 1));
  // A null pointer is accepted only with length 0, as in the emptying write above.
  EXPECT_FALSE(WriteFileAtomic(path, nullptr, 3));
  // Just settings.txt and dir: the failed writes left nothing behind either.
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(FilesTest, ReadWholeFileReadsEverythingOrNothing) {
  std::string big(300000, '\0');
  // As 31 is odd, the pattern runs through all 256 byte values, zero included, before it repeats.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  EXPECT_EQ(Text(Make("big.bin", big)), big);
  EXPECT_EQ(Text(Make("empty", "")), "");
  ASSERT_TRUE(ReadWholeFile(m_folder / "empty"));
  EXPECT_FALSE(ReadWholeFile(m_folder / "missing"));
  // Linux lets a folder be opened for reading, so this must be refused explicitly or at the
  // failing read, not returned as empty data.
  EXPECT_FALSE(ReadWholeFile(m_folder.Path()));
  EXPECT_FALSE(ReadWholeFile(""));
}

TEST_F(FilesTest, TemporaryFilesAreNewPrivateAndUnique) {
  auto first = CreateTempFile(m_folder.Path(), "tm-");
  auto second = CreateTempFile(m_folder.Path() + "/", "tm-");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  for (const auto& path : {*first, *second}) {
    EXPECT_EQ(std::filesystem::path(path).parent_path(), m_folder.Path());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("tm-", 0), 0u) << path;
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(FileSize(path), 0u);
  }
  // A separator in the prefix would put the file outside the given folder.
  EXPECT_FALSE(CreateTempFile(m_folder.Path(), "../escape-"));
  EXPECT_FALSE(CreateTempFile(m_folder / "missing", "tm-"));
  EXPECT_FALSE(CreateTempFile("", "tm-"));
}

// The file API over Windows-form paths: host folders through the drive table (with the
// case-insensitive fallback), files of an optical medium read-only, and the entries that are
// no regular files refused without blocking.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "support/DriveFixtures.h"
#include "support/ScratchFolder.h"
#include "support/WithinTime.h"

using namespace plat;

namespace {

// Path spells this letter out as "H:\\", and the optical tests write "R:\\" in their paths, so a
// letter changed here must change there too.
constexpr char16_t kHost = u'H';
constexpr char16_t kOptical = u'R';

// Maps a scratch folder as drive H:, so that a test can act through the file API with Windows-form
// paths and check the outcome on the host. Make and HostText go round the API on purpose: they use
// host names with '/' in their exact case.
class FileApiTest : public testing::Test {
 protected:
  tmtest::ScratchFolder m_folder{"fileapi"};
  // Declared after m_folder, so the drive is mapped once the folder exists and unmapped before the
  // folder goes.
  tmtest::ScopedHostDrive m_drive{kHost, m_folder.Path()};

  static std::u16string Path(std::u16string_view relative) {
    return std::u16string(u"H:\\") + std::u16string(relative);
  }

  // Replaces a file that is there but makes no parent folders. The temporary stream closes at the
  // end of the statement, so the text is on disk when Make returns.
  void Make(const std::string& name, const std::string& text) {
    std::ofstream(m_folder / name, std::ios::binary) << text;
  }

  // A missing file gives an empty string as well, so where the difference matters a test must also
  // check that the file exists.
  std::string HostText(const std::string& name) const {
    std::ifstream in(m_folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Makes a single read and cuts the string to what came. Fewer bytes than asked for, as at the
  // end of the file, are no error: four bytes before the end, a read of 4096 returns 0 and gives
  // 4.
  static std::string Read(FileHandle& file, size_t size = 4096) {
    std::string out(size, '\0');
    size_t got = 0;
    EXPECT_EQ(file.Read(out.data(), out.size(), &got), 0u);
    out.resize(got);
    return out;
  }
};

// A refusal must come back at once, whatever the entry is.
DWORD OpenGuarded(const std::u16string& path, const FileOpenMode& mode) {
  // The lambda holds copies of path and mode, so an open that is still stuck after the second does
  // not depend on this call's arguments.
  auto answer = tmtest::WithinTime(std::chrono::seconds(1), [path, mode] {
    FileHandle file;
    return file.Open(path, mode);
  });
  if (!answer) {
    ADD_FAILURE() << "the open blocked";
    // A value that none of the expected codes equals, so the caller's comparison fails as well.
    return 0xFFFFFFFFu;
  }
  return *answer;
}

}  // namespace

TEST_F(FileApiTest, DispositionsFollowCreateFile) {
  struct Case {
    const char* name;
    bool exists;
    FileCreation creation;
    DWORD expected;
    // "" means that the file is there and empty, which HostText alone could not tell from a
    // missing one.
    const char* contentAfter;  // nullptr: no file afterwards
  };
  const Case cases[] = {
      {"open existing, present", true, FileCreation::OpenExisting, 0, "old"},
      {"open existing, missing", false, FileCreation::OpenExisting, ERROR_FILE_NOT_FOUND, nullptr},
      {"create new, missing", false, FileCreation::CreateNew, 0, ""},
      {"create new, present", true, FileCreation::CreateNew, ERROR_FILE_EXISTS, "old"},
      {"create always, present", true, FileCreation::CreateAlways, 0, ""},
      {"create always, missing", false, FileCreation::CreateAlways, 0, ""},
      {"open always, present", true, FileCreation::OpenAlways, 0, "old"},
      {"open always, missing", false, FileCreation::OpenAlways, 0, ""},
      {"truncate existing, present", true, FileCreation::TruncateExisting, 0, ""},
      {"truncate existing, missing", false, FileCreation::TruncateExisting, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the file. The result is ignored, since unlink fails when the row
    // before left none.
    unlink((m_folder / "d.txt").c_str());
    if (c.exists) Make("d.txt", "old");
    FileHandle file;
    EXPECT_EQ(file.Open(Path(u"d.txt"), {.access = FileAccess::ReadWrite, .creation = c.creation}), c.expected);
    EXPECT_EQ(file.IsOpen(), c.expected == 0);
    // Closed before the host is looked at; after a refused open there is nothing to close.
    file.Close();
    struct stat st {};
    // Checks presence first: a failed OpenExisting or TruncateExisting must not have made the
    // file, and a refused CreateNew must not have removed it.
    ASSERT_EQ(stat((m_folder / "d.txt").c_str(), &st) == 0, c.contentAfter != nullptr);
    if (c.contentAfter) {
      EXPECT_EQ(HostText("d.txt"), c.contentAfter);
    }
  }
}

TEST_F(FileApiTest, WriteSeekReadSizeAndEnd) {
  FileHandle file;
  ASSERT_EQ(file.Open(Path(u"data.bin"), {.access = FileAccess::ReadWrite, .creation = FileCreation::CreateNew}), 0u);
  ASSERT_EQ(file.Write("0123456789", 10), 0u);
  uint64_t size = 0, at = 0;
  ASSERT_EQ(file.GetSize(&size), 0u);
  EXPECT_EQ(size, 10u);
  // The file is 10 bytes long, so 4 before the end is offset 6, and the read that follows gets the
  // last four digits.
  ASSERT_EQ(file.Seek(-4, SeekOrigin::End, &at), 0u);
  EXPECT_EQ(at, 6u);
  EXPECT_EQ(Read(file), "6789");
  ASSERT_EQ(file.Seek(2, SeekOrigin::Begin), 0u);
  // Relative to the 2 just set, not to the end where the read before had left the position: 2 + 1
  // = 3.
  ASSERT_EQ(file.Seek(1, SeekOrigin::Current), 0u);
  EXPECT_EQ(file.Position(), 3u);
  char three[3] = {};
  ASSERT_EQ(file.ReadFull(three, 3), 0u);
  EXPECT_EQ(std::string(three, 3), "345");
  // A target before the start is refused with its own code, whatever the current position.
  EXPECT_EQ(file.Seek(-1, SeekOrigin::Begin), ERROR_NEGATIVE_SEEK);
  ASSERT_EQ(file.Seek(4, SeekOrigin::Begin), 0u);
  // Cuts the file at the current position, 4, so "0123" remains.
  ASSERT_EQ(file.SetEndOfFile(), 0u);
  ASSERT_EQ(file.Flush(), 0u);
  ASSERT_EQ(file.Seek(0, SeekOrigin::Begin), 0u);
  char more[8] = {};
  // Unlike Read, ReadFull treats a short count as an error: 8 bytes are asked for and only 4 are
  // left.
  EXPECT_EQ(file.ReadFull(more, 8), ERROR_HANDLE_EOF);
  file.Close();
  EXPECT_EQ(HostText("data.bin"), "0123");
  size_t got = 0;
  // A closed handle answers with a code of its own.
  EXPECT_EQ(file.Read(more, 1, &got), ERROR_INVALID_HANDLE);
}

TEST_F(FileApiTest, AReadHandleDoesNotWriteAndAppendGoesToTheEnd) {
  Make("log.txt", "one\n");
  FileHandle reader;
  // The default mode opens an existing file for reading.
  ASSERT_EQ(reader.Open(Path(u"log.txt")), 0u);
  EXPECT_EQ(reader.Write("x", 1), ERROR_ACCESS_DENIED);
  FileHandle appender;
  ASSERT_EQ(appender.Open(Path(u"log.txt"),
                          {.access = FileAccess::Write, .creation = FileCreation::OpenAlways, .append = true}),
            0u);
  // Succeeds but has no effect on the write that follows: with append set, the bytes go to the end
  // and "one" is not overwritten.
  ASSERT_EQ(appender.Seek(0, SeekOrigin::Begin), 0u);
  ASSERT_EQ(appender.Write("two\n", 4), 0u);
  // Read while the appender is still open, so a write must reach the file without waiting for
  // Flush or Close.
  EXPECT_EQ(HostText("log.txt"), "one\ntwo\n");
}

TEST_F(FileApiTest, ASecondWriterIsRefusedWhileTheFirstDeniesWriters) {
  const FileOpenMode mode{.access = FileAccess::Write, .creation = FileCreation::OpenAlways, .denyWriters = true};
  FileHandle first, second;
  ASSERT_EQ(first.Open(Path(u"held.log"), mode), 0u);
  // Both handles belong to the same process, so the refusal must work between handles and not just
  // between processes.
  EXPECT_EQ(second.Open(Path(u"held.log"), mode), ERROR_SHARING_VIOLATION);
  first.Close();
  // The denial ends with the handle that holds it. The file itself stays, which is why the mode is
  // OpenAlways and not CreateNew.
  EXPECT_EQ(second.Open(Path(u"held.log"), mode), 0u);
}

TEST_F(FileApiTest, ANameInAnotherCaseOpensTheFileThatIsThere) {
  std::filesystem::create_directories(m_folder / "Projects");
  Make("Projects/LAYOUT.kfl", "kfl");
  FileHandle file;
  // Folder and file name both differ in case from the host's entries, so each part of the path has
  // to be matched.
  ASSERT_EQ(file.Open(Path(u"projects\\layout.KFL")), 0u);
  EXPECT_EQ(Read(file), "kfl");
  // Creating under the other case replaces that file rather than making a second one.
  ASSERT_EQ(
      file.Open(Path(u"PROJECTS\\layout.kfl"), {.access = FileAccess::Write, .creation = FileCreation::CreateAlways}),
      0u);
  ASSERT_EQ(file.Write("new", 3), 0u);
  file.Close();
  // The content is new and the name is still the host's spelling.
  EXPECT_EQ(HostText("Projects/LAYOUT.kfl"), "new");
  EXPECT_FALSE(std::filesystem::exists(m_folder / "Projects/layout.kfl"));
  // CreateNew looks for the name in any case too; otherwise two files would differ in case alone.
  EXPECT_EQ(file.Open(Path(u"projects\\layout.kfl"), {.creation = FileCreation::CreateNew}), ERROR_FILE_EXISTS);
}

TEST_F(FileApiTest, PathsThatLeadNowhereHaveTheirOwnCodes) {
  struct Case {
    std::u16string path;
    DWORD expected;
  };
  // A missing folder and a missing file are told apart, and so are a malformed path and an unknown
  // drive. The row with a NUL states its length, 6, because the literal would otherwise end after
  // "H:\a".
  const Case cases[] = {
      {Path(u"missing\\file.txt"), ERROR_PATH_NOT_FOUND},
      {Path(u"absent.txt"), ERROR_FILE_NOT_FOUND},
      {u"relative\\file.txt", ERROR_INVALID_NAME},
      {u"H:file.txt", ERROR_INVALID_NAME},
      {u"Q:\\file.txt", ERROR_PATH_NOT_FOUND},
      {std::u16string(u"H:\\a\0b", 6), ERROR_INVALID_NAME},
      {u"H:\\", ERROR_DIRECTORY},
      // ".." never climbs above the drive's root: this is the root's "absent.txt".
      {u"H:\\sub\\..\\..\\..\\absent.txt", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    FileHandle file;
    EXPECT_EQ(file.Open(c.path), c.expected);
    FileHandle created;
    const DWORD createError = created.Open(c.path, {.access = FileAccess::Write, .creation = FileCreation::CreateNew});
    // Only a missing file in an existing folder can be created. Both such rows lead to the root's
    // absent.txt, so it is removed again, or the later row would find it present.
    if (c.expected == ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(createError, 0u);
      unlink((m_folder / "absent.txt").c_str());
    } else {
      // For the other paths creating must fail too, but which code it gives is left open.
      EXPECT_NE(createError, 0u);
    }
  }
}

TEST_F(FileApiTest, TimesAreReadAndSetAsFileTimes) {
  Make("t.txt", "x");
  // Seconds times 10,000,000 ticks of 100 ns, on top of the 1970 epoch: 116444736000000000 +
  // 10000000000000000 = 126444736000000000.
  const uint64_t written = kFileTimeUnixEpoch + 1'000'000'000ull * 10'000'000ull;  // 2001-09-09
  {
    FileHandle file;
    ASSERT_EQ(file.Open(Path(u"t.txt"), {.access = FileAccess::Write}), 0u);
    // Only lastWrite is given. The times left out must not end up as 0 in the file, which the
    // checks on lastAccess and creation below show.
    ASSERT_EQ(file.SetTimes({.lastWrite = written}), 0u);
    FileTimes times;
    ASSERT_EQ(file.GetTimes(&times), 0u);
    EXPECT_EQ(times.lastWrite, written);
    EXPECT_NE(times.lastAccess, 0u);
    EXPECT_NE(times.creation, 0u);
  }
  FileInfo info;
  // The handle is closed by now, so this shows that closing does not touch the write time again.
  // The name is also asked for in another case.
  ASSERT_EQ(GetFileInfoW(Path(u"T.TXT"), &info), 0u);
  EXPECT_EQ(info.times.lastWrite, written);
  EXPECT_EQ(info.size, 1u);
  EXPECT_FALSE(info.isFolder);
}

TEST_F(FileApiTest, AttributesMapToModeBitsTheExtendedAttributeAndTheLeadingDot) {
  Make("plain.txt", "x");
  Make(".dotted", "x");
  // Compared whole: NORMAL stands alone, when no other attribute is set.
  EXPECT_EQ(GetFileAttributesW(Path(u"PLAIN.TXT")), FILE_ATTRIBUTE_NORMAL);
  // Masked, because the entry may carry further attributes besides the hidden one.
  EXPECT_EQ(GetFileAttributesW(Path(u".dotted")) & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(SetFileAttributesW(Path(u"plain.txt"), FILE_ATTRIBUTE_READONLY), 0u);
  EXPECT_EQ(GetFileAttributesW(Path(u"plain.txt")), FILE_ATTRIBUTE_READONLY);
  // POSIX lets a file be deleted according to its folder's permissions alone, so the refusal has
  // to come from DeleteFileW looking at the read-only attribute, as on Windows.
  EXPECT_EQ(DeleteFileW(Path(u"plain.txt")), ERROR_ACCESS_DENIED);
  // NORMAL clears the read-only attribute, and only then does the delete go through.
  ASSERT_EQ(SetFileAttributesW(Path(u"plain.txt"), FILE_ATTRIBUTE_NORMAL), 0u);
  EXPECT_EQ(DeleteFileW(Path(u"plain.txt")), 0u);
  // The file is gone: reading attributes reports that through the special value, setting them
  // through an error code.
  EXPECT_EQ(GetFileAttributesW(Path(u"plain.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(SetFileAttributesW(Path(u"plain.txt"), FILE_ATTRIBUTE_NORMAL), ERROR_FILE_NOT_FOUND);
  std::filesystem::create_directories(m_folder / "sub");
  EXPECT_EQ(GetFileAttributesW(Path(u"SUB")) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FileApiTest, FoldersAreMadeMovedAndRemoved) {
  EXPECT_EQ(CreateDirectoriesW(Path(u"a\\b\\c")), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(m_folder / "a/b/c"));
  // A single-folder create reports a folder that is there, in any case, while CreateDirectoriesW
  // below takes a path that already exists as done.
  EXPECT_EQ(CreateDirectoryW(Path(u"A\\B")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateDirectoriesW(Path(u"A\\B\\C")), 0u);
  Make("a/b/file.txt", "f");
  // A regular file in the middle of the path cannot hold a folder, so this is a path error and not
  // a name clash.
  EXPECT_EQ(CreateDirectoriesW(Path(u"a\\b\\file.txt\\d")), ERROR_PATH_NOT_FOUND);
  // Still holds c and file.txt. Removal never empties a folder; c itself is empty and goes in the
  // next step.
  EXPECT_EQ(RemoveDirectoryW(Path(u"a\\b")), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(RemoveDirectoryW(Path(u"a\\b\\c")), 0u);
  Make("other.txt", "o");
  // A move does not replace an existing target; file.txt must still be there for the move that
  // follows.
  EXPECT_EQ(MoveFileW(Path(u"a\\b\\file.txt"), Path(u"other.txt")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(MoveFileW(Path(u"a\\b\\file.txt"), Path(u"moved.txt")), 0u);
  EXPECT_EQ(HostText("moved.txt"), "f");
  // Matched without regard to case, the target name finds the source itself. That must not count
  // as a name already taken, or a file could never change only its case.
  EXPECT_EQ(MoveFileW(Path(u"moved.txt"), Path(u"MOVED.TXT")), 0u);
  EXPECT_EQ(HostText("MOVED.TXT"), "f");
  EXPECT_EQ(MoveFileW(Path(u"gone.txt"), Path(u"x.txt")), ERROR_FILE_NOT_FOUND);
  std::u16string temp;
  ASSERT_EQ(CreateTempFileW(Path(u"a"), "part-", &temp), 0u);
  // The path comes back in Windows form, below the folder asked for and with the prefix in front.
  // The file exists at once, as GetFileInfoW shows next.
  EXPECT_TRUE(temp.starts_with(u"H:\\a\\part-")) << Utf16ToUtf8(temp);
  FileInfo info;
  EXPECT_EQ(GetFileInfoW(temp, &info), 0u);
  EXPECT_EQ(CreateTempFileW(Path(u"none"), "part-", &temp), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApiTest, WholeFilesAreReadAndReplacedWhole) {
  std::vector<uint8_t> content;
  EXPECT_EQ(ReadWholeFileW(Path(u"w.bin"), &content), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(WriteWholeFileW(Path(u"w.bin"), "first", 5, 0600), 0u);
  EXPECT_EQ(HostText("w.bin"), "first");
  struct stat st {};
  ASSERT_EQ(stat((m_folder / "w.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Names the existing file in another case and asks for 0644. The file keeps its spelling and its
  // 0600, since the mode counts only for a file that is new.
  ASSERT_EQ(WriteWholeFileW(Path(u"W.BIN"), "second", 6, 0644), 0u);
  ASSERT_EQ(ReadWholeFileW(Path(u"w.bin"), &content), 0u);
  EXPECT_EQ(std::string(content.begin(), content.end()), "second");
  ASSERT_EQ(stat((m_folder / "w.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";
  // A new file gets its permissions less the umask.
  const mode_t mask = umask(027);
  ASSERT_EQ(WriteWholeFileW(Path(u"masked.bin"), "m", 1, 0666), 0u);
  // The umask belongs to the whole process, so it is put back before anything else makes a file.
  umask(mask);
  ASSERT_EQ(stat((m_folder / "masked.bin").c_str(), &st), 0);
  // 0666 without the bits of 027 leaves 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Removed so that the count of entries below sees w.bin alone.
  unlink((m_folder / "masked.bin").c_str());
  // "second" has 6 bytes, over the limit of 3: the read is refused rather than cut short.
  EXPECT_EQ(ReadWholeFileW(Path(u"w.bin"), &content, 3), ERROR_FILE_TOO_LARGE);
  // An abandoned replacement leaves the file and no temporary behind.
  {
    // Leaves its scope without a commit, so the destructor has to drop what was written.
    FileReplacement replacement;
    ASSERT_EQ(replacement.Begin(Path(u"w.bin")), 0u);
    ASSERT_EQ(replacement.File().Write("third", 5), 0u);
  }
  EXPECT_EQ(HostText("w.bin"), "second");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_folder.Path())) ++entries;
  // Just w.bin: a temporary file left beside it would make this 2.
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(WriteWholeFileW(Path(u"nowhere\\w.bin"), "x", 1), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApiTest, EntriesThatAreNoRegularFilesAreRefusedWithoutBlocking) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. That is
  // why the opens below run under a time limit.
  ASSERT_EQ(mkfifo((m_folder / "pipe").c_str(), 0600), 0);
  // Reading a device like this never reaches an end, so a whole-file read must refuse it by its
  // type instead of reading on.
  ASSERT_EQ(symlink("/dev/zero", (m_folder / "zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", (m_folder / "random").c_str()), 0);
  std::filesystem::create_directories(m_folder / "folder");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = m_folder / "sock";
  // sun_path is an array of fixed size. Strictly less leaves room for the NUL that strcpy adds.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what makes the socket's entry in the folder.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char16_t* name;
    DWORD expected;
  };
  const Case cases[] = {
      {u"pipe", ERROR_BAD_FILE_TYPE},   {u"PIPE", ERROR_BAD_FILE_TYPE}, {u"zero", ERROR_BAD_FILE_TYPE},
      {u"random", ERROR_BAD_FILE_TYPE}, {u"sock", ERROR_BAD_FILE_TYPE}, {u"folder", ERROR_DIRECTORY},
  };
  // The creating modes are here as well: a name taken by a pipe, device, socket or folder must
  // give the same code and not be created over or truncated.
  const FileOpenMode modes[] = {
      {},
      {.access = FileAccess::Write},
      {.access = FileAccess::ReadWrite, .creation = FileCreation::OpenAlways},
      {.access = FileAccess::Write, .creation = FileCreation::CreateAlways},
  };
  for (const Case& c : cases) {
    for (const FileOpenMode& mode : modes) {
      SCOPED_TRACE(Utf16ToUtf8(c.name) + " access " + std::to_string(static_cast<int>(mode.access)));
      // The code depends on the entry alone, not on the access or the creation mode asked for.
      EXPECT_EQ(OpenGuarded(Path(c.name), mode), c.expected);
    }
    std::vector<uint8_t> content;
    EXPECT_EQ(ReadWholeFileW(Path(c.name), &content), c.expected);
    // Replacing a file whole must not put a regular file in place of such an entry; only the
    // failure is checked, not its code.
    EXPECT_NE(WriteWholeFileW(Path(c.name), "x", 1), 0u);
  }
  close(listener);
  // The host-path reader of the platform's own files holds to the same rule.
  EXPECT_FALSE(ReadWholeFile(m_folder / "pipe"));
}

TEST_F(FileApiTest, FilesOfAnOpticalMediumAreServedReadOnly) {
  tmtest::ScopedOpticalImage disc(kOptical, m_folder / "optical",
                                  {{"README.TXT", "hello from the disc"}, {"DOCS/NOTES.TXT", "notes", "Notes.txt"}});
  ASSERT_TRUE(disc.Loaded());
  FileHandle file;
  ASSERT_EQ(file.Open(u"R:\\readme.txt"), 0u);
  EXPECT_TRUE(file.IsReadOnlyMedium());
  uint64_t size = 0;
  ASSERT_EQ(file.GetSize(&size), 0u);
  // "hello from the disc" has 19 characters, and "the disc" starts at offset 11. Seeking 8 back
  // from the end gives 11 again, so both seeks below lead to the same place.
  EXPECT_EQ(size, 19u);
  ASSERT_EQ(file.Seek(11, SeekOrigin::Begin), 0u);
  EXPECT_EQ(Read(file), "the disc");
  ASSERT_EQ(file.Seek(-8, SeekOrigin::End), 0u);
  EXPECT_EQ(Read(file, 4), "the ");
  // The handle was opened for reading, so a write fails as on any read-only handle. SetTimes, and
  // the calls by path below, report the write-protected medium instead.
  EXPECT_EQ(file.Write("x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(file.SetTimes({.lastWrite = CurrentFileTime()}), ERROR_WRITE_PROTECT);
  FileTimes times;
  EXPECT_EQ(file.GetTimes(&times), 0u);

  std::vector<uint8_t> content;
  ASSERT_EQ(ReadWholeFileW(u"R:\\DOCS\\NOTES.TXT", &content), 0u);
  EXPECT_EQ(std::string(content.begin(), content.end()), "notes");
  FileInfo info;
  // Folders of the medium are found in another case too, like the files.
  ASSERT_EQ(GetFileInfoW(u"R:\\docs", &info), 0u);
  EXPECT_TRUE(info.isFolder);
  EXPECT_EQ(GetFileAttributesW(u"R:\\README.TXT") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(file.Open(u"R:\\DOCS"), ERROR_DIRECTORY);
  EXPECT_EQ(file.Open(u"R:\\NONE.TXT"), ERROR_FILE_NOT_FOUND);

  // Every way of writing to the drive is refused, and the medium stays as it was.
  struct Case {
    const char* name;
    DWORD result;
  };
  FileHandle writer;
  // The calls run here, row by row, while the table is built; the loop below only compares what
  // they returned. The move is refused although its target lies on the writable host drive,
  // because it would have to take the file off the disc.
  const Case writes[] = {
      {"open for writing", writer.Open(u"R:\\README.TXT", {.access = FileAccess::Write})},
      {"create", writer.Open(u"R:\\NEW.TXT", {.access = FileAccess::Write, .creation = FileCreation::CreateNew})},
      {"replace", WriteWholeFileW(u"R:\\README.TXT", "x", 1)},
      {"attributes", SetFileAttributesW(u"R:\\README.TXT", FILE_ATTRIBUTE_NORMAL)},
      {"delete", DeleteFileW(u"R:\\README.TXT")},
      {"move", MoveFileW(u"R:\\README.TXT", Path(u"copy.txt"))},
      {"folder", CreateDirectoryW(u"R:\\NEWDIR")},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, ERROR_WRITE_PROTECT);
  }
  // Read again after all the attempts, which shows that none of them changed the file.
  ASSERT_EQ(ReadWholeFileW(u"R:\\README.TXT", &content), 0u);
  EXPECT_EQ(std::string(content.begin(), content.end()), "hello from the disc");
}

TEST_F(FileApiTest, AnEmptyTrayIsNotReady) {
  ASSERT_TRUE(AddRecorder(kOptical, "CD-R", m_folder / "recorder"));
  ASSERT_TRUE(EjectMedium(kOptical));
  FileHandle file;
  // The drive is there but holds no medium, so the code is neither that of a missing file nor that
  // of an unknown drive.
  EXPECT_EQ(file.Open(u"R:\\README.TXT"), ERROR_NOT_READY);
  // The fixture manages only H:, so the test has to remove the recorder itself.
  RemoveDrive(kOptical);
}

namespace {

// Counts entries whose names start with a dot as well, so a hidden temporary file that was left
// over shows up in the number.
size_t EntryCount(const std::string& folder) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

// Folders a writer fills: a fresh folder takes new files by their exact names, and what came
// under a name meanwhile is replaced only when it is a regular file; a folder that was there
// before matches names without regard to case; no child folder is reached through a link.
TEST_F(FileApiTest, TargetFoldersMakeTheirEntriesByName) {
  std::filesystem::create_directories(m_folder / "old/SUB");
  Make("old/REPORT.TXT", "old report");
  // An unusual mode, so that the check after the replacement can tell a kept mode from a default
  // one.
  ASSERT_EQ(chmod((m_folder / "old/REPORT.TXT").c_str(), 0600), 0);
  std::filesystem::create_directories(m_folder / "outside");
  // The link leads to a real folder, so following it would succeed. That the name is refused, and
  // outside stays empty, shows that the link itself is looked at.
  ASSERT_EQ(symlink((m_folder / "outside").c_str(), (m_folder / "old/link").c_str()), 0);
  Make("old/file", "a file");
  TargetFolder old;
  ASSERT_EQ(old.Open(Path(u"old"), false), 0u);
  EXPECT_EQ(TargetFolder().Open(Path(u"missing"), false), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(TargetFolder().Open(Path(u"old\\file"), false), ERROR_PATH_NOT_FOUND);

  // Children: made (then fresh), found in another case, or refused.
  struct Child {
    const char16_t* name;
    DWORD expected;
    // Looked at only in rows that expect 0; a refused child is never asked.
    bool fresh;
    const char* host;  // the folder it stands for
  } children[] = {
      {u"new", 0, true, "old/new"},
      {u"sub", 0, false, "old/SUB"},
      {u"link", ERROR_ACCESS_DENIED, false, nullptr},
      {u"file", ERROR_ACCESS_DENIED, false, nullptr},
      {u"..", ERROR_INVALID_NAME, false, nullptr},
      {u"a\\b", ERROR_INVALID_NAME, false, nullptr},
      {u"", ERROR_INVALID_NAME, false, nullptr},
  };
  for (const Child& c : children) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    TargetFolder child;
    ASSERT_EQ(old.OpenChild(c.name, &child), c.expected);
    if (c.expected != 0) continue;
    // A child is fresh only when this call made it; old/SUB was there before and was found under
    // another case.
    EXPECT_EQ(child.IsFresh(), c.fresh);
    FileReplacement replacement;
    ASSERT_EQ(replacement.BeginIn(child, u"x.txt"), 0u);
    ASSERT_EQ(replacement.File().Write("x", 1), 0u);
    ASSERT_EQ(replacement.CommitDeferred(), 0u);
    // Read by the host's own path, so for "sub" this shows that the file went into SUB and that no
    // second folder was used.
    EXPECT_EQ(HostText(std::string(c.host) + "/x.txt"), "x");
  }
  EXPECT_EQ(EntryCount(m_folder / "outside"), 0u) << "nothing goes through the link";

  // A folder that was there before: a name of another case replaces its entry, which keeps
  // its permissions.
  {
    FileReplacement replacement;
    ASSERT_EQ(replacement.BeginIn(old, u"report.txt"), 0u);
    ASSERT_EQ(replacement.File().Write("new report", 10), 0u);
    ASSERT_EQ(replacement.CommitDeferred(), 0u);
  }
  EXPECT_EQ(HostText("old/REPORT.TXT"), "new report");
  EXPECT_FALSE(std::filesystem::exists(m_folder / "old/report.txt"));
  struct stat st {};
  ASSERT_EQ(stat((m_folder / "old/REPORT.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder's names are read once: of two names of one case the first in byte order is
  // taken, a name begun since is found in another case, and an entry that came afterwards
  // under the exact name is replaced; after ForgetNames they are read again.
  Make("old/b.txt", "lower");
  Make("old/B.TXT", "upper");
  // The names of old were read for the lookups above, so the two files just made are not known
  // yet. Without this call "b.Txt" would match neither of them.
  old.ForgetNames();
  // B.TXT wins over b.txt because 'B' (0x42) sorts before 'b' (0x62). Added.txt matches nothing
  // and is made; ADDED.TXT then finds it, although it came after the names were read. late.txt is
  // put there by the host just before, unknown to the folder, and is replaced under its exact
  // name.
  struct Replace {
    const char16_t* name;
    const char* host;
    const char* before;  // made on the host right before, after the names were read
  } replaces[] = {
      {u"b.Txt", "old/B.TXT", nullptr},
      {u"Added.txt", "old/Added.txt", nullptr},
      {u"ADDED.TXT", "old/Added.txt", nullptr},
      {u"late.txt", "old/late.txt", "old/late.txt"},
  };
  for (const Replace& r : replaces) {
    SCOPED_TRACE(Utf16ToUtf8(r.name));
    if (r.before) Make(r.before, "late");
    FileReplacement replacement;
    ASSERT_EQ(replacement.BeginIn(old, r.name), 0u);
    // Each file receives its own host path as content, so the check also shows that the right
    // entry was written.
    ASSERT_EQ(replacement.File().Write(r.host, std::strlen(r.host)), 0u);
    ASSERT_EQ(replacement.CommitDeferred(), 0u);
    EXPECT_EQ(HostText(r.host), r.host);
  }
  EXPECT_EQ(HostText("old/b.txt"), "lower");
  EXPECT_FALSE(std::filesystem::exists(m_folder / "old/ADDED.TXT"));
  EXPECT_EQ(EntryCount(m_folder / "old"), 9u) << "SUB, new, link, file, REPORT.TXT, b.txt, B.TXT, Added.txt, late.txt";

  // A fresh folder: a new file gets its permissions less the umask; an entry that came under
  // the name after the file was begun is replaced when it is a regular file (keeping its
  // permissions) and refused otherwise, the temporary file removed.
  TargetFolder fresh;
  // Made inside old, so it must come after the count of old's entries above.
  ASSERT_EQ(old.OpenChild(u"fresh", &fresh), 0u);
  ASSERT_TRUE(fresh.IsFresh());
  struct Commit {
    const char16_t* name;
    const char* meanwhile;  // what comes under the name meanwhile
    DWORD expected;
    // Checked only for commits that succeed; the refused rows hold 0.
    unsigned mode;
  } commits[] = {
      {u"plain.txt", nullptr, 0, 0640},
      {u"file.txt", "file", 0, 0604},
      {u"folder.txt", "folder", ERROR_DIRECTORY, 0},
      {u"link.txt", "link", ERROR_BAD_FILE_TYPE, 0},
  };
  for (const Commit& c : commits) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    const std::string host = "old/fresh/" + Utf16ToUtf8(c.name);
    // The umask is changed only around BeginIn. That plain.txt ends up with 0640 shows that the
    // umask in force when the file is begun decides, not the one at the commit.
    const mode_t mask = umask(027);
    FileReplacement replacement;
    ASSERT_EQ(replacement.BeginIn(fresh, c.name, 0666), 0u);
    umask(mask);
    ASSERT_EQ(replacement.File().Write("fresh", 5), 0u);
    const std::string meanwhile = c.meanwhile ? c.meanwhile : "";
    if (meanwhile == "file") {
      Make(host, "meanwhile");
      // 0604 is neither what 0666 gives under the umask nor a usual default, so finding it after
      // the commit means that it was taken from the replaced file.
      ASSERT_EQ(chmod((m_folder / host).c_str(), 0604), 0);
    } else if (meanwhile == "folder") {
      std::filesystem::create_directories(m_folder / host);
    } else if (meanwhile == "link") {
      // Points to a regular file. A commit that followed the link would find something replaceable
      // and could change old/file, whose text is checked after the loop.
      ASSERT_EQ(symlink((m_folder / "old/file").c_str(), (m_folder / host).c_str()), 0);
    }
    EXPECT_EQ(replacement.CommitDeferred(), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(HostText(host), "fresh");
      ASSERT_EQ(stat((m_folder / host).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
  }
  EXPECT_EQ(HostText("old/file"), "a file");
  // One entry for each row: the two files written, and the folder and the link that stayed. The
  // replacements are destroyed at the end of each round, so leftovers of the refused ones would be
  // counted.
  EXPECT_EQ(EntryCount(m_folder / "old/fresh"), 4u) << "no temporary file is left";
}

// Copies through the kernel or the buffer give the source's bytes from its position, in
// pieces of at most the size asked; a target that cannot be written is told from the source.
TEST_F(FileApiTest, CopyToMovesTheBytesAndNamesTheFailingSide) {
  std::string big(size_t{1} << 20, '\0');
  // i * 7 alone repeats every 256 bytes. The i / 251 part shifts the pattern, so bytes 4096 apart
  // differ by 16 or 17, and a buffer-sized piece that is skipped or repeated shows up in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  // Makes the size 1048579, a multiple of neither the piece of 1000 nor the buffer of 4096, so the
  // last piece is a short one.
  big += "end";
  char buffer[4096];
  for (size_t total : {size_t{0}, size_t{1}, big.size()}) {
    // 1000 is less than the buffer holds; 16 MiB is more than the whole source, so there the end
    // of the source sets the limit and not the piece.
    for (size_t piece : {size_t{1000}, size_t{16} << 20}) {
      SCOPED_TRACE(testing::Message() << total << " bytes, pieces of " << piece);
      Make("from.bin", big.substr(0, total));
      FileHandle from, to;
      ASSERT_EQ(from.Open(Path(u"from.bin")), 0u);
      ASSERT_EQ(to.Open(Path(u"to.bin"), {.access = FileAccess::Write, .creation = FileCreation::CreateAlways}), 0u);
      size_t copied = 0, sum = 0;
      // Starts as true, so the call itself has to clear it on success.
      bool targetFailed = true;
      // A call may move less than the piece, so only a count of 0 means the end. An empty source
      // gets there in the first round, which is why the test comes after the call.
      do {
        ASSERT_EQ(from.CopyTo(to, piece, buffer, sizeof buffer, &copied, &targetFailed), 0u);
        EXPECT_FALSE(targetFailed);
        EXPECT_LE(copied, piece);
        sum += copied;
      } while (copied > 0);
      EXPECT_EQ(sum, total);
      to.Close();
      // Compared as a bool, so a mismatch does not print a megabyte of bytes.
      EXPECT_TRUE(HostText("to.bin") == big.substr(0, total));
    }
  }
  // A target opened for reading only cannot take the bytes.
  Make("from.bin", "some bytes");
  Make("read-only.bin", "");
  FileHandle from, readOnly;
  ASSERT_EQ(from.Open(Path(u"from.bin")), 0u);
  ASSERT_EQ(readOnly.Open(Path(u"read-only.bin")), 0u);
  // Both values start as the opposite of what is expected, so the checks below hold only if the
  // failing call sets them.
  size_t copied = 1;
  bool targetFailed = false;
  EXPECT_NE(from.CopyTo(readOnly, 100, buffer, sizeof buffer, &copied, &targetFailed), 0u);
  EXPECT_TRUE(targetFailed);
  EXPECT_EQ(copied, 0u);
}

}  // namespace

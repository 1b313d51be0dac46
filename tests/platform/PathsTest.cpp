/*
 * Exercises the drive table and the path functions built on it. The fixture tests register drives
 * and then map Windows paths to host paths and back, while the plain tests split, join and check
 * path text without a drive. SetDrive writes to the registry under a scratch home and the mapping
 * functions read that table, so a test sets up its drives before it maps anything. "Z:" is present
 * from the start as the host root and cannot be changed. ResolveExisting is tried on real files
 * made in the scratch folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/ScratchFolder.h"

using namespace plat;

namespace {

class PathsTest : public testing::Test {
 protected:
  tmtest::ScratchFolder m_folder{"paths"};
  // Must stay below m_folder: members are initialised in declaration order and this value is built
  // from it. The fresh home also gives each test an empty registry, so drives set by one test do
  // not show in the next.
  tmtest::ScopedEnv m_home{"TALLOWMERE_HOME", m_folder / "home"};

  static DriveEntry FolderDrive(char16_t letter, std::string folder, std::u16string label = u"") {
    DriveEntry entry;
    entry.letter = letter;
    entry.kind = DriveKind::HostFolder;
    entry.driveType = DRIVE_FIXED;
    entry.hostFolder = std::move(folder);
    entry.label = std::move(label);
    return entry;
  }

  // The temporary stream closes at the end of the statement, so the file is on disk when Touch
  // returns. A failed open goes unreported, so the parent folder has to exist already.
  void Touch(const std::string& name) { std::ofstream(m_folder / name) << "x"; }
};

}  // namespace

TEST_F(PathsTest, TheDefaultTableMapsZToTheRoot) {
  const auto drives = Drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, u'Z');
  EXPECT_EQ(drives[0].kind, DriveKind::HostFolder);
  EXPECT_EQ(drives[0].driveType, DRIVE_FIXED);
  EXPECT_EQ(drives[0].hostFolder, "/");
  // Lookup ignores the case of the letter and answers with the stored upper-case one; a character
  // that is no letter simply finds no drive.
  EXPECT_EQ(Drive(u'z')->letter, u'Z');
  EXPECT_FALSE(Drive(u'C'));
  EXPECT_FALSE(Drive(u'1'));
  // "Z:" stays the root whatever is asked.
  EXPECT_FALSE(SetDrive(FolderDrive(u'Z', "/elsewhere")));
  EXPECT_FALSE(RemoveDrive(u'Z'));
  EXPECT_EQ(Drive(u'Z')->hostFolder, "/");
}

TEST_F(PathsTest, DrivesAreKeptInTheRegistry) {
  // The entry is normalised when stored: 'd' becomes 'D' and "/srv/data/" loses its trailing
  // slash, as the checks on drives[0] show.
  ASSERT_TRUE(SetDrive(FolderDrive(u'd', "/srv/data/", u"Daten")));
  DriveEntry optical;
  optical.letter = u'E';
  optical.kind = DriveKind::Optical;
  optical.driveType = DRIVE_CDROM;
  optical.hostFolder = "/var/lib/recorder0";
  optical.device = "/dev/sr0";
  optical.label = u"AUDIO_CD";
  ASSERT_TRUE(SetDrive(optical));
  // Three refusals follow: a host folder that is not absolute, a letter outside the alphabet, and
  // an entry of kind None. The count of 3 below (D, E and the built-in Z) shows that none of them
  // left a trace.
  EXPECT_FALSE(SetDrive(FolderDrive(u'F', "relative/folder")));
  EXPECT_FALSE(SetDrive(FolderDrive(u'?', "/x")));
  DriveEntry none = FolderDrive(u'G', "/x");
  none.kind = DriveKind::None;
  EXPECT_FALSE(SetDrive(none));

  const auto drives = Drives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].letter, u'D');
  EXPECT_EQ(drives[0].hostFolder, "/srv/data");
  EXPECT_EQ(drives[0].label, u"Daten");
  EXPECT_EQ(drives[1].letter, u'E');
  EXPECT_EQ(drives[1].kind, DriveKind::Optical);
  EXPECT_EQ(drives[1].driveType, DRIVE_CDROM);
  EXPECT_EQ(drives[1].hostFolder, "/var/lib/recorder0");
  EXPECT_EQ(drives[1].device, "/dev/sr0");
  EXPECT_EQ(drives[1].label, u"AUDIO_CD");
  EXPECT_EQ(drives[2].letter, u'Z');
  EXPECT_EQ(*reg::GetString(reg::Hive::LocalMachine, "SYSTEM\\Tallowmere\\Drives\\D", "HostFolder"), "/srv/data");

  // Replacing a drive leaves nothing of the old entry behind.
  ASSERT_TRUE(SetDrive(FolderDrive(u'E', "/mnt/e")));
  EXPECT_EQ(Drive(u'e')->kind, DriveKind::HostFolder);
  // The old optical entry had a device and the new folder entry has none, so a value left over in
  // the registry key would surface here.
  EXPECT_EQ(Drive(u'E')->device, "");
  EXPECT_TRUE(RemoveDrive(u'd'));
  // The first removal, asked in lower case, already took the drive; removing a letter that is not
  // in the table answers false.
  EXPECT_FALSE(RemoveDrive(u'D'));
  EXPECT_FALSE(Drive(u'D'));
}

TEST_F(PathsTest, WindowsPathsMapToHostPaths) {
  ASSERT_TRUE(SetDrive(FolderDrive(u'D', "/srv/data")));
  DriveEntry optical;
  // No host folder is given, so the drive exists but has nothing to map to: "E:\Track01.cda" gives
  // no host path, just like the unmapped "Q:".
  optical.letter = u'E';
  optical.kind = DriveKind::Optical;
  optical.driveType = DRIVE_CDROM;
  ASSERT_TRUE(SetDrive(optical));
  // ".." is resolved in the text and stops at the drive's own root: in "D:\..\..\etc\passwd" both
  // steps up have nothing to drop, which leaves etc/passwd below /srv/data. The case of the
  // components is kept. Paths without a drive and a root, and network shares, have no host path.
  const struct {
    const char16_t* windows;
    std::optional<std::string> host;
  } cases[] = {
      {u"Z:\\a\\b", "/a/b"},
      {u"z:\\A\\b.TXT", "/A/b.TXT"},
      {u"Z:\\a\\b\\", "/a/b"},
      {u"Z:\\", "/"},
      {u"Z:", "/"},
      {u"Z:/a//b", "/a/b"},
      {u"Z:\\a\\.\\b\\..\\c", "/a/c"},
      {u"Z:\\..\\..\\etc", "/etc"},
      {u"\\\\?\\Z:\\long", "/long"},
      {u"Z:\\Grüße\\日本", "/Grüße/日本"},
      {u"D:\\", "/srv/data"},
      {u"d:\\docs\\x.kfl", "/srv/data/docs/x.kfl"},
      {u"D:\\..\\..\\etc\\passwd", "/srv/data/etc/passwd"},
      {u"E:\\Track01.cda", std::nullopt},
      {u"Q:\\unmapped", std::nullopt},
      {u"Z:relative", std::nullopt},
      {u"relative\\path", std::nullopt},
      {u"\\rooted\\without\\drive", std::nullopt},
      {u"\\\\server\\share\\x", std::nullopt},
      {u"", std::nullopt},
      {u"1:\\x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHostPath(c.windows), c.host) << Utf16ToUtf8(c.windows);
  // The length of 6 is needed to carry the NUL into the string; a plain literal would end at
  // "Z:\a" and map normally.
  EXPECT_FALSE(ToHostPath(std::u16string(u"Z:\\a\0b", 6)));
}

TEST_F(PathsTest, HostPathsMapToTheDriveThatHoldsThemMostClosely) {
  ASSERT_TRUE(SetDrive(FolderDrive(u'D', "/srv/data")));
  ASSERT_TRUE(SetDrive(FolderDrive(u'P', "/srv/data/projects")));
  ASSERT_TRUE(SetDrive(FolderDrive(u'R', "/")));  // never preferred over "Z:"
  // The drive with the longest matching folder wins, so /srv/data/projects/one goes to P and not
  // to D. Matches cover whole components and respect case, which is why /srv/database and
  // /srv/Data fall back to Z.
  const struct {
    const char* host;
    const char16_t* windows;
  } cases[] = {
      {"/a/b", u"Z:\\a\\b"},
      {"/", u"Z:\\"},
      {"/a/b/", u"Z:\\a\\b"},
      {"/a/./b/../c", u"Z:\\a\\c"},
      {"/srv/data", u"D:\\"},
      {"/srv/data/x.kfl", u"D:\\x.kfl"},
      {"/srv/data/projects/one/p.kfl", u"P:\\one\\p.kfl"},
      {"/srv/database", u"Z:\\srv\\database"},
      {"/srv/Data/x", u"Z:\\srv\\Data\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToWindowsPath(c.host), c.windows) << c.host;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A relative host path is taken from the current directory, so the way back yields an absolute
  // path.
  EXPECT_EQ(ToHostPath(ToWindowsPath("rel/x")), std::string(cwd) + "/rel/x");
}

TEST(PathTextTest, PartsAndJoins) {
  // The file name starts after the last separator or the drive's colon, and the folder is returned
  // without its trailing separator. The extension is looked for in the file name alone, so the dot
  // in "Z:\a.b\c" does not count, while ".hidden" is all extension.
  const struct {
    const char16_t* path;
    const char16_t* file;
    const char16_t* folder;
    const char16_t* extension;
  } cases[] = {
      {u"Z:\\a\\b.kfl", u"b.kfl", u"Z:\\a", u".kfl"},
      {u"Z:\\a.b\\c", u"c", u"Z:\\a.b", u""},
      {u"Z:\\file", u"file", u"Z:", u""},
      {u"Z:\\a\\", u"", u"Z:\\a", u""},
      {u"Z:name.txt", u"name.txt", u"Z:", u".txt"},
      {u"Z:", u"", u"Z:", u""},
      {u"plain.tar.gz", u"plain.tar.gz", u"", u".gz"},
      {u"Z:\\a\\.hidden", u".hidden", u"Z:\\a", u".hidden"},
      {u"Z:/a/b.x", u"b.x", u"Z:/a", u".x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.file);
    EXPECT_EQ(FolderPart(c.path), c.folder);
    EXPECT_EQ(ExtensionPart(c.path), c.extension);
  }
  EXPECT_EQ(JoinPath(u"Z:\\a", u"b"), u"Z:\\a\\b");
  EXPECT_EQ(JoinPath(u"Z:\\a\\", u"b"), u"Z:\\a\\b");
  // However many separators meet at the seam, one remains. With an empty part on either side none
  // is added.
  EXPECT_EQ(JoinPath(u"Z:\\a\\\\", u"\\b"), u"Z:\\a\\b");
  EXPECT_EQ(JoinPath(u"Z:", u"b"), u"Z:\\b");
  EXPECT_EQ(JoinPath(u"Z:\\", u"b"), u"Z:\\b");
  EXPECT_EQ(JoinPath(u"", u"b"), u"b");
  EXPECT_EQ(JoinPath(u"Z:\\a", u""), u"Z:\\a");
}

TEST(PathTextTest, OnlySafeComponentsMayBeJoined) {
  // Only the exact names "." and ".." are refused for their dots. The names are held as strings
  // with explicit lengths so that an embedded NUL reaches the check.
  const struct {
    std::u16string name;
    bool safe;
  } cases[] = {
      {u"file.txt", true},   {u"..hidden", true},   {u"a..b", true},        {u"...", true},
      {u"Grüße", true},      {u"", false},          {u".", false},          {u"..", false},
      {u"a\\b", false},      {u"a/b", false},       {u"\\", false},         {u"..\\x", false},
      {std::u16string(u"..\0x", 4), false},         {std::u16string(u"a\0", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeComponent(c.name), c.safe) << Utf16ToUtf8(c.name);
}

TEST_F(PathsTest, ResolveFindsEachComponentWithoutCase) {
  // The names on disk mix cases on purpose: each folder on the way has to be matched as well as
  // the file. One folder without a match, like session2, ends the search with no result.
  ASSERT_TRUE(CreateFolders(m_folder / "Disc/SESSION1"));
  Touch("Disc/SESSION1/LAYOUT.kfl");
  Touch("exact.txt");
  const struct {
    std::string asked;
    std::optional<std::string> found;
  } cases[] = {
      {m_folder / "exact.txt", m_folder / "exact.txt"},
      {m_folder / "EXACT.TXT", m_folder / "exact.txt"},
      {m_folder / "Disc/SESSION1/layout.kfl", m_folder / "Disc/SESSION1/LAYOUT.kfl"},
      {m_folder / "disc/session1/Layout.KFL", m_folder / "Disc/SESSION1/LAYOUT.kfl"},
      {m_folder / "disc//session1/", m_folder / "Disc/SESSION1"},
      {m_folder / "disc/session2/layout.kfl", std::nullopt},
      {m_folder / "missing.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExisting(c.asked), c.found) << c.asked;

  // Two names that differ only in case: the exact one wins, else the first in byte order.
  Touch("Twin");
  Touch("TWIN");
  EXPECT_EQ(ResolveExisting(m_folder / "Twin"), m_folder / "Twin");
  // "twin" matches neither name exactly, and 'W' (0x57) sorts before 'w' (0x77), so TWIN comes
  // first.
  EXPECT_EQ(ResolveExisting(m_folder / "twin"), m_folder / "TWIN");
}

// The reader over whole files written by the test builder: settings sections, version tags,
// the 8-bit fallback, tree groups, original names, split files, backup chains, audio lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "support/DriveFixtures.h"
#include "support/ProjectFileBuilder.h"

using tmtest::ProjectFileBuilder;

namespace {

// Writes whole project files into a folder of their own for each test and reads them back through
// CInfReader. Settings come from one call that fills section records, which stay null when the
// file lacks the section. The tree and the audio block are opened with a start call and then
// fetched piece by piece until the reader returns false. A reader moves forward through one open
// file and refuses a second start, so the tests take a new reader for each separate pass.
class InfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together give the folder name, so tests that write the same file name,
    // such as data.kfl, don't meet.
    m_folder = tmtest::FreshTestFolder(std::string(info->test_suite_name()) + "_" + info->name());
  }
  std::string Host(const std::string& name) const { return m_folder + "/" + name; }
  // The same file has two names here: the host path is for writing it and the Windows path is what
  // the reader is given.
  std::u16string Win(const std::string& name) const { return plat::ToWindowsPath(Host(name)); }
  std::u16string Write(const std::string& name, const ProjectFileBuilder& b) {
    // A failed write is recorded, but the path is still returned and the test goes on to read it.
    EXPECT_TRUE(b.WriteTo(Host(name)));
    return Win(name);
  }
  std::string m_folder;
};

// Four tests share this project: the settings, name case, tree and original name tests. Their
// expected numbers are tied to these lines, so a change here has to be followed in all of them.
ProjectFileBuilder DataProject() {
  ProjectFileBuilder b;
  b.Head().Lines({
      u"",
      u"[ProjectSettings]",
      u"KFLVer=80",
      u"ProjectType=101",
      u"VolumeLabel=MY_DISC",
      u"Application=Tallowmere",
      u"Publisher=Pub",
      u"Bibliographic=Bib",
      u"Abstract=Abs",
      u"Copyright=Copy",
      u"Preparer=Prep",
      u"FileSystem=2,1",
      u"FileSystemVersion=258",
      u"Bridge=1,0",
      u"PreValidate=1",
      u"ISOParameters=3,2,1",
      u"RecordMethod=a",
      u"RecordMode=1",
      u"PostValidate=1",
      u"FilterType=",
      u"FilterString=.$cr;exclude-system",
      u"Video=1",
      u"DriveLetter=E",
      u"Bogus=1",
      u"",
      u"",
      u"[ApplicationSettings]",
      u":Forgel",
      u":0x30000001",
      u"0x2=two",
      u"0x5=five",
      u":/0x30000001",
      u":/Forgel",
      u"",
      u"[CatalogInfo]",
      u"Type=12",
      u"Path=Z:\\proj\\data.m3u",
      u"Name=Cat",
      u"Description=Desc",
      u"",
      u"[BootInfo]",
      u"LoadSegment=7c0",
      u"Emulation=2",
      u"BootImagePath=Z:\\boot.img",
      u"HDSectorCount=4",
      u"IsBootable=1",
      u"",
      u"[DiscLayout]",
      u"Layout=embedded",
      u":LAYOUT",
      u"",
      u":VOLUMELABELTABLE",
      u"1=DISC_A",
      u":/VOLUMELABELTABLE",
      u"",
      u":PATHTABLE",
      u"1=*1,C:\\Music\\",
      u"2=D:\\Docs\\",
      u":/PATHTABLE",
      u"",
      u":TREE",
      u"\"root.txt\"=\"root.txt\",*2,#1,T1,S10,,,,",
      u"<A>=<A>",
      u"\"a1\"=\"a1\",*1,#1,T2,S20,,,,",
      u"\"a2\"=\"Long A2\",*1,#1,T3,S30,,\"Long A2\",I\"LONGA2~1\",,",
      u"<B>=<B>",
      u"<B\\C>=<B\\CC>,*12",
      u"\"c1\"=\"c1\",*2,#1,T4,S40,Fr,,,L20,",
      u":/TREE",
      u"",
      u":/LAYOUT",
  });
  return b;
}

}  // namespace

TEST_F(InfReaderTest, SettingsSectionsOfADataProject) {
  const std::u16string path = Write("data.kfl", DataProject());
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(path));
  const InfProjectSettings* ps = reader.ProjectSettings();
  ASSERT_NE(ps, nullptr);
  // KFLVer and ProjectType are hexadecimal: "80" is 0x80 and "101" is 0x101, which is the 257
  // expected from the project type query below.
  EXPECT_EQ(ps->iKFLver, 0x80u);
  EXPECT_EQ(ps->iProjectType, 0x101u);
  EXPECT_EQ(ps->cVolumeLabel, u"MY_DISC");
  EXPECT_EQ(ps->cApplication, u"Tallowmere");
  EXPECT_EQ(ps->cPreparer, u"Prep");
  // One key can fill several fields: "2,1" sets the file system to 2 and the next field to 1.
  // Bridge and ISOParameters work the same way, with two and three numbers.
  EXPECT_EQ(ps->iFileSystemId, 2u);
  EXPECT_EQ(ps->bCGMSWritten, 1u);
  // This key is decimal, unlike the project type, so 258 stays 258. Its name begins with the
  // shorter key FileSystem and must not be taken for it.
  EXPECT_EQ(ps->iFileSystemVersion, 258u);
  EXPECT_EQ(ps->iBridge, 1u);
  EXPECT_EQ(ps->jBridge, 0u);
  EXPECT_EQ(ps->bPreValidate, 1u);
  EXPECT_EQ(ps->ulCharSet, 3u);
  EXPECT_EQ(ps->ulIsoLevel, 2u);
  EXPECT_EQ(ps->bHonorDirDepth, 1u);
  // The record method is hexadecimal, so "a" is 10.
  EXPECT_EQ(ps->bWriteMethod, 0xAu);
  EXPECT_EQ(ps->bWriteMode, 1u);
  EXPECT_EQ(ps->PostBurnValidate, 1u);
  // The key is there without a value, which reads as 0.
  EXPECT_EQ(ps->nFilterType, 0u);
  EXPECT_EQ(ps->cFilterString, u".$cr;exclude-system");

  // The marker lines with 0x30000001 enclose the settings and aren't counted, so two entries
  // remain, in file order. That this section is reached at all shows that the unknown key Bogus
  // was passed over.
  ASSERT_EQ(reader.ApplicationSettings().size(), 2u);
  EXPECT_EQ(reader.ApplicationSettings()[0].key, 2u);
  EXPECT_EQ(reader.ApplicationSettings()[1].value, u"five");

  const InfCatalogInfo* cat = reader.CatalogInfo();
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->nCataLogType, 12u);  // written in decimal, read in decimal
  EXPECT_EQ(cat->cPath, u"Z:\\proj\\data.m3u");
  EXPECT_EQ(cat->cName, u"Cat");

  const InfBootInfo* boot = reader.BootInfo();
  ASSERT_NE(boot, nullptr);
  // The load segment is hexadecimal text without a prefix.
  EXPECT_EQ(boot->nLoadSegment, 0x7C0u);
  EXPECT_EQ(boot->nEmulation, 2u);
  EXPECT_EQ(boot->nBootImgSectorCount, 4u);
  EXPECT_EQ(boot->cBootImgPath, u"Z:\\boot.img");
  EXPECT_EQ(boot->IsBootable, 1u);
  // No section of this file creates a backup record, so the pointer stays null.
  EXPECT_EQ(reader.BackupInfo(), nullptr);
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(path), 257);
}

// The reader opens through the file API: a name in another case finds the file that is there,
// and a project file on a disc reads like one on the disk.
TEST_F(InfReaderTest, ANameInAnotherCaseAndAFileOnAnOpticalMedium) {
  // The name on disk is in upper case and the reader is asked for lower case, which would fail on
  // a host with case-sensitive names if the path were opened directly.
  Write("LAYOUT.kfl", DataProject());
  const std::u16string asked = Win("layout.kfl");
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(asked));
  ASSERT_NE(reader.ProjectSettings(), nullptr);
  EXPECT_EQ(reader.ProjectSettings()->cVolumeLabel, u"MY_DISC");
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(asked), 257);

  const auto bytes = DataProject().Bytes();
  // The string is built from two iterators because the two-byte text is full of zero bytes and a C
  // string would end at the first one. The disc is mounted as R: and has to outlive both reads
  // below.
  tmtest::ScopedOpticalImage disc(u'R', Host("optical"), {{"PROJECT/LAYOUT.KFL", std::string(bytes.begin(), bytes.end())}});
  ASSERT_TRUE(disc.Loaded());
  CInfReader fromDisc;
  ASSERT_TRUE(fromDisc.ReadNonLayoutSections(u"R:\\project\\layout.kfl"));
  ASSERT_NE(fromDisc.ProjectSettings(), nullptr);
  EXPECT_EQ(fromDisc.ProjectSettings()->cPreparer, u"Prep");
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(u"R:\\PROJECT\\LAYOUT.KFL"), 257);
}

TEST_F(InfReaderTest, PerDiscFileOverSpanSplitCryptCompression) {
  ProjectFileBuilder b;
  b.Head().Lines({
      u"",
      u"[OverSpanInfo]",
      u"VolumeLabel=SPAN_02",
      u"Disc=2",
      u"Disc Count=-1",
      u"",
      u"[Split File 1]",
      u"FileName=big.bin",
      u"FilePath=C:\\src\\big.bin",
      u"CDFile=\"big.bin\"",
      u"CDPath=\\A",
      u"Size=5000000000",
      u"ChunkSize=700000000",
      u"Part=2",
      u"Extents=1,3",
      u"NextVolume=SPAN_03",
      u"FirstVolume=SPAN_01",
      u"",
      u"[CryptInfo]",
      u"Encryption=1",
      u"Provider=Microsoft Enhanced Cryptographic Provider v1.0",
      u"Disguised=0",
      u"",
      u"[CompressionInfo]",
      u"Compression=5",
      u"",
      u"[DiscLayout]",
      u"Layout=embedded",
      u":LAYOUT",
      u":PATHTABLE",
      u":/PATHTABLE",
      u":TREE",
      u"<A>=<A>",
      u"\"big.bin\"=\"big.bin\",*0,#1-3,T1,S1,,,,",
      u"\"other\"=\"other\",*0,#2-3,T1,S1,,,,",
      u":/TREE",
      u":/LAYOUT",
  });
  const std::u16string path = Write("LAYOUT.kfl", b);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(path));
  ASSERT_NE(reader.OverSpanInfo(), nullptr);
  EXPECT_EQ(reader.OverSpanInfo()->cVolumeLabel, u"SPAN_02");
  EXPECT_EQ(reader.OverSpanInfo()->DiscNumber, 2u);
  // A count of -1 wraps to the largest 32-bit value.
  EXPECT_EQ(reader.OverSpanInfo()->NumofDiscs, 0xFFFFFFFFu);
  // The index counts from 0, while the section in the file is called Split File 1.
  const InfSplitFileEntry& split = reader.SplitFile(0);
  // The path is put together from CDPath and CDFile: the quotes are removed and a backslash is
  // added between them.
  EXPECT_EQ(split.cCDPath, u"\\A\\big.bin");
  // The size is over 4294967295, so it needs the 64-bit conversion.
  EXPECT_EQ(split.info.ullSize, 5000000000ull);
  EXPECT_EQ(split.info.ullChunkSize, 700000000ull);
  EXPECT_EQ(split.info.nPart, 2);
  EXPECT_EQ(split.info.cNextVolume, u"SPAN_03");
  EXPECT_EQ(split.info.cFirstVolume, u"SPAN_01");
  ASSERT_NE(reader.CryptInfo(), nullptr);
  EXPECT_EQ(reader.CryptInfo()->bEncrypted, 1);
  EXPECT_EQ(reader.CryptInfo()->bHideFilename, 0);
  ASSERT_NE(reader.CompressionInfo(), nullptr);
  // The 5 in the file is stored as 1, so this field is a yes or no and not a level.
  EXPECT_EQ(reader.CompressionInfo()->bCompressed, 1);

  // This reader hasn't done a settings pass, so the split details checked below must have been
  // gathered by the layout start itself.
  CInfReader tree;
  ASSERT_TRUE(tree.ReadLayoutSectionStart(path, true));
  std::unique_ptr<InfFolderGroup> group;
  ASSERT_TRUE(tree.GetNextData(group));
  ASSERT_EQ(group->files.size(), 2u);
  // The record covers discs 1 to 3, and its folder A and name match the "\A\big.bin" of the split
  // section, so the chunk size is copied from there.
  ASSERT_TRUE(group->files[0].split.has_value());
  EXPECT_EQ(group->files[0].split->ullChunkSize, 700000000ull);
  ASSERT_TRUE(group->files[1].split.has_value());  // split, but no section names it: zeroed
  EXPECT_EQ(group->files[1].split->ullChunkSize, 0u);
  EXPECT_EQ(group->files[1].split->cFirstVolume, u"");
}

TEST_F(InfReaderTest, TreeGroupsInFileOrderWithCarriedFolderNumbers) {
  const std::u16string path = Write("data.kfl", DataProject());
  CInfReader reader;
  ASSERT_TRUE(reader.ReadLayoutSectionStart(path, false));
  ASSERT_EQ(reader.PathTable().size(), 2u);
  EXPECT_EQ(reader.PathTable()[0].volumeLabel, u"DISC_A");

  std::unique_ptr<InfFolderGroup> g;
  uint64_t offset = 0;
  ASSERT_TRUE(reader.GetNextData(g, &offset));
  // Files before the first folder line belong to the root. Their group has no first path at all,
  // which differs from an empty one.
  EXPECT_FALSE(g->firstPath.has_value());
  EXPECT_EQ(g->fileCount, 1u);
  // Path index 2 is the second row of the path table. That row names no label, so the source
  // volume has no value.
  EXPECT_EQ(g->files[0].sourceFolder, u"D:\\Docs\\");
  EXPECT_FALSE(g->files[0].sourceVolume.has_value());
  EXPECT_GT(offset, 0u);

  ASSERT_TRUE(reader.GetNextData(g));
  EXPECT_EQ(g->firstPath, u"A");
  EXPECT_EQ(g->fileCount, 2u);
  EXPECT_EQ(g->files[1].longName, u"Long A2");
  EXPECT_EQ(g->files[1].shortName, u"LONGA2~1");
  EXPECT_EQ(g->files[1].sourceVolume, u"DISC_A");

  ASSERT_TRUE(reader.GetNextData(g));
  EXPECT_EQ(g->firstPath, u"B");
  // A folder directly followed by another folder line still gives a group, so empty folders aren't
  // lost.
  EXPECT_EQ(g->fileCount, 0u);
  // No folder line has carried a number so far, so it is still 0.
  EXPECT_EQ(g->folderNumber, 0u);

  ASSERT_TRUE(reader.GetNextData(g));
  EXPECT_EQ(g->secondPath, u"B\\CC");
  EXPECT_EQ(g->folderNumber, 12u);
  // The L field is hexadecimal: L20 is 0x20.
  EXPECT_EQ(g->files[0].fixedAddress, 0x20u);
  EXPECT_EQ(g->files[0].flagText, u"r");

  // The end of the tree returns false and also clears the caller's pointer, so the last group
  // can't be taken for a new one.
  EXPECT_FALSE(reader.GetNextData(g));
  EXPECT_EQ(g, nullptr);
  EXPECT_FALSE(reader.GetNextData(g));  // ":/TREE" again
  // After the stop call the reader has nothing left to read, and asking again must simply return
  // false.
  reader.ReadNonLayoutSectionStop();
  EXPECT_FALSE(reader.GetNextData(g));
}

TEST_F(InfReaderTest, ParseOriginalFilenameTakesFoldersInTreeOrder) {
  const std::u16string path = Write("data.kfl", DataProject());
  CInfReader reader;
  ASSERT_TRUE(reader.ReadLayoutSectionStart(path, false));
  std::u16string name, source, folder;
  ULONGLONG size = 0;
  // An empty folder name stands for the root.
  ASSERT_TRUE(reader.ParseOriginalFilename(u"", u"root.txt", &name, &source, &folder, &size));
  EXPECT_EQ(name, u"root.txt");
  EXPECT_EQ(folder, u"D:\\Docs\\");
  // The size stays 0 although the record has S10, while a2, which has a long name, delivers its
  // 0x30 below.
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(reader.ParseOriginalFilename(u"A", u"a2", &name, &source, &folder, &size));
  EXPECT_EQ(name, u"Long A2");
  EXPECT_EQ(source, u"Long A2");
  EXPECT_EQ(size, 0x30u);
  EXPECT_FALSE(reader.ParseOriginalFilename(u"A", u"missing", &name, &source, &folder));
  // An empty file name asks for the folder itself: the answer is the last part of its second path,
  // so "B\CC" gives "CC". The failed search before it doesn't keep the reader from reaching this
  // later folder.
  ASSERT_TRUE(reader.ParseOriginalFilename(u"B\\C", u"", &name, &source, &folder));
  EXPECT_EQ(name, u"CC");
  // The reader never rewinds: an earlier folder is not found again.
  EXPECT_FALSE(reader.ParseOriginalFilename(u"A", u"a1", &name, &source, &folder));
  EXPECT_FALSE(reader.ParseOriginalFilename(u"A", u"a1", nullptr, &source, &folder));
}

TEST_F(InfReaderTest, BackupMasterAndSessionChain) {
  ProjectFileBuilder master;
  master.Head().Lines({
      u"",
      u"[BackUpInfo]",
      u"Backup Version=2",
      u"Current Backup Type=1",
      u"First Levels=1",
      u"Description=nightly",
      u"RemainingSpace=ff",
      u"Project Name=",
      u"Project ID=abc-123",
      u"Content Type=3",
      u"No Split Overspan=1",
      u"Default Target Device=E:",
      u"Scheduled=1",
      u"",
      u":HISTORY",
      u"1=\"LAYOUT_1.inf\",B0,V\"NotYetBurned\",T10,S210,N1",
      u"2=\"LAYOUT_2.inf\",B1,,T20,S5,N1,P\"Z:\\target\\\"",
      u":/HISTORY",
  });
  ProjectFileBuilder session;
  session.Head().Lines({
      u"",
      u"[DiscLayout]",
      u"Layout=embedded",
      u":LAYOUT",
      u":FIRSTLEVELDIRECTORIES",
      u"exclude=\"ignored before any entry\"",
      u"1=\"C:\\Data\\\"=\"Data\",*1",
      u"exclude=\"*.tmp\"",
      u"exclude=\"*.bak\"",
      u"2=\"D:\\\"=\"\",*2",
      u":/FIRSTLEVELDIRECTORIES",
      u":VOLUMELABELTABLE",
      u":/VOLUMELABELTABLE",
      u":PATHTABLE",
      u":/PATHTABLE",
      u":TREE",
      u":/TREE",
      u":/LAYOUT",
  });
  // Upper-case names on disk: the reader asks for "layout.kfl" and "layout_2.inf".
  master.WriteTo(Host("LAYOUT.kfl"));
  session.WriteTo(Host("LAYOUT_2.inf"));
  CInfReader reader;
  // The master file supplies the settings and the history, the session file the first-level list.
  // Session number 0 leads to LAYOUT_2.inf here, the last of the two history entries, and the 8 is
  // the version the files must have.
  ASSERT_TRUE(reader.ReadLayoutKfl(plat::ToWindowsPath(m_folder), 0, 8));
  const InfBackupInfo* b = reader.BackupInfo();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->nBackupVersionNum, 2u);
  EXPECT_EQ(b->nBackupType, 1u);
  EXPECT_EQ(b->cDescription, u"nightly");
  // The remaining space is hexadecimal, so "ff" is 255.
  EXPECT_EQ(b->nBlocksLeft, 0xFFu);
  EXPECT_EQ(b->cProjectName, u"");
  EXPECT_EQ(b->cProjectId, u"abc-123");
  EXPECT_EQ(b->bNoSplitOverspan, 1);
  EXPECT_EQ(b->cDefaultTargetDevice, u"E:");
  EXPECT_EQ(b->bScheduled, 1);
  ASSERT_EQ(b->history.size(), 2u);
  EXPECT_EQ(b->history[1].cHardDrivePath, u"Z:\\target\\");
  // The exclusion in front of the first entry has no entry to belong to and is dropped without an
  // error.
  ASSERT_EQ(b->firstLevel.size(), 2u);
  EXPECT_EQ(b->firstLevel[0].cDiskPath, u"C:\\Data\\");
  // Exclusion lines go to the entry just before them, so both end up with the first folder.
  ASSERT_EQ(b->firstLevel[0].exclusions.size(), 2u);
  EXPECT_EQ(b->firstLevel[0].exclusions[1], u"*.bak");
  EXPECT_EQ(b->firstLevel[1].nHistoryIdx, 2u);

  CInfReader wrongVersion;
  // The files carry the version 8 tag, so asking for version 2 fails.
  EXPECT_FALSE(wrongVersion.ReadLayoutKfl(plat::ToWindowsPath(m_folder), 0, 2));
  CInfReader missingSession;
  // There is neither a history entry nor a file for session 5.
  EXPECT_FALSE(missingSession.ReadLayoutKfl(plat::ToWindowsPath(m_folder), 5, 8));
}

TEST_F(InfReaderTest, HistoryOutsideBackupInfoCreatesTheRecord) {
  ProjectFileBuilder b;
  // The history block sits inside another section. It has to create the backup record by itself,
  // and the section around it must continue afterwards, or the Encryption key would be lost.
  b.Head().Lines({u"[CryptInfo]", u":HISTORY", u"1=\"LAYOUT_1.inf\",B0,T1,S1,N1", u":/HISTORY", u"Encryption=1"});
  const std::u16string path = Write("h.kfl", b);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(path));
  ASSERT_NE(reader.BackupInfo(), nullptr);
  EXPECT_EQ(reader.BackupInfo()->history.size(), 1u);
  EXPECT_EQ(reader.CryptInfo()->bEncrypted, 1);
}

TEST_F(InfReaderTest, VersionTagsOfBothVersionsAndBeyondLineOneHundred) {
  struct Case {
    const char* what;
    std::u16string tag;
    int fillerLines;
    ULONG expected;  // the version the chain accepts
    bool settingsRead;
  };
  const Case cases[] = {
      {"written tag", u"[BexilINF80]", 0, 8, true},
      {"lower case", u"[bexilinf80]", 0, 8, true},
      {"version 2", u"[BexilInf20]", 0, 2, true},
      {"tag at line 100", u"[BexilInf80]", 100 - 8, 8, true},
      {"tag beyond line 100", u"[BexilInf80]", 100 - 7, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectFileBuilder b;
    b.Banner().Line(u"");
    for (int i = 0; i < c.fillerLines; ++i) b.Line(u"#");
    b.Line(c.tag).Lines({u"[CompressionInfo]", u"Compression=1"});
    const std::u16string path = Write("v.kfl", b);
    CInfReader reader;
    // With the tag out of reach the expected version is 0: the call succeeds but no section is
    // read.
    EXPECT_TRUE(reader.ReadNonLayoutSections_Version(path, c.expected));
    EXPECT_EQ(reader.CompressionInfo() != nullptr, c.settingsRead);
    CInfReader other;
    // Asking for a different version must return false and leave no record behind.
    EXPECT_FALSE(other.ReadNonLayoutSections_Version(path, c.expected == 8 ? 2 : 8));
    EXPECT_EQ(other.CompressionInfo(), nullptr);
  }
}

TEST_F(InfReaderTest, EightBitFallback) {
  // A file without tag is read as Windows-1252 text.
  ProjectFileBuilder narrow;
  narrow.Lines({u"[ProjectSettings]", u"VolumeLabel=Caf\u00e9 \u20ac", u"ProjectType=2"});
  ASSERT_TRUE(narrow.WriteNarrowTo(Host("n.kfl")));
  // 0x80 is the euro sign in Windows-1252.
  auto bytes = tmtest::ReadBytes(Host("n.kfl"));
  // The narrow file holds a question mark in place of the euro sign, so it is replaced by the byte
  // 0x80. This works because the text has no other question mark.
  for (auto& c : bytes) if (c == '?') c = 0x80;
  tmtest::WriteBytes(Host("n.kfl"), bytes);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(Win("n.kfl")));
  ASSERT_NE(reader.ProjectSettings(), nullptr);
  EXPECT_EQ(reader.ProjectSettings()->cVolumeLabel, u"Caf\u00e9 \u20ac");
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(Win("n.kfl")), 2);

  // A file saved by the system whose tag line was removed yields no settings.
  ProjectFileBuilder saved;
  // The banner is there but no tag follows it. The call still returns true, so callers must check
  // the section pointer as well as the result.
  saved.Banner().Lines({u"", u"[ProjectSettings]", u"VolumeLabel=X"});
  const std::u16string path = Write("s.kfl", saved);
  CInfReader second;
  EXPECT_TRUE(second.ReadNonLayoutSections(path));
  EXPECT_EQ(second.ProjectSettings(), nullptr);
}

TEST_F(InfReaderTest, SectionRulesReplaceAndEndReading) {
  ProjectFileBuilder b;
  b.Head().Lines({
      u"[ProjectSettings]",
      u"VolumeLabel=FIRST",
      u"ProjectType=1",
      u"[BootInfo]",
      u"Emulation=3",
      u"[ProjectSettings]",
      u"VolumeLabel=SECOND",
      u"[Mystery]",
      u"[CryptInfo]",
      u"Encryption=1",
  });
  const std::u16string path = Write("r.kfl", b);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(path));
  ASSERT_NE(reader.ProjectSettings(), nullptr);
  // A repeated header starts a new record instead of adding to the old one, which is why the
  // project type from the first block is back at 0.
  EXPECT_EQ(reader.ProjectSettings()->cVolumeLabel, u"SECOND");
  EXPECT_EQ(reader.ProjectSettings()->iProjectType, 0u);  // replaced entirely
  EXPECT_EQ(reader.BootInfo()->nEmulation, 3u);
  EXPECT_EQ(reader.CryptInfo(), nullptr);  // after an unknown header nothing is read
}

TEST_F(InfReaderTest, KeyPrefixesAndOverLongValues) {
  const std::u16string longText(400, u'L');
  ProjectFileBuilder b;
  b.Head().Lines({
      u"[OverSpanInfo]",
      u"Disc Count=3",
      u"Disc",
      u"VolumeLabel=" + longText,
      u"[ProjectSettings]",
      u"FileSystemVersion=5",
      u"FilterString=" + std::u16string(20000, u'f'),
      u"Publisher",
  });
  const std::u16string path = Write("k.kfl", b);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(path));
  // "Disc Count" begins with the key "Disc", so the longer key has to be recognised first. The
  // line "Disc" alone then reads as 0.
  EXPECT_EQ(reader.OverSpanInfo()->NumofDiscs, 3u);
  EXPECT_EQ(reader.OverSpanInfo()->DiscNumber, 0u);
  // The label field is 260 units wide and keeps 259 of them.
  EXPECT_EQ(reader.OverSpanInfo()->cVolumeLabel, longText.substr(0, 259));
  EXPECT_EQ(reader.ProjectSettings()->iFileSystemVersion, 5u);
  EXPECT_EQ(reader.ProjectSettings()->iFileSystemId, 0u);
  // The filter string has a much wider field of 10240 units, of which 10239 are kept.
  EXPECT_EQ(reader.ProjectSettings()->cFilterString.size(), 10239u);
  EXPECT_EQ(reader.ProjectSettings()->cPublisher, u"");
}

TEST_F(InfReaderTest, ForgelLinesLongerThanTheOldBufferStayWhole) {
  const std::u16string value(30000, u'v');
  ProjectFileBuilder b;
  b.Head().Lines({u"[ApplicationSettings]", u":Forgel", u":0x30000001", u"0x7=" + value,
                  u"0x8=[not a section]", u":/0x30000001", u":/Forgel", u"[CompressionInfo]", u"Compression=1"});
  const std::u16string path = Write("f.kfl", b);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(path));
  ASSERT_EQ(reader.ApplicationSettings().size(), 2u);
  EXPECT_EQ(reader.ApplicationSettings()[0].value, value);
  // A bracket inside a value doesn't begin a section, because a header has to start its line.
  EXPECT_EQ(reader.ApplicationSettings()[1].value, u"[not a section]");
  // Reaching this section shows that the long line was consumed whole and the block ended at its
  // own closing tag.
  ASSERT_NE(reader.CompressionInfo(), nullptr);
}

TEST_F(InfReaderTest, LongTreeLineIsNotSplitIntoFurtherLines) {
  // The rest of an over-long record must not be read as a line of its own.
  const std::u16string longName(15000, u'n');
  ProjectFileBuilder b;
  // The record ends in text that looks like a folder line. If the line were cut and its rest read
  // separately, "<B>=<B>" could open a second group; the test expects one group with one file.
  b.Head().Lines({u"[DiscLayout]", u":LAYOUT", u":PATHTABLE", u":/PATHTABLE", u":TREE",
                  u"\"" + longName + u"\"=\"x\",*0,#1,T1,S1,,\"" + std::u16string(10300, u'q') + u"<B>=<B>\",,",
                  u":/TREE", u":/LAYOUT"});
  const std::u16string path = Write("t.kfl", b);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadLayoutSectionStart(path, false));
  std::unique_ptr<InfFolderGroup> g;
  ASSERT_TRUE(reader.GetNextData(g));
  EXPECT_EQ(g->fileCount, 1u);
  EXPECT_EQ(g->files[0].name, longName);
  EXPECT_FALSE(reader.GetNextData(g));
}

TEST_F(InfReaderTest, TreeStartNeedsPathTableAndTree) {
  ProjectFileBuilder noTree;
  noTree.Head().Lines({u"[DiscLayout]", u":LAYOUT", u":PATHTABLE", u"1=C:\\x\\", u":/PATHTABLE", u":/LAYOUT"});
  CInfReader a;
  // A path table alone is not enough, the start fails without a tree block.
  EXPECT_FALSE(a.ReadLayoutSectionStart(Write("a.kfl", noTree), false));
  ProjectFileBuilder noLabels;
  noLabels.Head().Lines({u":PATHTABLE", u"1=*1,C:\\x\\", u":/PATHTABLE", u":TREE", u"\"f\"=\"f\",*1,#1,T1,S1,,,,",
                         u":/TREE"});
  CInfReader b;
  ASSERT_TRUE(b.ReadLayoutSectionStart(Write("b.kfl", noLabels), false));
  EXPECT_TRUE(b.VolumeLabels().empty());
  // The row asks for label 1, but the file has no label table, so the label is empty and the row
  // itself remains.
  EXPECT_EQ(b.PathTable()[0].volumeLabel, u"");
  EXPECT_FALSE(b.ReadLayoutSectionStart(Write("c.kfl", noLabels), false));  // a file is open
  CInfReader c;
  EXPECT_FALSE(c.ReadLayoutSectionStart(u"", false));
  // The reader can be asked again after a failed start, since that leaves no file open.
  EXPECT_FALSE(c.ReadLayoutSectionStart(Win("missing.kfl"), false));
}

TEST_F(InfReaderTest, AudioBlockLineByLine) {
  ProjectFileBuilder b;
  // A blank line is skipped and the closing tag is recognised with text behind it. The five lines
  // between the first and the last tag line therefore need just three reads, and "0x1=after" is
  // never delivered.
  b.Head().Lines({u":AUDIO", u":0x2000001", u"0x2400001=9", u"", u":/0x2000001", u":/AUDIO trailing", u"0x1=after"});
  const std::u16string path = Write("audio.kfl", b);
  CInfReader reader;
  InfAudioEntry e;
  // Without a start call there is nothing to read, and the answer is false.
  EXPECT_FALSE(reader.GetNextAudioData(e));
  ASSERT_TRUE(reader.ReadAudioLayoutSectionStart(path));
  // The file is already open, so a second start is refused and must not disturb the reads that
  // follow.
  EXPECT_FALSE(reader.ReadAudioLayoutSectionStart(path));
  ASSERT_TRUE(reader.GetNextAudioData(e));
  EXPECT_EQ(e.kind, 0u);
  EXPECT_EQ(e.name, u"2000001");
  ASSERT_TRUE(reader.GetNextAudioData(e));
  EXPECT_EQ(e.kind, 1u);
  EXPECT_EQ(e.value, u"9");
  ASSERT_TRUE(reader.GetNextAudioData(e));
  EXPECT_TRUE(e.IsClosing());
  EXPECT_FALSE(reader.GetNextAudioData(e));

  ProjectFileBuilder none;
  none.Head();
  CInfReader other;
  // A file without an audio block fails at the start.
  EXPECT_FALSE(other.ReadAudioLayoutSectionStart(Write("none.kfl", none)));
}

TEST_F(InfReaderTest, ProjectTypeFromFile) {
  ProjectFileBuilder none;
  none.Head().Lines({u"[BootInfo]", u"ProjectType=5"});
  // The key counts inside its own section only, so the one under BootInfo is ignored and -1
  // reports that no type was found.
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(Write("a.kfl", none)), -1);
  ProjectFileBuilder minus;
  minus.Head().Lines({u"[ProjectSettings]", u"ProjectType=-1"});
  // A stored -1 looks the same as a missing type, so callers can't tell the two apart.
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(Write("b.kfl", minus)), -1);
  ProjectFileBuilder spaced;
  // This lookup accepts spaces inside the brackets, around the key and around the value, and
  // ignores case.
  spaced.Head().Lines({u"[ ProjectSettings ]", u" projecttype = 3 "});
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(Write("c.kfl", spaced)), 3);
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(Win("missing.kfl")), -1);
}

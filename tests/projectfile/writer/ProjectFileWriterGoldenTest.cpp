// Golden files of the project-file writer: each mode's bytes for a small project, compared
// with a text spelled out here line by line (with the test builder's own banner), not with
// the writer's text forms.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Paths.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/FakeProjectSource.h"
#include "support/ProjectFileBuilder.h"

namespace {

using tmtest::FakeProjectSource;
using tmtest::ProjectFileBuilder;

std::u16string Win(const std::string& host) { return plat::ToWindowsPath(host); }

// The written file equals the expected bytes; a difference shows as text.
void ExpectFile(const std::string& hostPath, const ProjectFileBuilder& expected) {
  const std::vector<uint8_t> bytes = tmtest::ReadBytes(hostPath);
  std::u16string text;
  // The first two bytes are the byte-order mark and are skipped; the rest are pairs with the low
  // byte first. The condition i + 1 < size keeps an odd last byte from being read as half a pair.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  EXPECT_EQ(tmtest::Narrow(text), tmtest::Narrow(expected.Text()));
  // The text comparison gives a readable message, but it leaves out the byte-order mark and an odd
  // last byte; this one covers the file byte for byte.
  EXPECT_EQ(bytes, expected.Bytes());
}


// The settings every golden project carries.
void SetProjectValues(FakeProjectSource& project) {
  // Each value set here has its line in ProjectSettingsLines, so the two change together. The
  // project kind 0x12 and the data mode 0x10 appear in hexadecimal without a prefix, as "12" and
  // "10".
  IFileSystemObject* fs = project.tree.fileSystem.Get();
  fs->SetString(ATTR_VOLUME_LABEL, u"DATA");
  fs->SetString(ATTR_PUBLISHER_ID, u"Pub");
  fs->SetLong(ATTR_FILE_SYSTEM_TYPE, 1);
  fs->SetBool(ATTR_USE_ISO9660_BRIDGE, true);
  fs->SetSettings(1, 2, 0);
  project.layout->SetLong(AttrProjectKind, 0x12);
  project.layout->SetString(ATTR_APPLICATION_ID, u"Tallowmere");
  project.layout->SetLong(ATTR_WRITE_METHOD, 2);
  project.layout->SetLong(ATTR_DATA_MODE, 0x10);
  project.layout->SetLong(AttrFileFilterMode, 1);
  project.layout->SetString(AttrFileFilterText, u".$cr;exclude-system");
}

class ProjectFileWriterGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = tmtest::FreshTestFolder("writer_golden"); }
  std::u16string Path(const std::string& name) { return Win(folder + "/" + name); }
  std::string folder;
};

// A file of the golden projects: its source name as a loader sets it.
void Named(IFolderNode* folder, const std::u16string& name, ULONGLONG size, const std::u16string& source,
           DWORD attributes = 0, const std::u16string& shortName = u"", ILayoutNode** node = nullptr) {
  // The time appears in the tree lines as T1D2000000000000, in hexadecimal without its leading
  // zero. The data has to outlive the AddSingleFile call, since only its address is passed.
  EngineFindData data = tmtest::FindData(name, size, 0x01D2000000000000ull, shortName, attributes);
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
  InterfacePtr<ILayoutNode> file;
  folder->AddSingleFile(source.c_str(), u"", u"", file.Put());
  const size_t slash = source.rfind(u'\\');
  // The part after the last backslash becomes the source name. Without a backslash rfind gives
  // npos, and adding 1 wraps to 0, so the whole source is taken.
  file->SetString(ATTR_ORIGINAL_SOURCE_NAME, source.substr(slash + 1).c_str());
  // A caller that passes a node gets the reference and has to release it; otherwise it stays with
  // the local pointer and ends with this function.
  if (node) *node = file.Detach();
}

// The settings sections of the golden data project, as the file shows them.
ProjectFileBuilder& ProjectSettingsLines(ProjectFileBuilder& b, std::u16string_view kind) {
  b.Line(u"").Line(u"[ProjectSettings]").Line(u"KFLVer=80").Line(u"ProjectType=" + std::u16string(kind));
  return b.Lines({u"VolumeLabel=DATA", u"Application=Tallowmere", u"Publisher=Pub", u"Bibliographic=", u"Abstract=",
                  u"Copyright=", u"Preparer=", u"FileSystem=1,0", u"FileSystemVersion=0", u"Bridge=1,0",
                  u"PreValidate=0", u"ISOParameters=1,2,0", u"RecordMethod=2", u"RecordMode=10", u"PostValidate=0",
                  u"FilterType=1", u"FilterString=.$cr;exclude-system", u""});
}
ProjectFileBuilder& ApplicationSettingsLines(ProjectFileBuilder& b) {
  // The values stand in the order of their ids, not in the order they were set: 0x2500002 comes
  // before 0x2500005 although SetSettingsRecord sets it last. The child record follows the values
  // as a nested block.
  return b.Lines({u"", u"[ApplicationSettings]", u":Forgel", u":0x30000001", u"0x2500002=two", u"0x2500005=five",
                  u":0x2000010", u"0x2300001=7", u":/0x2000010", u":/0x30000001", u":/Forgel", u""});
}
ProjectFileBuilder& EmptyBootLines(ProjectFileBuilder& b) {
  return b.Lines({u"", u"[BootInfo]", u"LoadSegment=0", u"Emulation=0", u"BootImagePath=", u"HDSectorCount=0",
                  u"IsBootable=0"});
}

void SetSettingsRecord(FakeProjectSource& project) {
  project.Settings().Set(0x2500005, u"five");
  project.Settings().Set(0x2500002, u"two");
  KflContainer child;
  child.SetRecordType(0x2000010);
  child.Set(0x2300001, u"7");
  project.Settings().AppendChild(child);
}

// root: a.txt (renamed "A File.txt"), Sub/ (b.bin, read-only and hidden, 4.5 GiB, short name,
// at LBN 0x500), Sub/Deep/ (c.dat from a labelled disk), then Sub2/ (up.dat through UPnP).
void BuildGoldenTree(FakeProjectSource& project) {
  IFolderNode* root = project.tree.root.Get();
  InterfacePtr<ILayoutNode> a;
  Named(root, u"a.txt", 0x10, u"Z:\\src\\a.txt", 0, u"", a.Put());
  // The name is changed after the file was added, so the tree line shows "A File.txt" as the name
  // and still "a.txt" as the source.
  a->SetString(ATTR_LONG_NAME, u"A File.txt");
  auto sub = tmtest::AddFolder(root, u"Sub", u"SUB");
  InterfacePtr<ILayoutNode> b;
  // Attributes 3 are read-only and hidden and give the letters "rh" behind the F. The size needs
  // 33 bits and is written in hexadecimal as S120000000.
  Named(sub.Get(), u"b.bin", 0x120000000ull, u"Z:\\src\\sub\\b.bin", 3, u"B.BIN", b.Put());
  b->SetBool(ATTR_FILE_AT_FIXED_LBN, true);
  b->SetLong(ATTR_FILE_FOLDER_AT_LBN, 0x500);
  auto deep = tmtest::AddFolder(sub.Get(), u"Deep", u"DEEP");
  InterfacePtr<ILayoutNode> c;
  Named(deep.Get(), u"c.dat", 0x20, u"Z:\\disk\\c.dat", 0, u"", c.Put());
  c->SetString(ATTR_VOLUME_LABEL, u"SOURCEDISC");
  auto sub2 = tmtest::AddFolder(root, u"Sub2", u"SUB2");
  InterfacePtr<ILayoutNode> up;
  Named(sub2.Get(), u"up.dat", 0x30, u"Z:\\tmp\\up.dat", 0, u"", up.Put());
  up->SetBool(ATTR_SKIP_VALIDATION, true);
  // The path table must show the server's folder. Z:\tmp\, where the file was added from, does not
  // appear in it.
  up->SetString(AttrUpnpSourcePath, u"\\\\server\\share\\up.dat");
}

ProjectFileBuilder& GoldenTreeLines(ProjectFileBuilder& b) {
  // Numbers refer from the tree back to the tables. The line of c.dat has *3, the third path is
  // "*1,Z:\disk\", and its *1 is the first label, SOURCEDISC. A folder's files come before its
  // sub-folders, and Sub\Deep comes before Sub2, so paths and labels are numbered by first use.
  return b.Lines({u"", u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u"", u":VOLUMELABELTABLE", u"1=SOURCEDISC",
                  u"2=$UPNP_VOLUME$", u":/VOLUMELABELTABLE", u"", u":PATHTABLE", u"1=Z:\\src\\", u"2=Z:\\src\\sub\\",
                  u"3=*1,Z:\\disk\\", u"4=*2,\\\\server\\share\\", u":/PATHTABLE", u"", u":TREE",
                  u"\"A File.txt\"=\"a.txt\",*1,#1,T1D2000000000000,S10,,\"A File.txt\",,", u"<Sub>=<SUB>",
                  u"\"b.bin\"=\"b.bin\",*2,#1,T1D2000000000000,S120000000,Frh,,I\"B.BIN\",L500,", u"<Sub\\Deep>=<SUB\\DEEP>",
                  u"\"c.dat\"=\"c.dat\",*3,#1,T1D2000000000000,S20,,,,", u"<Sub2>=<SUB2>",
                  u"\"up.dat\"=\"up.dat\",*4,#1,T1D2000000000000,S30,Fa,,,", u":/TREE", u"", u":/LAYOUT"});
}

TEST_F(ProjectFileWriterGoldenTest, DataProjectFile) {
  FakeProjectSource project;
  SetProjectValues(project);
  SetSettingsRecord(project);
  BuildGoldenTree(project);
  CProjectFileWriter writer;
  ASSERT_TRUE(writer.WriteProjectFile(kWriteDataProject, &project, Path("data.tmp"), 1, 0)) << tmtest::Narrow(writer.LastError());
  ProjectFileBuilder expected;
  // The sections are appended in the order the file must have them: settings, application
  // settings, boot, layout. The comparison is exact, so a changed order fails as well.
  expected.Head();
  ProjectSettingsLines(expected, u"12");
  ApplicationSettingsLines(expected);
  EmptyBootLines(expected);
  GoldenTreeLines(expected);
  ExpectFile(folder + "/data.tmp", expected);
  EXPECT_NE(plat::GetFileAttributesW(Path("data.tmp")) & plat::FILE_ATTRIBUTE_SYSTEM, 0u);
}

// A catalog project (kind 0x101) gets [CatalogInfo]; its list is named after the file name's
// extension, not after a dot in a folder name.
TEST_F(ProjectFileWriterGoldenTest, CatalogProjectFile) {
  struct Case {
    std::string folderName, fileName;
    std::u16string list;
  };
  // In the second case the only dot is in the folder name. Cutting the path at its last dot would
  // give "dir.m3u", whereas the list has to be "catalog.m3u" within "dir.v2".
  for (const Case& c : {Case{"plain", "cat.kfp", u"cat.m3u"}, Case{"dir.v2", "catalog", u"catalog.m3u"}}) {
    SCOPED_TRACE(c.fileName);
    FakeProjectSource project;
    SetProjectValues(project);
    // This replaces the kind 0x12 that SetProjectValues has set, so it has to come after that
    // call.
    project.layout->SetLong(AttrProjectKind, 0x101);
    // The catalog type is written in decimal, as Type=12, unlike the project kind, which is
    // hexadecimal.
    project.layout->SetLong(AttrCatalogType, 12);
    project.layout->SetString(AttrCatalogName, u"Holiday");
    project.layout->SetString(AttrCatalogDescription, u"Pictures, 2026");
    IFileSystemObject* fs = project.tree.fileSystem.Get();
    fs->SetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION, true);
    InterfacePtr<IBootInfo> boot;
    ASSERT_EQ(fs->GetBootInfo(boot.Put()), BO_OK);
    // The load segment appears as 7c0, in hexadecimal with small letters, while the times and
    // sizes of the tree lines use capitals.
    boot->SetLong(ATTR_LOAD_SEGMENT, 0x7C0);
    boot->SetLong(ATTR_EMULATION_TYPE, 2);
    boot->SetLong(ATTR_SECTOR_COUNT, 4);
    boot->SetString(ATTR_FILE_NAME, u"Z:\\boot.img");
    std::filesystem::create_directories(folder + "/" + c.folderName);
    const std::u16string path = Path(c.folderName + "/" + c.fileName);
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.WriteProjectFile(kWriteDataProject, &project, path, 1, 0)) << tmtest::Narrow(writer.LastError());
    ProjectFileBuilder expected;
    expected.Head();
    ProjectSettingsLines(expected, u"101");
    // No settings record was filled here, yet the section and its outer frame are still written,
    // just without values.
    expected.Lines({u"", u"[ApplicationSettings]", u":Forgel", u":0x30000001", u":/0x30000001", u":/Forgel", u""});
    // The list path keeps the project's folder up to and including the last backslash and then
    // takes the list's own name.
    const std::u16string listPath = path.substr(0, path.rfind(u'\\') + 1) + c.list;
    expected.Lines({u"", u"[CatalogInfo]", u"Type=12", u"Path=" + listPath, u"Name=Holiday",
                    u"Description=Pictures, 2026"});
    expected.Lines({u"", u"[BootInfo]", u"LoadSegment=7c0", u"Emulation=2", u"BootImagePath=Z:\\boot.img",
                    u"HDSectorCount=4", u"IsBootable=1"});
    expected.Lines({u"", u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u"", u":VOLUMELABELTABLE",
                    u":/VOLUMELABELTABLE", u"", u":PATHTABLE", u":/PATHTABLE", u"", u":TREE", u":/TREE", u"",
                    u":/LAYOUT"});
    ExpectFile(folder + "/" + c.folderName + "/" + c.fileName, expected);
  }
}

ProjectBackupValues GoldenBackup() {
  ProjectBackupValues backup;
  backup.sessionNumber = 3;
  backup.backupType = 1;
  backup.description = u"Weekly";
  // The space is written in hexadecimal, as RemainingSpace=1000.
  backup.remainingSpace = 0x1000;
  backup.projectId = u"6f1c0d2e-0000-4000-8000-000000000001";
  backup.contentType = 2;
  backup.noSplitOverspan = true;
  backup.scheduled = true;
  backup.defaultTargetDevice = u"R:";
  backup.firstLevel.push_back({u"Z:\\home\\docs", 1, u"docs", {u"*.tmp", u"cache\\"}});
  // A whole drive has an empty target name and no exclusions; the session file lists it as
  // 2="Y:\"="",*2 without exclude lines.
  backup.firstLevel.push_back({u"Y:\\", 2, u"", {}});
  // The three entries cover the forms of a history line: one with label and description, one with
  // neither, and one with a label, a path and the SHORT mark. The fields are given by position, so
  // a reordered structure would shift them silently.
  InfHistoryEntry first{u"LAYOUT_1.inf", u"WEEKLY_01", u"Weekly", 0x65000000, 0x210, 1, 0, 0, 0, u""};
  InfHistoryEntry second{u"LAYOUT_2.inf", u"", u"", 0x65100000, 0x300, 2, 1, 0, 0, u""};
  InfHistoryEntry third{u"LAYOUT_3.inf", u"NotYetBurned", u"", 0x65200000, 0x10, 0, 1, 1, 1, u"Z:\\backups\\weekly"};
  backup.history = {first, second, third};
  return backup;
}

// The master file of a backup with every piece of a history line; with encryption and
// disguised names the session files are listed as their enciphered copies.
TEST_F(ProjectFileWriterGoldenTest, BackupMasterFile) {
  for (bool disguised : {false, true}) {
    SCOPED_TRACE(disguised);
    FakeProjectSource project;
    SetProjectValues(project);
    project.flags = kFeatureEncrypt | kFeatureCompress | (disguised ? kFeatureDisguisedNames : 0);
    project.layout->SetString(AttrCipherProvider, u"Microsoft Enhanced Cryptographic Provider v1.0");
    project.layout->SetString(ATTR_BACKUP_NAME, u"Weekly");
    project.backup = GoldenBackup();
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.WriteProjectFile(kWriteBackupMaster, &project, Path("LAYOUT.kfl"), 1, 0)) << tmtest::Narrow(writer.LastError());
    ProjectFileBuilder expected;
    expected.Head();
    ProjectSettingsLines(expected, u"12");
    expected.Lines({u"", u"[ApplicationSettings]", u":Forgel", u":0x30000001", u":/0x30000001", u":/Forgel", u""});
    EmptyBootLines(expected);
    expected.Lines({u"", u"[CryptInfo]", u"Encryption=1", u"Provider=Microsoft Enhanced Cryptographic Provider v1.0",
                    disguised ? u"Disguised=1" : u"Disguised=0", u"", u"[CompressionInfo]", u"Compression=1"});
    // Backup Version is the session number 3, and First Levels is the count of the two first-level
    // folders; the folders themselves are not listed in the master.
    expected.Lines({u"", u"[BackUpInfo]", u"Backup Version=3", u"Current Backup Type=1", u"First Levels=2",
                    u"Description=Weekly", u"RemainingSpace=1000", u"Project Name=Weekly",
                    u"Project ID=6f1c0d2e-0000-4000-8000-000000000001", u"Content Type=2", u"No Split Overspan=1",
                    u"Default Target Device=R:", u"Scheduled=1", u"", u":HISTORY"});
    // The history entries hold .inf names in both rounds. The other extension appears only in the
    // written lines, and only when names are disguised.
    const std::u16string ext = disguised ? u"$cr" : u"inf";
    expected.Line(u"1=\"LAYOUT_1." + ext + u"\",B0,V\"WEEKLY_01\",D\"Weekly\",T65000000,S210,N1");
    // With neither label nor description an empty field stays between B1 and the time. The third
    // entry has a label but no description, and there the D piece is simply absent.
    expected.Line(u"2=\"LAYOUT_2." + ext + u"\",B1,,T65100000,S300,N2");
    expected.Line(u"3=\"LAYOUT_3." + ext + u"\",B1,V\"NotYetBurned\",T65200000,S10,N0,P\"Z:\\backups\\weekly\",SHORT");
    expected.Line(u":/HISTORY");
    ExpectFile(folder + "/LAYOUT.kfl", expected);
  }
}

// A session file lists the first-level folders and the nodes not imported; written without
// its tree it keeps the first-level folders and empty tables.
TEST_F(ProjectFileWriterGoldenTest, SessionLayoutFile) {
  for (BYTE skipTree : {BYTE{0}, BYTE{1}}) {
    SCOPED_TRACE(skipTree);
    FakeProjectSource project;
    // Only the backup values are set, since a session file has no settings sections: its layout
    // follows the head directly.
    project.backup = GoldenBackup();
    IFolderNode* root = project.tree.root.Get();
    InterfacePtr<ILayoutNode> old;
    Named(root, u"old.txt", 1, u"Z:\\src\\old.txt", 0, u"", old.Put());
    old->SetBool(ATTR_FILE_IS_IMPORTED, true);
    auto docs = tmtest::AddFolder(root, u"docs", u"DOCS");
    docs->SetString(AttrFirstLevelSourcePath, u"Z:\\home\\docs");
    docs->SetLong(AttrFirstLevelNumber, 12);
    // The folder counts as imported although it holds a new file, so the file has to be listed
    // even though its folder is not. The folder number 12 therefore appears nowhere in this file.
    docs->SetBool(ATTR_FILE_IS_IMPORTED, true);
    InterfacePtr<ILayoutNode> file;
    Named(docs.Get(), u"new.txt", 5, u"Z:\\home\\docs\\new.txt", 0, u"", file.Put());
    // State 1 is what adds the "u" to the flags of the expected line, Fu.
    file->SetLong(AttrIncrementalState, 1);
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.WriteProjectFile(kWriteSessionLayout, &project, Path("LAYOUT_3.inf"), 1, skipTree))
        << tmtest::Narrow(writer.LastError());
    ProjectFileBuilder expected;
    expected.Head();
    expected.Lines({u"", u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u"", u":FIRSTLEVELDIRECTORIES",
                    u"1=\"Z:\\home\\docs\"=\"docs\",*1", u"exclude=\"*.tmp\"", u"exclude=\"cache\\\"",
                    u"2=\"Y:\\\"=\"\",*2", u":/FIRSTLEVELDIRECTORIES", u"", u":VOLUMELABELTABLE",
                    u":/VOLUMELABELTABLE", u"", u":PATHTABLE"});
    if (!skipTree) expected.Line(u"1=Z:\\home\\docs\\");
    expected.Lines({u":/PATHTABLE", u"", u":TREE"});
    // The imported folder has no line; its new file is listed.
    if (!skipTree) expected.Line(u"\"new.txt\"=\"new.txt\",*1,#1,T1D2000000000000,S5,Fu,,,");
    expected.Lines({u":/TREE", u"", u":/LAYOUT"});
    ExpectFile(folder + "/LAYOUT_3.inf", expected);
  }
}

// The folder line of a first-level folder carries its number, in decimal.
TEST_F(ProjectFileWriterGoldenTest, FolderMappingWithNumber) {
  FakeProjectSource project;
  auto docs = tmtest::AddFolder(project.tree.root.Get(), u"docs", u"DOCS");
  docs->SetString(AttrFirstLevelSourcePath, u"Z:\\home\\docs");
  docs->SetLong(AttrFirstLevelNumber, 12);
  std::u16string text;
  ASSERT_TRUE(CProjectFileWriter::WriteFolderMapping(text, docs.Get(), nullptr));
  // With a target path given, its leading backslash is dropped and the right side becomes the
  // folder's long name instead of its short one. Both calls append to the same text, which is why
  // one comparison covers them.
  ASSERT_TRUE(CProjectFileWriter::WriteFolderMapping(text, docs.Get(), u"\\DISC1\\docs"));
  EXPECT_EQ(text, u"<docs>=<DOCS>,*12\r\n<DISC1\\docs>=<docs>,*12\r\n");
}

SpanFileRecord SplitRecord(std::u16string name, ULONG first, std::vector<ULONGLONG> sizes, ULONG last) {
  SpanFileRecord r;
  r.sourceName = name;
  r.sourcePath = u"Z:\\big\\" + name;
  r.targetName = name;
  r.layoutPath = u"\\big";
  r.segmentSizes = std::move(sizes);
  // The count is taken from the record's own vector, because the parameter has been moved from one
  // line earlier.
  r.segmentCount = static_cast<ULONG>(r.segmentSizes.size());
  r.firstDisc = first;
  r.lastDisc = last;
  return r;
}

ProjectFileBuilder& PerDiscTail(ProjectFileBuilder& b, bool compressed) {
  b.Lines({u"", u"[CryptInfo]", u"Encryption=0", u"Provider=", u"Disguised=0", u"", u"[CompressionInfo]",
           compressed ? u"Compression=1" : u"Compression=0"});
  return b.Lines({u"", u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u"", u":VOLUMELABELTABLE",
                  u":/VOLUMELABELTABLE", u"", u":PATHTABLE", u"1=Z:\\big\\", u":/PATHTABLE", u"", u":TREE",
                  u"<big>=<big>", u"\"one.iso\"=\"one.iso\",*1,#1-3,T0,S0,,,", u":/TREE", u"", u":/LAYOUT"});
}

// The per-disc file of disc 2 of a spanned project, from the distributor's records: the
// file that ends on this disc names no next disc; a file that starts after it is not listed.
TEST_F(ProjectFileWriterGoldenTest, PerDiscFileWithoutOwner) {
  FakeProjectSource project;
  project.flags = kFeatureSpan;
  project.discLabels = {u"DATA_01", u"DATA_02", u"DATA_03"};
  // The sizes belong to the discs from the first one on: one.iso has 100 on disc 1, 200 on disc 2
  // and 50 on disc 3.
  project.spans = {SplitRecord(u"one.iso", 1, {100, 200, 50}, 3), SplitRecord(u"two.iso", 1, {10, 20}, 2),
                   SplitRecord(u"three.iso", 3, {5, 5}, 4)};
  // The project's tree stays empty, so the expected tree line and path can only come from this
  // ready-made layout text.
  project.layoutText = ProjectLayoutText{u"<big>=<big>\r\n\"one.iso\"=\"one.iso\",*1,#1-3,T0,S0,,,\r\n",
                                         {u"Z:\\big\\"}, {}};
  CProjectFileWriter writer;
  ASSERT_TRUE(writer.WriteProjectFile(kWritePerDiscFile, &project, Path("LAYOUT.kfl"), 2, 0)) << tmtest::Narrow(writer.LastError());
  ProjectFileBuilder expected;
  expected.Head();
  // Disc Count is 3, matching the three labels, although three.iso runs on to disc 4.
  expected.Lines({u"", u"[OverSpanInfo]", u"VolumeLabel=DATA_02", u"Disc=2", u"Disc Count=3"});
  // Size is the sum 100 + 200 + 50 = 350, and ChunkSize is the 200 that lie on this disc. Part is
  // counted from the file's first disc: disc 2 of a file begun on disc 1 is part 2.
  expected.Lines({u"", u"[Split File 1]", u"FileName=one.iso", u"FilePath=Z:\\big\\one.iso", u"CDFile=one.iso",
                  u"CDPath=\\big", u"Size=350", u"ChunkSize=200", u"Part=2", u"Extents=1,3", u"NextVolume=DATA_03",
                  u"FirstVolume=DATA_01"});
  // The file ends here with its 20 of 30, so NextVolume is empty while the key is still written.
  expected.Lines({u"", u"[Split File 2]", u"FileName=two.iso", u"FilePath=Z:\\big\\two.iso", u"CDFile=two.iso",
                  u"CDPath=\\big", u"Size=30", u"ChunkSize=20", u"Part=2", u"Extents=1,2", u"NextVolume=",
                  u"FirstVolume=DATA_01"});
  PerDiscTail(expected, false);
  ExpectFile(folder + "/LAYOUT.kfl", expected);
}

// The disc writer's per-disc file: labels from the disc's own, the first disc's label built
// from the record's first disc, "Disc Count" -1 until the last disc; an empty slot keeps its
// number.
TEST_F(ProjectFileWriterGoldenTest, PerDiscFileWithOwner) {
  for (bool last : {false, true}) {
    SCOPED_TRACE(last);
    FakeProjectSource project;
    project.flags = kFeatureSpan | kFeatureCompress;
    project.layoutText = ProjectLayoutText{u"<big>=<big>\r\n\"one.iso\"=\"one.iso\",*1,#1-3,T0,S0,,,\r\n",
                                           {u"Z:\\big\\"}, {}};
    // The record is passed on by address through the owner's slot, so it has to live until the
    // file has been written. An unknown last disc appears as -1 in Extents.
    SpanFileRecord carried = SplitRecord(u"one.iso", 3, {300}, kLastDiscUnknown);
    // The total is given separately because the record holds only this disc's segment: Size has to
    // be 1000, not the 300 that the segments add up to.
    carried.totalSize = 1000;
    ProjectFileOwner owner;
    owner.discVolumeLabel = u"DATA_03";
    owner.lastDisc = last;
    // Slot 1 gives the section [Split File 2], since slots count from 0 and sections from 1; the
    // empty slot 0 leaves no section.
    owner.splitSlots[1] = &carried;
    CProjectFileWriter writer(&owner);
    ASSERT_TRUE(writer.WriteProjectFile(kWritePerDiscFile, &project, Path("LAYOUT.kfl"), 3, 0)) << tmtest::Narrow(writer.LastError());
    ProjectFileBuilder expected;
    expected.Head();
    expected.Lines({u"", u"[OverSpanInfo]", u"VolumeLabel=DATA_03", u"Disc=3", last ? u"Disc Count=3" : u"Disc Count=-1"});
    // No list of disc labels is set, so DATA_04 and DATA_03 must be derived rather than looked up.
    // The record begins on disc 3, which makes this part 1 and the first volume DATA_03. These
    // lines are the same in both rounds; only Disc Count depends on the last disc.
    expected.Lines({u"", u"[Split File 2]", u"FileName=one.iso", u"FilePath=Z:\\big\\one.iso", u"CDFile=one.iso",
                    u"CDPath=\\big", u"Size=1000", u"ChunkSize=300", u"Part=1", u"Extents=3,-1", u"NextVolume=DATA_04",
                    u"FirstVolume=DATA_03"});
    PerDiscTail(expected, true);
    ExpectFile(folder + "/LAYOUT.kfl", expected);
  }
}

// Audio projects and unknown modes write nothing: the file that was there stays.
TEST_F(ProjectFileWriterGoldenTest, AudioAndUnknownModesTouchNoFile) {
  FakeProjectSource project;
  // The three bytes are no project file, so any write, even one that only empties the file, would
  // show in the comparison below.
  ASSERT_TRUE(tmtest::WriteBytes(folder + "/audio.kfp", {1, 2, 3}));
  for (ULONG mode : {ULONG{kWriteAudioProject}, ULONG{5}, ULONG{0xFFFFFFFF}}) {
    CProjectFileWriter writer;
    EXPECT_FALSE(writer.WriteProjectFile(mode, &project, Path("audio.kfp"), 1, 0));
    // A refused mode also has to leave an error text, not just return false.
    EXPECT_FALSE(writer.LastError().empty());
    EXPECT_EQ(tmtest::ReadBytes(folder + "/audio.kfp"), (std::vector<uint8_t>{1, 2, 3}));
  }
  EXPECT_EQ(std::filesystem::directory_iterator(folder) != std::filesystem::directory_iterator(), true);
}

}  // namespace

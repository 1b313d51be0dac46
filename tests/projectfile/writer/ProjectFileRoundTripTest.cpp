// Written files read back as they were: random trees through the writer and the reader, field
// by field; a saved project loaded into a fresh one and saved again gives the same tree text;
// a legacy binary project saved as text; loads into a non-empty project and cancelled loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "projectfile/ProjectFileWriter.h"
#include "projectfile/ProjectLoading.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/FakeProjectSource.h"
#include "support/LegacyProjectBuilder.h"
#include "support/ProjectFileBuilder.h"

namespace {

using tmtest::FakeProjectSource;

// What a file record must read back as.
struct ExpectedFile {
  // The folder ends with its backslash and the source is the bare file name, so the two joined
  // give the full source path. An empty label or short name means the file has none, which the
  // test matches with the reader's missing optional.
  std::u16string name, source, folder, label, shortName;
  ULONGLONG time = 0, size = 0;
  // A fixed address of 0 means that the file is not pinned; AddFile therefore draws pinned
  // addresses from 1 upwards.
  ULONG attributes = 0, fixed = 0;
  bool upnp = false;
};
struct ExpectedGroup {
  // The root group has no path at all, which differs from an empty one: the test compares these
  // optionals directly with what the reader returns.
  std::optional<std::u16string> path, shortPath;
  std::vector<ExpectedFile> files;
};

class RandomTree {
 public:
  // The seed fixes the generator's sequence, so a failing seed can be run again with the same
  // standard library. Adding, removing or moving a Pick call changes everything drawn after it.
  explicit RandomTree(unsigned seed) : m_random(seed) {}

  std::u16string Name() {
    // The pieces bring in the separators of a tree line (equals sign and comma), outer spaces,
    // letters beyond ASCII and a surrogate pair.
    static const std::u16string pieces[] = {u"a", u"Bé", u"名前", u"x=y", u"c,d", u" sp ", u"\U0001F600", u"ü", u"z"};
    std::u16string name;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) name += pieces[Pick(std::size(pieces))];
    // The serial number makes each name unique within the tree, whatever pieces were drawn: "c,d"
    // and "z" as the seventh name give "c,dz_7".
    return name + u"_" + Number(++m_serial);
  }
  // A folder with files and sub-folders, in the order the writer lists them.
  void Fill(IFolderNode* folder, const std::u16string& path, const std::u16string& shortPath, int depth,
            std::vector<ExpectedGroup>& groups) {
    ExpectedGroup group;
    if (!path.empty()) {
      group.path = path;
      group.shortPath = shortPath;
    }
    const int files = Pick(4);
    for (int i = 0; i < files; ++i) group.files.push_back(AddFile(folder));
    // The group is stored before the sub-folders are visited, so the list runs parent first, then
    // each sub-folder with all that is below it. Groups without files are stored too; the test
    // filters them.
    groups.push_back(group);
    if (depth == 0) return;
    const int folders = Pick(3);
    for (int i = 0; i < folders; ++i) {
      const std::u16string name = Name();
      // Name() has just raised the serial number, so the short name carries the same one: a folder
      // "z_7" gets "S7".
      const std::u16string shortName = u"S" + Number(m_serial);
      auto sub = tmtest::AddFolder(folder, name, shortName);
      // A fatal check leaves only the current call of Fill, not the test, and it needs a function
      // that returns void.
      ASSERT_TRUE(sub);
      Fill(sub.Get(), path.empty() ? name : path + u"\\" + name, shortPath.empty() ? shortName : shortPath + u"\\" + shortName,
           depth - 1, groups);
    }
  }

 private:
  ExpectedFile AddFile(IFolderNode* folder) {
    ExpectedFile f;
    f.source = Name() + u".src";
    // Half of the files keep their source name and the others get a second one, so both plain and
    // renamed files are written.
    f.name = Pick(2) ? f.source : Name();
    f.folder = u"Z:\\data\\" + Number(Pick(3)) + u"\\";
    // Half of the sizes lie above 4 GiB, from 4294967296 to 4295967295, and need more than 32
    // bits; the others run from 0 to 4999.
    f.size = Pick(2) ? (ULONGLONG{1} << 32) + Pick(1000000) : Pick(5000);
    f.time = 0x01D0000000000000ull + Pick(1 << 30);
    // The values 0 to 7 are the combinations of the read-only, hidden and system bits.
    f.attributes = Pick(8);
    if (Pick(2)) f.shortName = u"F" + Number(m_serial) + u".DAT";
    if (Pick(4) == 0) f.fixed = 1 + Pick(100000);
    // Only DISK0 and DISK1 are drawn, so several files share a label and the label table has to be
    // referred to more than once.
    if (Pick(3) == 0) f.label = u"DISK" + Number(Pick(2));
    f.upnp = Pick(6) == 0;
    EngineFindData data = tmtest::FindData(f.name, f.size, f.time, f.shortName, f.attributes);
    // The find data goes to the folder before the file is added, and only its address is passed,
    // so it has to stay alive through the AddSingleFile call.
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    InterfacePtr<ILayoutNode> node;
    EXPECT_EQ(folder->AddSingleFile((f.folder + f.source).c_str(), f.name.c_str(), f.shortName.c_str(), node.Put()), BO_OK);
    node->SetString(ATTR_ORIGINAL_SOURCE_NAME, f.source.c_str());
    node->SetLongLong(ATTR_FILETIME_64_BIT, f.time);
    if (!f.label.empty()) node->SetString(ATTR_VOLUME_LABEL, f.label.c_str());
    if (f.fixed) {
      node->SetBool(ATTR_FILE_AT_FIXED_LBN, true);
      node->SetLong(ATTR_FILE_FOLDER_AT_LBN, f.fixed);
    }
    if (f.upnp) {
      // The expected folder and label are replaced here, after the node was filled. A UPnP file
      // must read back with its share path and the reserved label even when a DISK label was set
      // on the node above.
      f.folder = u"\\\\media\\share" + Number(Pick(2)) + u"\\";
      f.label = u"$UPNP_VOLUME$";
      node->SetBool(ATTR_SKIP_VALIDATION, true);
      node->SetString(AttrUpnpSourcePath, (f.folder + f.source).c_str());
    }
    return f;
  }
  // Gives 0 to n - 1. The count must be at least 1, since n - 1 would wrap around for 0.
  int Pick(size_t n) { return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(m_random)); }
  static std::u16string Number(ULONG n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }
  std::mt19937 m_random;
  ULONG m_serial = 0;
};

class ProjectFileRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = tmtest::FreshTestFolder("writer_roundtrip"); }
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(folder + "/" + name); }
  std::string folder;
};

TEST_F(ProjectFileRoundTripTest, RandomTreesReadBackFieldByField) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    FakeProjectSource project;
    RandomTree random(seed);
    std::vector<ExpectedGroup> groups;
    // Depth 3 allows three levels of folders below the root, which is itself the first group.
    random.Fill(project.tree.root.Get(), u"", u"", 3, groups);
    IFileSystemObject* fs = project.tree.fileSystem.Get();
    // The label holds an equals sign, a comma and quotes, and the filter below is 5,000 characters
    // long, so neither separators within a value nor long lines may cut a setting short.
    fs->SetString(ATTR_VOLUME_LABEL, u"LABEL=, \"x\" é");
    fs->SetString(ATTR_DATA_PREPARER_ID, u"名前");
    project.layout->SetString(AttrFileFilterText, std::u16string(5000, u';').c_str());
    project.Settings().Set(0x2500003, u"a=b,c");
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.WriteProjectFile(kWriteDataProject, &project, Path("random.kfp"), 1, 0)) << tmtest::Narrow(writer.LastError());

    CInfReader reader;
    // The head is read first: it fills the settings checked below, and the GetNextData calls then
    // deliver the tree group by group.
    ASSERT_TRUE(reader.ReadLayoutSectionStart(Path("random.kfp"), true));
    ASSERT_NE(reader.ProjectSettings(), nullptr);
    EXPECT_EQ(reader.ProjectSettings()->cVolumeLabel, u"LABEL=, \"x\" é");
    EXPECT_EQ(reader.ProjectSettings()->cPreparer, u"名前");
    EXPECT_EQ(reader.ProjectSettings()->cFilterString.size(), 5000u);
    ASSERT_EQ(reader.ApplicationSettings().size(), 1u);
    EXPECT_EQ(reader.ApplicationSettings()[0].value, u"a=b,c");
    // Groups without files and folder lines match one to one; the reader gives the root
    // group only when the root has files.
    std::vector<ExpectedGroup> want;
    for (const auto& g : groups)
      if (g.path || !g.files.empty()) want.push_back(g);
    std::unique_ptr<InfFolderGroup> group;
    size_t g = 0;
    while (reader.GetNextData(group)) {
      // The bound is checked before the index is used; a reader that returns too many groups fails
      // here instead of running past the list.
      ASSERT_LT(g, want.size());
      const ExpectedGroup& w = want[g++];
      EXPECT_EQ(group->firstPath, w.path);
      EXPECT_EQ(group->secondPath, w.shortPath);
      ASSERT_EQ(group->files.size(), w.files.size());
      for (size_t i = 0; i < w.files.size(); ++i) {
        const InfTreeEntry& e = group->files[i];
        const ExpectedFile& f = w.files[i];
        SCOPED_TRACE(tmtest::Narrow(f.name));
        EXPECT_EQ(e.name, f.name);
        EXPECT_EQ(e.sourceName, f.source);
        EXPECT_EQ(e.sourceFolder, f.folder);
        EXPECT_EQ(e.sourceVolume.value_or(u""), f.label);
        EXPECT_EQ(e.shortName.value_or(u""), f.shortName);
        EXPECT_EQ(e.time, f.time);
        EXPECT_EQ(e.size, f.size);
        // The letters hold more than attributes. The golden file up.dat has none and is still
        // written with "Fa", so the mark of a UPnP file must not turn into an attribute bit here.
        EXPECT_EQ(AttributeLettersToFlags(e.flagText), f.attributes);
        EXPECT_EQ(e.fixedAddress, f.fixed);
        EXPECT_EQ(e.cached != 0, f.upnp);
        EXPECT_EQ(e.firstDisc, 1u);
        EXPECT_EQ(e.lastDisc, 1u);
      }
      FreeFolderGroup(group);
    }
    // The loop also ends when the reader stops early, so the count has to be compared to notice
    // missing groups.
    EXPECT_EQ(g, want.size());
  }
}

// The part of a project file from its ":LAYOUT" block on.
std::u16string LayoutPart(const std::string& hostPath) {
  const std::u16string text = tmtest::ProjectText(tmtest::ReadBytes(hostPath));
  const size_t at = text.find(u":LAYOUT");
  // A file without the block gives an empty text. The search starts at the block itself, so
  // differences in the settings before it do not count.
  return at == std::u16string::npos ? std::u16string() : text.substr(at);
}

TEST_F(ProjectFileRoundTripTest, SavedProjectLoadsIntoAFreshOne) {
  FakeProjectSource first;
  RandomTree random(99);
  std::vector<ExpectedGroup> groups;
  random.Fill(first.tree.root.Get(), u"", u"", 3, groups);
  IFileSystemObject* fs = first.tree.fileSystem.Get();
  fs->SetString(ATTR_VOLUME_LABEL, u"SAVED");
  fs->SetLong(ATTR_FILE_SYSTEM_TYPE, 2);
  fs->SetLong(ATTR_UDF_VERSION_TO_USE, 258);
  fs->SetBool(ATTR_USE_JOLIET_BRIDGE, true);
  fs->SetSettings(1, 3, 1);
  first.layout->SetLong(AttrFileFilterMode, 2);
  first.layout->SetString(AttrFileFilterText, u".$cr");
  first.Settings().Set(0x2500007, u"kept");
  std::u16string error;
  ASSERT_TRUE(SaveDataProjectFile(&first, Path("saved.kfp"), &error)) << tmtest::Narrow(error);

  FakeProjectSource second;
  int validationCalls = 0;
  ProjectLoadTarget target{second.tree.fileSystem.Get(), second.layout.Get(), second.settings.Get(), nullptr,
                           [&](bool on) { validationCalls += on ? 10 : 1; }};
  ASSERT_EQ(LoadDataProjectFile(Path("saved.kfp"), target), BO_OK);
  EXPECT_EQ(validationCalls, 11);
  IFileSystemObject* loaded = second.tree.fileSystem.Get();
  EXPECT_EQ(ReadString(loaded, ATTR_VOLUME_LABEL).value_or(u""), u"SAVED");
  EXPECT_EQ(loaded->GetLong(ATTR_UDF_VERSION_TO_USE), 258u);
  EXPECT_TRUE(loaded->GetBool(ATTR_USE_JOLIET_BRIDGE));
  ULONG charSet = 0, level = 0;
  BOOL depth = 0;
  loaded->GetSettings(&charSet, &level, &depth);
  EXPECT_EQ(charSet, 1u);
  EXPECT_EQ(level, 3u);
  EXPECT_TRUE(depth);
  EXPECT_EQ(second.layout->GetLong(AttrFileFilterMode), 2u);
  EXPECT_EQ(second.Settings().Find(0x2500007) ? *second.Settings().Find(0x2500007) : u"", u"kept");
  ASSERT_TRUE(SaveDataProjectFile(&second, Path("again.kfp"), &error)) << tmtest::Narrow(error);
  // Comparing the two texts covers the whole tree at once: what the load lost or reordered would
  // show in the second save.
  EXPECT_EQ(tmtest::Narrow(LayoutPart(folder + "/again.kfp")), tmtest::Narrow(LayoutPart(folder + "/saved.kfp")));

  // Into a project that holds a file: refused, the tree unchanged.
  EXPECT_EQ(LoadDataProjectFile(Path("saved.kfp"), target), BO_E_BUSY);
  ULONG files = 0, folders = 0, filesBefore = 0, foldersBefore = 0;
  // The first project serves as the measure, since the second was loaded from its file and must
  // still hold exactly as many nodes after the refused load.
  first.tree.fileSystem->GetNodeCounts(&filesBefore, &foldersBefore);
  loaded->GetNodeCounts(&files, &folders);
  EXPECT_EQ(files, filesBefore);
  EXPECT_EQ(folders, foldersBefore);
}

// A progress whose cancel is asked for when the third file is reached.
class CancellingProgress : public CAttributeForwarder<CancellingProgress, IAttributeContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CancellingProgress";
  bool GetBool(ULONG id) override {
    // Only questions for the cancel flag are counted. The first two get "no", the third and later
    // ones "yes"; other attributes go to the base class.
    if (id == ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED) return ++asked >= 3;
    return CAttributeForwarder::GetBool(id);
  }
  int asked = 0;
};

TEST_F(ProjectFileRoundTripTest, CancelledLoadLeavesAnEmptyProject) {
  FakeProjectSource first;
  auto sub = tmtest::AddFolder(first.tree.root.Get(), u"sub");
  // Four files are saved and the cancel comes at the third, so the load is stopped with part of
  // the tree already built.
  for (const char16_t* name : {u"1.txt", u"2.txt", u"3.txt", u"4.txt"}) tmtest::AddFile(sub.Get(), name);
  ASSERT_TRUE(SaveDataProjectFile(&first, Path("four.kfp")));
  FakeProjectSource second;
  InterfacePtr<CancellingProgress> progress;
  ASSERT_EQ(MakeObject<CancellingProgress>(progress.Put()), BO_OK);
  ProjectLoadTarget target{second.tree.fileSystem.Get(), second.layout.Get(), second.settings.Get(), progress.Get(), {}};
  EXPECT_EQ(LoadDataProjectFile(Path("four.kfp"), target), BO_E_CANCELLED);
  // The counts start at 9 so that a call that leaves them alone cannot pass for an empty tree.
  ULONG files = 9, folders = 9;
  second.tree.fileSystem->GetNodeCounts(&files, &folders);
  EXPECT_EQ(files + folders, 0u);
  // The next load goes into the emptied project.
  target.progress = nullptr;
  // A project that still held a file would answer BO_E_BUSY, so this success also shows that the
  // cancelled load left nothing in the way.
  EXPECT_EQ(LoadDataProjectFile(Path("four.kfp"), target), BO_OK);
  second.tree.fileSystem->GetNodeCounts(&files, &folders);
  EXPECT_EQ(files, 4u);
}

// A text file the reader cannot take is not tried as a legacy one; a missing file is named.
TEST_F(ProjectFileRoundTripTest, BrokenTextFileIsNoLegacyFile) {
  // The file has a valid head and settings but no [DiscLayout] section. Only the failure is
  // checked below, not which code it gives.
  ASSERT_TRUE(tmtest::ProjectFileBuilder().Head().Lines({u"[ProjectSettings]", u"KFLVer=80"}).WriteTo(folder + "/notree.kfp"));
  FakeProjectSource project;
  ProjectLoadTarget target{project.tree.fileSystem.Get(), project.layout.Get(), project.settings.Get(), nullptr, {}};
  EXPECT_NE(LoadDataProjectFile(Path("notree.kfp"), target), BO_OK);
  EXPECT_NE(LoadDataProjectFile(Path("missing.kfp"), target), BO_OK);
}

TEST_F(ProjectFileRoundTripTest, LegacyBinaryProjectSavedAsText) {
  tmtest::LegacyProjectBuilder::Folder root;
  root.entry.attributes = 0x10;
  tmtest::LegacyProjectBuilder::File file;
  // The attributes 0x21 are read-only (0x01) and archive (0x20). The saved text is expected to
  // carry just the letter "r", so the archive bit has no letter of its own.
  file.entry = {u"old.txt", u"OLD.TXT", u"old.txt", 0x21, 0x01D9, 0x5, 0, 3, 0, 0};
  root.files = {file};
  tmtest::LegacyProjectBuilder b = tmtest::MinimalDataProjectHead(6);
  // LEGACY is the project's own label and must come back in the settings, while OLD_DISC belongs
  // to the source disc and must come back on the file. Two different texts make a mix-up visible.
  b.VolumeDescriptor({u"Pub", u"", u"", u"", u"", u"", u"LEGACY", u"", u"xxxxxxxxxxxJ"}, 1, 2, 1)
      .FlatNameTable({"Z:\\old\\"})
      .VolumeTexts({"OLD_DISC"})
      .FolderTree(root)
      .DataEnd()
      .BootRecord(u"Z:\\elsewhere\\boot.img", 0, 0, 0, {})
      .Trailer(0x30);
  ASSERT_TRUE(tmtest::WriteBytes(folder + "/legacy.kfp", b.Data()));
  FakeProjectSource project;
  ProjectLoadTarget target{project.tree.fileSystem.Get(), project.layout.Get(), project.settings.Get(), nullptr, {}};
  // The same load call takes the binary form; the caller does not say which form the file has.
  ASSERT_EQ(LoadDataProjectFile(Path("legacy.kfp"), target), BO_OK);
  std::u16string error;
  ASSERT_TRUE(SaveDataProjectFile(&project, Path("converted.kfp"), &error)) << tmtest::Narrow(error);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadLayoutSectionStart(Path("converted.kfp"), true));
  EXPECT_EQ(reader.ProjectSettings()->cVolumeLabel, u"LEGACY");
  std::unique_ptr<InfFolderGroup> group;
  ASSERT_TRUE(reader.GetNextData(group));
  ASSERT_EQ(group->files.size(), 1u);
  EXPECT_EQ(group->files[0].name, u"old.txt");
  EXPECT_EQ(group->files[0].size, 3u);
  EXPECT_EQ(group->files[0].sourceVolume.value_or(u""), u"OLD_DISC");
  EXPECT_EQ(group->files[0].flagText, u"r");
  FreeFolderGroup(group);
}

}  // namespace

namespace {

// A backup's save keeps a copy of the master before it writes; a failed copy writes nothing;
// the copy is put back whole.
TEST(BackupProjectFiles, SaveCopiesTheMasterFirstAndRestores) {
  const std::string folder = tmtest::FreshTestFolder("backup_files");
  const std::u16string work = plat::ToWindowsPath(folder);
  FakeProjectSource backup;
  backup.backup.emplace();
  // The session number names the layout file, hence the LAYOUT_2.inf looked for below.
  backup.backup->sessionNumber = 2;
  tmtest::AddFile(backup.tree.root.Get(), u"a.txt");
  std::u16string error;
  // No master yet: written without a copy.
  ASSERT_TRUE(SaveBackupProjectFiles(&backup, work, 0, &error)) << tmtest::Narrow(error);
  EXPECT_FALSE(std::filesystem::exists(folder + "/LAYOUT.kfl.bak"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/LAYOUT_2.inf"));
  const std::vector<uint8_t> first = tmtest::ReadBytes(folder + "/LAYOUT.kfl");
  // The changed description makes the second master differ from the first, so the copy can be told
  // apart from the new file.
  backup.backup->description = u"second";
  ASSERT_TRUE(SaveBackupProjectFiles(&backup, work, 0, &error));
  EXPECT_EQ(tmtest::ReadBytes(folder + "/LAYOUT.kfl.bak"), first);
  ASSERT_TRUE(RestoreBackupProjectFile(work));
  EXPECT_EQ(tmtest::ReadBytes(folder + "/LAYOUT.kfl"), first);
  // A copy that cannot be made ends the save before the master is touched.
  std::filesystem::remove(folder + "/LAYOUT.kfl.bak");
  // A folder with the copy's name stands in the way, so the copy cannot be made while the master
  // itself could still be written.
  std::filesystem::create_directory(folder + "/LAYOUT.kfl.bak");
  EXPECT_FALSE(SaveBackupProjectFiles(&backup, work, 0, &error));
  EXPECT_EQ(tmtest::ReadBytes(folder + "/LAYOUT.kfl"), first);
  std::filesystem::remove(folder + "/LAYOUT.kfl.bak");
  // With the blocking folder removed there is no copy at all, and the restore has to report that.
  EXPECT_FALSE(RestoreBackupProjectFile(work));
}

}  // namespace

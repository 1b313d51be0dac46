// The session trees of a backup: a full session holds every file of its source folders, an
// incremental one what is new or changed since the chain's earlier sessions; the refusals of
// a build; the change check, which leaves the project's own tree alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "BackupLayoutFixtures.h"
#include "platform/Paths.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/ScratchFolder.h"
#include "support/TreeWalk.h"

namespace {

namespace fs = std::filesystem;
using tmtest::Backup;

void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Moves a file's modification time by seconds.
void Touch(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

std::set<std::string> Tree(IFolderNode* root) {
  std::set<std::string> paths;
  tmtest::ForEachNode(root, "", [&](const std::string& path, ILayoutNode*, IFolderNode*) { paths.insert(path); });
  return paths;
}

class BackupSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(Src() / "a.txt", "alpha");
    WriteAll(Src() / "sub/b.txt", "beta");
    WriteAll(Src() / "sub/c.txt", "gamma");
  }
  fs::path Src() { return fs::path(m_folder.Path()) / "src"; }
  std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }
  std::u16string Work() { return Win(fs::path(m_folder.Path()) / "work" / "Docs"); }
  std::u16string Master() { return Work() + u"\\LAYOUT.kfl"; }

  // A new backup of src with its first session built and recorded as written (the label of
  // the session is its time stamp).
  void RecordFirstSession(ULONG type) {
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Work().c_str(), u"Docs", type), BO_OK);
    const std::u16string src = Win(Src());
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, src.c_str(), u"", 0, nullptr), BO_OK);
    ASSERT_EQ(b.object->BuildSession(), BO_OK);
    b.object->AddHistoryEntry();
    ASSERT_EQ(b.object->SaveBackupFiles(0), BO_OK);
  }

  std::set<std::string> Root(Backup& b) {
    InterfacePtr<IFolderNode> root;
    EXPECT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
    return root ? Tree(root.Get()) : std::set<std::string>{};
  }

  tmtest::ScratchFolder m_folder{"backupsession"};
};

TEST_F(BackupSessionTest, FirstSessionIsFullWhateverTheType) {
  for (ULONG type : {kBackupTypeFull, kBackupTypeIncremental}) {
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Work().c_str(), u"Docs", type), BO_OK);
    const std::u16string src = Win(Src());
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, src.c_str(), u"", 0, nullptr), BO_OK);
    ASSERT_EQ(b.object->BuildSession(), BO_OK) << type;
    const std::set<std::string> expected = {"$BAK001$/",          "$BAK001$/D_000/",          "$BAK001$/D_000/src/",
                                            "$BAK001$/D_000/src/a.txt", "$BAK001$/D_000/src/sub/",
                                            "$BAK001$/D_000/src/sub/b.txt", "$BAK001$/D_000/src/sub/c.txt"};
    EXPECT_EQ(Root(b), expected) << type;
    // The session got a label: the engine's, or the time stamp "yymmdd_hhmm".
    EXPECT_EQ(b.object->GetCurrentVolumeLabel().size(), 11u);
    EXPECT_EQ(ReadString(b.fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u""), b.object->GetCurrentVolumeLabel());
  }
}

TEST_F(BackupSessionTest, IncrementalSessionHoldsWhatChanged) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& src);
    HRESULT result;
    std::set<std::string> files;  // below $BAK002$/D_000/src/
  };
  const Case cases[] = {
      {"nothing changed", [](const fs::path&) {}, BO_E_NOTHINGTOBACKUP, {}},
      {"a file deleted (no deletion records)", [](const fs::path& s) { fs::remove(s / "sub/c.txt"); },
       BO_E_NOTHINGTOBACKUP, {}},
      {"time only", [](const fs::path& s) { Touch(s / "a.txt", 10); }, BO_OK, {"a.txt"}},
      {"size only",
       [](const fs::path& s) {
         const auto time = fs::last_write_time(s / "sub/b.txt");
         WriteAll(s / "sub/b.txt", "beta, longer");
         fs::last_write_time(s / "sub/b.txt", time);
       },
       BO_OK, {"sub/", "sub/b.txt"}},
      {"a file moved to another folder",
       [](const fs::path& s) {
         fs::create_directories(s / "moved");
         fs::rename(s / "sub/c.txt", s / "moved/c.txt");
       },
       BO_OK, {"moved/", "moved/c.txt"}},
      {"a new file", [](const fs::path& s) { WriteAll(s / "sub/new.txt", "new"); }, BO_OK, {"sub/", "sub/new.txt"}},
      // The scan leaves empty folders out, so a new one has nothing to be backed up.
      {"a new empty folder", [](const fs::path& s) { fs::create_directories(s / "empty"); }, BO_E_NOTHINGTOBACKUP, {}},
      {"a new folder with a file", [](const fs::path& s) { WriteAll(s / "fresh/f.txt", "f"); }, BO_OK,
       {"fresh/", "fresh/f.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_folder.Path() + "/work");
    fs::remove_all(Src());
    SetUp();
    RecordFirstSession(kBackupTypeIncremental);
    c.change(Src());
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
    ASSERT_EQ(b.backup->GetSessionNumber(), 2u);
    EXPECT_EQ(b.object->BuildSession(), c.result);
    std::set<std::string> expected;
    if (!c.files.empty()) {
      expected = {"$BAK002$/", "$BAK002$/D_000/", "$BAK002$/D_000/src/"};
      for (const std::string& file : c.files) expected.insert("$BAK002$/D_000/src/" + file);
    }
    EXPECT_EQ(Root(b), expected);
  }
}

TEST_F(BackupSessionTest, RefusedBuilds) {
  RecordFirstSession(kBackupTypeIncremental);
  WriteAll(Src() / "sub/new.txt", "new");
  {
    // An unknown type builds nothing.
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
    ASSERT_EQ(b.main->SetLong(AttrBackupType, 2), BO_OK);
    EXPECT_EQ(b.object->BuildSession(), BO_E_BUSY);
  }
  {
    // A session folder of the session's name in the tree already.
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
    InterfacePtr<IFolderNode> root;
    ASSERT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
    InterfacePtr<IFolderNode> existing;
    ASSERT_EQ(root->AddSingleFolder(u"$BAK002$", u"$BAK002$", existing.Put()), BO_OK);
    EXPECT_EQ(b.object->CreateSessionFolder(root.Get()), BO_E_SESSIONEXISTS);
    InterfacePtr<IFolderNode> changed;
    ASSERT_EQ(root->AddSingleFolder(u"D_000", u"D_000", changed.Put()), BO_OK);
    EXPECT_EQ(b.object->WrapInSessionFolder(root.Get()), BO_E_SESSIONEXISTS);
  }
}

TEST_F(BackupSessionTest, ChangeOfTargetStartsAFullSession) {
  RecordFirstSession(kBackupTypeIncremental);
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  ASSERT_EQ(b.main->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, true), BO_OK);
  ASSERT_EQ(b.main->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, Win(fs::path(m_folder.Path()) / "target").c_str()), BO_OK);
  // As the prepare does before it builds.
  b.object->UpdateFeatures(kFeatureBackupToHardDrive, false);
  // Nothing changed, yet the session holds everything: it starts a new chain.
  ASSERT_EQ(b.object->BuildSession(), BO_OK);
  EXPECT_TRUE(Root(b).count("$BAK002$/D_000/src/sub/c.txt"));
  b.object->AddHistoryEntry();
  const auto history = b.object->GetHistoryList();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.back().nBackupType, kBackupTypeFull);
  EXPECT_EQ(b.main->GetLong(AttrBackupType), kBackupTypeIncremental) << "the backup's own choice stays";
}

TEST_F(BackupSessionTest, ChangeCheckLeavesTheProjectsTreeAlone) {
  RecordFirstSession(kBackupTypeIncremental);
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
  InterfacePtr<IFolderNode> kept;
  ASSERT_EQ(root->AddSingleFolder(u"kept", u"kept", kept.Put()), BO_OK);
  bool changed = true;
  EXPECT_EQ(b.object->CheckForChanges(nullptr, &changed), BO_OK);
  EXPECT_FALSE(changed);
  Touch(Src() / "sub/b.txt", 5);
  EXPECT_EQ(b.object->CheckForChanges(nullptr, &changed), BO_OK);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Root(b), std::set<std::string>{"kept/"});
  // A file that cannot be loaded: a change, with the load's code.
  const std::u16string missing = Win(fs::path(m_folder.Path()) / "nowhere" / "LAYOUT.kfl");
  EXPECT_NE(b.object->CheckForChanges(missing.c_str(), &changed), BO_OK);
  EXPECT_TRUE(changed);
}

TEST_F(BackupSessionTest, ChangeCheckOfAnUnwrittenFirstSessionComparesNothing) {
  Backup b;
  ASSERT_EQ(b.backup->Initialize(Work().c_str(), u"Docs", kBackupTypeIncremental), BO_OK);
  const std::u16string src = Win(Src());
  ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, src.c_str(), u"", 0, nullptr), BO_OK);
  ASSERT_EQ(tmtest::Save(b), BO_OK);
  bool changed = false;
  EXPECT_EQ(b.object->CheckForChanges(nullptr, &changed), BO_OK);
  EXPECT_TRUE(changed);
}

}  // namespace

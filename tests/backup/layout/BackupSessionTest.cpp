// The session trees of a backup: a full session holds every file of its source folders, an
// incremental one what is new or changed since the chain's earlier sessions; the refusals of
// a build; the change check, which leaves the project's own tree alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "BackupLayoutFixtures.h"
#include "backup/Cryptographor.h"
#include "framework/FeatureFlags.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"
#include "runtime/DeviceHelpers.h"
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

// A session built at load for a hard-disk folder: its target paths are checked against the
// 260-character rule and the first source file whose target is too long is named.
TEST_F(BackupSessionTest, LoadTimeBuildChecksTheHardDiskTargetPaths) {
  struct Case {
    const char* what;
    size_t targetLength;  // characters of the target folder's path
    bool longFlag;  // AttrLongNamePathTooLong, AttrShortNamePathTooLong
    bool shortFlag;
    bool compressed;      // the target's files take the ".$cr" suffix, their short names not
  };
  // The long file name's target path is 80 characters below the backup's folder (its short
  // name the same here), the other files' at most 29; the folder is the target's + 5.
  const std::string longName = std::string(56, 'n') + ".txt";
  WriteAll(Src() / longName, "long");
  const Case cases[] = {
      {"a short target folder", 20, false, false, false},
      {"exactly 260", 175, false, false, false},
      {"261", 176, false, true, false},
      {"the suffix makes 263, the short name 259", 174, true, false, true},
      {"no room for any path", 240, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_folder.Path() + "/work");
    std::u16string target = u"C:\\";
    while (target.size() < c.targetLength) target += u"t";
    {
      Backup b;
      ASSERT_EQ(b.backup->Initialize(Work().c_str(), u"Docs", kBackupTypeIncremental), BO_OK);
      ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, Win(Src()).c_str(), u"", 0, nullptr), BO_OK);
      ASSERT_EQ(b.main->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, true), BO_OK);
      ASSERT_EQ(b.main->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, target.c_str()), BO_OK);
      ASSERT_EQ(b.main->SetBool(ATTR_DATA_IS_COMPRESSED, c.compressed), BO_OK);
      ASSERT_EQ(tmtest::Save(b), BO_OK);
    }
    Backup b;
    ASSERT_EQ(b.main->SetBool(AttrBuildSessionOnLoad, true), BO_OK);
    ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
    EXPECT_TRUE(Root(b).count("$BAK001$/D_000/src/sub/b.txt")) << "built at load";
    EXPECT_EQ(b.main->GetBool(AttrLongNamePathTooLong), c.longFlag);
    EXPECT_EQ(b.main->GetBool(AttrShortNamePathTooLong), c.shortFlag);
    const std::u16string offending = ReadString(b.main.Get(), AttrTooLongPath).value_or(u"");
    if (c.longFlag || (c.shortFlag && c.targetLength < 200)) {
      EXPECT_EQ(offending, Win(Src() / longName));
    } else if (c.shortFlag) {
      EXPECT_EQ(offending.rfind(Win(Src()), 0), 0u) << plat::Utf16ToUtf8(offending);
    } else {
      EXPECT_EQ(offending, u"");
    }
  }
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

// --- the append to the disc of the last session ---

namespace {

using tmtest::Backup;
namespace fs = std::filesystem;

constexpr char16_t kDrive = u'P';
constexpr char16_t kLabel[] = u"SAMELABEL";
constexpr char16_t kPassword[] = u"append-pass";

// The folder of a disc's private files, as the system's readers see the medium in the drive.
std::u16string DiscPrivateFile(const char16_t* name) { return std::u16string{kDrive} + u":\\$BEXIL$\\" + name; }

// The disc's master file: plain, or deciphered from "LAYOUT.$cr" into copy.
std::u16string DiscMasterFile(const std::u16string& copy) {
  const std::u16string plain = DiscPrivateFile(u"LAYOUT.kfl");
  if (plat::GetFileAttributesW(plain) != plat::INVALID_FILE_ATTRIBUTES) return plain;
  CCryptographor reader;
  return reader.DecryptFile(kPassword, DiscPrivateFile(u"LAYOUT.$cr"), copy) ? copy : u"";
}

// The bytes of the disc's master file in the form it has there.
std::string DiscMasterBytes() {
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFileW(DiscPrivateFile(u"LAYOUT.kfl"), &bytes) != 0 &&
      plat::ReadWholeFileW(DiscPrivateFile(u"LAYOUT.$cr"), &bytes) != 0)
    return {};
  return std::string(bytes.begin(), bytes.end());
}

std::u16string ProjectIdOf(const std::u16string& masterFile) {
  CInfReader reader;
  if (!reader.ReadNonLayoutSections(masterFile) || !reader.BackupInfo()) return {};
  return reader.BackupInfo()->cProjectId;
}

// Backups written onto the discs of a virtual recorder, each session's label fixed through the
// engine's label value (which the session takes before a time stamp), so that two backups'
// discs can carry the same one.
class BackupAppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(Src() / "a.txt", "alpha");
    WriteAll(Src() / "sub/b.txt", "beta");
    ASSERT_TRUE(plat::AddRecorder(kDrive, "CD-R", Recorder()));
    ASSERT_TRUE(plat::LoadBlankMedium(kDrive));
  }
  fs::path Src() { return fs::path(m_folder.Path()) / "src"; }
  std::string Recorder() { return (fs::path(m_folder.Path()) / "recorder").string(); }
  std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }
  std::u16string Work(const std::u16string& name) {
    return Win(fs::path(m_folder.Path()) / "work") + u"\\" + name;
  }

  // enciphered: with hidden names, so that a disc carries its master file as "LAYOUT.$cr".
  void Create(const std::u16string& name, bool enciphered = false) {
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Work(name).c_str(), name.c_str(), kBackupTypeIncremental), BO_OK);
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, Win(Src()).c_str(), u"", 0, nullptr), BO_OK);
    if (enciphered) {
      ASSERT_EQ(b.main->SetBool(ATTR_DATA_IS_ENCRYPTED, true), BO_OK);
      ASSERT_EQ(b.main->SetBool(AttrDisguisedNames, true), BO_OK);
      ASSERT_EQ(b.main->SetString(AttrBackupPassword, kPassword), BO_OK);
    }
    ASSERT_EQ(tmtest::Save(b), BO_OK);
  }

  // The backup's next session loaded for the recorder, its label set, continuing a disc allowed
  // when appendSwitch.
  void Open(Backup& b, const std::u16string& name, const std::u16string& label, bool appendSwitch) {
    ASSERT_EQ(tmtest::Load(b, Work(name) + u"\\LAYOUT.kfl"), BO_OK);
    InterfacePtr<IDevice> device;
    ASSERT_EQ(GetDeviceForDrive(kDrive, device.Put()), BO_OK);
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(b.main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
    ASSERT_EQ(b.fileSystem->SetString(ATTR_VOLUME_LABEL, label.c_str()), BO_OK);
    ASSERT_EQ(b.main->SetBool(ATTR_WARN_CLIENT_OF_ERASE_FORMAT_OR_MEDIUM_STATUS_CHANGE, appendSwitch), BO_OK);
    if (b.main->GetBool(ATTR_DATA_IS_ENCRYPTED)) {
      ASSERT_EQ(b.main->SetString(AttrBackupPassword, kPassword), BO_OK);
    }
  }

  static HRESULT Prepare(Backup& b) {
    return tmtest::RunPosted([&](IProgress** p) { return b.main->PrepareForRecording(p); });
  }

  // Writes the prepared session's one disc and finishes the session.
  static void WriteAndFinish(Backup& b) {
    ASSERT_EQ(b.main->GetInterfaceCount(ILayoutProject::kIid), 1u);
    InterfacePtr<ILayoutProject> each;
    ASSERT_EQ(b.main->GetInterface(ILayoutProject::kIid, 0, each.PutVoid()), BO_OK);
    InterfacePtr<IProjectEngine> disc;
    ASSERT_EQ(disc.QueryFrom(each), BO_OK);
    EXPECT_EQ(tmtest::RunPosted([&](IProgress** p) { return disc->PrepareForRecording(p); }), BO_OK);
    EXPECT_EQ(tmtest::RunPosted([&](IProgress** p) { return disc->WriteToTargets(p); }), BO_OK);
    EXPECT_EQ(disc->RecordFinish(), BO_OK);
    EXPECT_EQ(b.main->RecordFinish(), BO_OK);
  }

  void WriteSession(const std::u16string& name, const std::u16string& label) {
    Backup b;
    Open(b, name, label, true);
    ASSERT_EQ(Prepare(b), BO_OK);
    WriteAndFinish(b);
  }

  // The blocks of the backup's next session's files before any import, and, when beside, with
  // all the session would write beside them on the disc in the drive.
  ULONG NextSessionSize(const std::u16string& name, bool beside) {
    Backup b;
    Open(b, name, kLabel, false);
    EXPECT_EQ(b.object->BuildSession(), BO_OK);
    const ULONG files = b.object->GetProjectSizeInBlocks();
    if (!beside) return files;
    ULONG more = 0;
    EXPECT_EQ(b.object->AppendBlocksBesideFiles(&more), BO_OK);
    EXPECT_GT(more, 0u);
    return files + more;
  }

  // Makes the disc in the drive's free room the given number of blocks.
  void SetFreeRoom(ULONG blocks) {
    auto state = plat::ReadRecorderState(Recorder());
    ASSERT_TRUE(state.has_value());
    state->capacityBlocks = state->UsedBlocks() + blocks;
    ASSERT_TRUE(plat::WriteRecorderState(Recorder(), *state));
    auto medium = plat::ReadMedium(kDrive);
    ASSERT_TRUE(medium.has_value());
    ASSERT_EQ(medium->AvailableBlocks(), blocks);
  }

  tmtest::ScratchFolder m_folder{"backupappend"};
};

TEST_F(BackupAppendTest, OnlyThisBackupsDiscWithRoomIsContinued) {
  struct Case {
    const char* what;
    std::u16string label;     // the label the second session would take
    bool appendSwitch;
    long room;                // the disc's free room less the session's size; < -1: as written
    bool beside;              // the size counts what the session writes beside its files
    bool otherBackupsDisc;    // the disc in the drive holds another backup, labelled alike
    bool enciphered;          // both backups enciphered with hidden names (same password)
    bool appended;
  };
  const Case cases[] = {
      {"label, room for the files and what the session adds and one more", kLabel, true, 1, true, false, false, true},
      {"enciphered, room for the files and what the session adds and one more", kLabel, true, 1, true, false, true,
       true},
      {"room for the files and exactly what the session adds", kLabel, true, 0, true, false, false, false},
      {"room for the files and one block more", kLabel, true, 1, false, false, false, false},
      {"label, plenty of room, switch on", kLabel, true, -2, false, false, false, true},
      {"equal room", kLabel, true, 0, false, false, false, false},
      {"less room", kLabel, true, -1, false, false, false, false},
      {"switch off", kLabel, false, -2, false, false, false, false},
      {"another backup's disc with the same label", kLabel, true, -2, false, true, false, false},
      {"enciphered, master file as LAYOUT.$cr", kLabel, true, -2, false, false, true, true},
      {"another enciphered backup's disc with the same label", kLabel, true, -2, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_folder.Path());
    SetUp();
    const std::u16string copy = Win(fs::path(m_folder.Path()) / "deciphered.kfl");
    Create(u"Docs", c.enciphered);
    WriteSession(u"Docs", kLabel);
    EXPECT_EQ(plat::GetFileAttributesW(DiscPrivateFile(u"LAYOUT.$cr")) != plat::INVALID_FILE_ATTRIBUTES, c.enciphered);
    const std::u16string docsId = ProjectIdOf(DiscMasterFile(copy));
    ASSERT_FALSE(docsId.empty());
    std::string otherMaster;
    if (c.otherBackupsDisc) {
      // Docs's disc goes to the shelf; another backup's first session, labelled alike, takes
      // a blank one.
      ASSERT_TRUE(plat::EjectMedium(kDrive));
      ASSERT_TRUE(plat::LoadBlankMedium(kDrive));
      Create(u"Other", c.enciphered);
      WriteSession(u"Other", kLabel);
      const std::u16string otherId = ProjectIdOf(DiscMasterFile(copy));
      ASSERT_FALSE(otherId.empty());
      ASSERT_NE(otherId, docsId);
      otherMaster = DiscMasterBytes();
      ASSERT_FALSE(otherMaster.empty());
    }
    WriteAll(Src() / "sub/new.txt", "new");
    if (c.room >= -1) {
      const ULONG size = NextSessionSize(u"Docs", c.beside);
      ASSERT_GT(size, 1u);
      SetFreeRoom(static_cast<ULONG>(static_cast<long>(size) + c.room));
    }

    Backup b;
    Open(b, u"Docs", c.label, c.appendSwitch);
    ASSERT_EQ(b.backup->GetSessionNumber(), 2u);
    ASSERT_EQ(Prepare(b), BO_OK);
    InterfacePtr<IFolderNode> root;
    ASSERT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
    const std::set<std::string> tree = Tree(root.Get());
    EXPECT_EQ((b.object->FeatureFlags() & kFeatureEncryptionLocked) != 0, c.appended);
    // An appended session holds the disc's earlier session beside its own.
    EXPECT_EQ(tree.count("$BAK001$/D_000/") != 0, c.appended);
    if (!c.enciphered) {  // hidden names: the imported tree's names are the generic ones
      EXPECT_EQ(tree.count("$BAK001$/D_000/src/a.txt") != 0, c.appended);
      EXPECT_TRUE(tree.count("$BAK002$/D_000/src/sub/new.txt"));
    }
    EXPECT_EQ(b.object->GetCurrentVolumeLabel(), c.appended ? std::u16string(kLabel) : c.label);
    if (c.otherBackupsDisc) {
      EXPECT_EQ(DiscMasterBytes(), otherMaster) << "the other backup's $BEXIL$ is untouched";
    }
    if (!c.appended) continue;
    // The appended disc takes the session and keeps the first session and its private folder
    // the whole chain.
    WriteAndFinish(b);
    const std::vector<std::u16string> plainPaths = {u"$BAK001$\\D_000\\src\\a.txt", u"$BAK002$\\D_000\\src\\sub\\new.txt",
                                                    u"$BEXIL$\\LAYOUT.kfl", u"$BEXIL$\\LAYOUT_1.inf",
                                                    u"$BEXIL$\\LAYOUT_2.inf"};
    const std::vector<std::u16string> hiddenPaths = {u"$BAK001$\\D_000", u"$BAK002$\\D_000", u"$BEXIL$\\LAYOUT.$cr",
                                                     u"$BEXIL$\\LAYOUT_1.$cr", u"$BEXIL$\\LAYOUT_2.$cr"};
    for (const std::u16string& path : c.enciphered ? hiddenPaths : plainPaths) {
      const std::u16string onDisc = std::u16string{kDrive} + u":\\" + path;
      EXPECT_NE(plat::GetFileAttributesW(onDisc), plat::INVALID_FILE_ATTRIBUTES) << plat::Utf16ToUtf8(path);
    }
    EXPECT_EQ(ProjectIdOf(DiscMasterFile(copy)), docsId);
    EXPECT_EQ(plat::ReadMedium(kDrive)->label, kLabel);
  }
}

}  // namespace

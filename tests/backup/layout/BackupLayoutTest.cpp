// The backup layout as an object: its interfaces, the engine settings the factory gives it,
// Initialize, the backup name's checks, the content type set once, the first-level folders,
// the refusals while an operation runs, and the check of the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "BackupLayoutFixtures.h"
#include "engine/EngineLayoutTree.h"
#include "platform/Paths.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/SharedAllocator.h"
#include "support/ScratchFolder.h"

namespace {

using tmtest::Backup;

class BackupLayoutTest : public ::testing::Test {
 protected:
  // Gives the Windows form of a path in the scratch folder for the layout's calls; checks through
  // std::filesystem use m_folder directly.
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(m_folder / name); }
  tmtest::ScratchFolder m_folder{"backuplayout"};
};

// The strings of a GetFirstLevelDirInfo answer, freed as its caller must.
std::vector<std::u16string> TakeArray(char16_t** array, ULONG count) {
  // Copies a string before freeing it, then frees the array itself. A null array is fine as long
  // as count is 0, which is the answer for a folder without exclusions.
  std::vector<std::u16string> texts;
  for (ULONG i = 0; i < count; ++i) {
    texts.emplace_back(array[i]);
    SharedFree(array[i]);
  }
  if (array) SharedFree(array);
  return texts;
}

TEST_F(BackupLayoutTest, InterfaceMapAnswersTheBackupAndNoPrepareCallback) {
  Backup b;
  struct Case {
    const char* what;
    IID iid;
    bool answered;
  };
  const Case cases[] = {
      {"IBackupLayout", IBackupLayout::kIid, true},     {"IDataLayout", IDataLayout::kIid, true},
      {"IProjectEngine", IProjectEngine::kIid, true},   {"ILayoutProject", ILayoutProject::kIid, true},
      {"IAttributeContainer", IAttributeContainer::kIid, true},
      {"ICallbackRegistration", ICallbackRegistration::kIid, true},
      {"INotifyCallback", INotifyCallback::kIid, true}, {"IPrepareCallback", IPrepareCallback::kIid, false},
      {"IBoUnknown", IBoUnknown::kIid, true},
  };
  // The count before the queries is the measure for the end: an answered query adds a reference
  // that is given back below, and a refused one must add none.
  const LONG before = b.object->RefCount();
  for (const Case& c : cases) {
    // Starts as a non-null value so that a refusal has to write null into it; with a null start,
    // an untouched out pointer would pass unnoticed.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = b.main->QueryInterface(c.iid, &out);
    EXPECT_EQ(hr, c.answered ? BO_OK : E_NOINTERFACE) << c.what;
    if (c.answered) {
      ASSERT_NE(out, nullptr) << c.what;
      // Gives back the reference the answered query added. Without this the final count would be
      // too high by eight, one for each answered row.
      static_cast<IBoUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << c.what;
    }
  }
  EXPECT_EQ(b.object->RefCount(), before);
  // One object behind both interfaces.
  InterfacePtr<IDataLayout> back;
  // Goes back from the backup interface to IDataLayout and compares addresses, which shows that
  // both lead to the same object and not to a wrapper.
  ASSERT_EQ(back.QueryFrom(b.backup), BO_OK);
  EXPECT_EQ(back.Get(), b.main.Get());
  EXPECT_EQ(std::u16string(b.object->GetClassName()), u"CBackupLayout");

  // A plain data layout has no backup interface.
  InterfacePtr<IDataLayout> data;
  // The plain data layout is the mirror image: it answers IPrepareCallback, which the backup
  // refuses, and refuses IBackupLayout.
  ASSERT_EQ(CreateDataLayout(IDataLayout::kIid, data.PutVoid()), BO_OK);
  InterfacePtr<IBackupLayout> none;
  EXPECT_EQ(none.QueryFrom(data), E_NOINTERFACE);
  InterfacePtr<IPrepareCallback> prepare;
  EXPECT_EQ(prepare.QueryFrom(data), BO_OK);
}

// The values are read from the engine's file system object and from the engine project, not from
// the layout, so they show that the settings arrived there. Of the two bridges, Joliet is on and
// ISO 9660 off.
TEST_F(BackupLayoutTest, FactoryGivesTheEngineProjectUdfWithAJolietBridge) {
  Backup b;
  EXPECT_EQ(b.fileSystem->GetLong(ATTR_FILE_SYSTEM_TYPE), kFileSystemUdf);
  EXPECT_EQ(b.fileSystem->GetLong(ATTR_UDF_VERSION_TO_USE), 0x102u);
  EXPECT_TRUE(b.fileSystem->GetBool(ATTR_USE_JOLIET_BRIDGE));
  EXPECT_FALSE(b.fileSystem->GetBool(ATTR_USE_ISO9660_BRIDGE));
  EXPECT_EQ(b.object->EngineProject()->GetLong(AttrProjectKind), kBackupProjectType);
  EXPECT_TRUE(b.object->FeatureFlags() & kFeatureBackupLayout);
}

TEST_F(BackupLayoutTest, InitializeMakesTheWorkFolderAndStartsSessionOne) {
  Backup b;
  // Neither "backups" nor "deeper" exists yet, so Initialize has to make the parent folders as
  // well as the last one.
  const std::u16string work = Path("backups/deeper/Photos");
  ASSERT_EQ(b.backup->Initialize(work.c_str(), u"Photos", kBackupTypeIncremental), BO_OK);
  EXPECT_TRUE(std::filesystem::is_directory(m_folder / "backups/deeper/Photos"));
  EXPECT_EQ(b.backup->GetSessionNumber(), 1u);
  // This name and the session folder below both come from session number 1: the layout file
  // carries it unpadded, LAYOUT_1.inf, the folder with three digits, $BAK001$.
  EXPECT_EQ(b.object->GetCurrentInfName(), u"LAYOUT_1.inf");
  EXPECT_EQ(b.object->GetCurrentVolumeLabel(), u"NotYetBurned");
  EXPECT_EQ(b.object->GetWorkFolder(), work);
  EXPECT_EQ(b.object->GetLayoutKflPath(), work + u"\\LAYOUT.kfl");
  EXPECT_EQ(b.object->GetLayoutKflBackupPath(), work + u"\\LAYOUT.kfl.bak");
  EXPECT_EQ(b.object->GetCurrentInfPath(), work + u"\\LAYOUT_1.inf");
  EXPECT_EQ(b.object->GetSessionFolderName(), u"$BAK001$");
  EXPECT_EQ(b.main->GetLong(AttrBackupType), kBackupTypeIncremental);
  EXPECT_EQ(b.Name(), u"Photos");
  EXPECT_EQ(b.object->GetProjectId().size(), 36u);
  // Initialize starts session 1 without recording it; the history stays empty at this point
  // although the session number is already 1.
  EXPECT_TRUE(b.object->GetHistoryList().empty());

  // A folder that cannot be made: 17, with the name already set.
  Backup other;
  // 270 characters in a single name are more than the 255 that common file systems allow, so
  // making the folder fails whatever the rights on the scratch folder are.
  const std::u16string tooLong = Path(std::string(270, 'x'));
  EXPECT_EQ(other.backup->Initialize(tooLong.c_str(), u"Other", 0), BO_E_FOLDERNOTCREATED);
  EXPECT_EQ(other.Name(), u"Other");
  // Shows the order inside Initialize: the name is stored before the folder is made and the
  // session number after it, so this failure leaves "Other" with session 0.
  EXPECT_EQ(other.backup->GetSessionNumber(), 0u);
  EXPECT_EQ(other.backup->Initialize(nullptr, u"Other", 0), BO_E_INVALIDARG);
}

// Runs one list of names through the three places that judge them: IsValidBackupName, Initialize
// and the name setter. Separators, wildcards, quotes, control characters and the two dot folders
// are refused in all three, the empty name in the first two.
TEST_F(BackupLayoutTest, NamesThatWouldLeaveTheWorkFolderAreRefused) {
  const std::u16string refused[] = {u"",     u"a\\b", u"a/b", u"C:x", u".",    u"..",  u"a\tb", u"a\x7f",
                                    u"a*b", u"a?b",  u"a\"b", u"a<b", u"a>b", u"a|b", u"x\nname"};
  for (const std::u16string& name : refused) {
    EXPECT_FALSE(IsValidBackupName(name)) << std::string(name.begin(), name.end());
    Backup b;
    const std::u16string work = Path("work");
    EXPECT_EQ(b.backup->Initialize(work.c_str(), name.c_str(), 0), BO_E_INVALIDARG);
    // Unlike the failure to make a folder, a refused name leaves nothing behind: the name stays
    // empty and the session number 0.
    EXPECT_EQ(b.Name(), u"");
    EXPECT_EQ(b.backup->GetSessionNumber(), 0u);
    // The empty name is left out of the setter check because an initialised backup answers it with
    // BO_E_BUSY and not BO_E_INVALIDARG, as the next test shows.
    if (name.empty()) continue;
    // The setter refuses it too, and keeps the name it has.
    ASSERT_EQ(b.backup->Initialize(work.c_str(), u"kept", 0), BO_OK);
    EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, name.c_str()), BO_E_INVALIDARG);
    EXPECT_EQ(b.Name(), u"kept");
  }
  // "..." is accepted while "." and ".." are not: just the two names with a meaning as folders are
  // refused, not dots as such. Spaces, inner dots and letters outside ASCII are fine too.
  for (const std::u16string name : {u"Photos 2026", u"a.b", u"...", u"Ünïcode", u"x-y_z"})
    EXPECT_TRUE(IsValidBackupName(name));
  // Nothing was made outside the one work folder.
  EXPECT_FALSE(std::filesystem::exists(m_folder / "a"));
  EXPECT_FALSE(std::filesystem::exists(m_folder / "b"));
}

// On an initialised backup, setting another name also means renaming its work folder, so the
// setter's result depends on the disk. Name, stored path and folder must still agree after a
// refusal.
TEST_F(BackupLayoutTest, NameSetterKeepsTheSameNameAndRefusesEmptyOnes) {
  Backup b;
  // On a fresh object the name is only stored.
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u"First"), BO_OK);
  EXPECT_EQ(b.Name(), u"First");
  const std::u16string work = Path("First");
  ASSERT_EQ(b.backup->Initialize(work.c_str(), u"First", 0), BO_OK);
  // Setting the present name must succeed without a move: its folder exists, and a rename onto an
  // existing entry is refused, as "Taken" shows below.
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u"First"), BO_OK);
  // Empty and null names get BO_E_BUSY here, not the BO_E_INVALIDARG that names with forbidden
  // characters get.
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u""), BO_E_BUSY);
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, nullptr), BO_E_BUSY);
  EXPECT_EQ(b.Name(), u"First");
  EXPECT_TRUE(std::filesystem::is_directory(m_folder / "First"));
  // A rename onto an existing entry fails and changes nothing.
  std::filesystem::create_directories(m_folder / "Taken");
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u"Taken"), BO_E_BUSY);
  EXPECT_EQ(b.Name(), u"First");
  EXPECT_EQ(b.object->GetWorkFolder(), work);
  EXPECT_TRUE(std::filesystem::is_directory(m_folder / "First"));
}

// One object takes the steps in order, so a row builds on those before it. After 3 is set, 5 is
// refused, 3 again is accepted, and 0 does not reset the value.
TEST_F(BackupLayoutTest, ContentTypeIsSetOnce) {
  Backup b;
  struct Step {
    ULONG value;
    HRESULT expected;
    ULONG after;
  };
  const Step steps[] = {{3, BO_OK, 3}, {5, BO_E_INVALIDARG, 3}, {3, BO_OK, 3}, {0, BO_E_INVALIDARG, 3}};
  for (const Step& s : steps) {
    EXPECT_EQ(b.main->SetLong(AttrContentType, s.value), s.expected) << s.value;
    EXPECT_EQ(b.main->GetLong(AttrContentType), s.after) << s.value;
  }
  // Other ids are the data layout's.
  EXPECT_EQ(b.main->SetLong(AttrBackupType, 7), BO_OK);
  // A second, different value is accepted for this attribute, which shows that the set-once rule
  // belongs to the content type and not to SetLong as a whole.
  EXPECT_EQ(b.main->SetLong(AttrBackupType, 1), BO_OK);
  EXPECT_EQ(b.main->GetLong(AttrBackupType), 1u);
}

TEST_F(BackupLayoutTest, FirstLevelFoldersByOperation) {
  Backup b;
  const std::u16string work = Path("work");
  ASSERT_EQ(b.backup->Initialize(work.c_str(), u"work", 0), BO_OK);
  const char16_t* twoExclusions[] = {u"Z:\\src\\a\\tmp", u"Z:\\src\\a\\cache"};
  const char16_t* oneExclusion[] = {u"Z:\\src\\a\\new"};
  // The rows are not independent: they run against one backup, and paths is the whole list after
  // the row, so moving or removing a row changes what the later ones must expect.
  struct Step {
    const char* what;
    ULONG operation;
    const char16_t* path;
    const char16_t* text;
    ULONG count;
    const char16_t* const* exclusions;
    HRESULT expected;
    std::vector<std::u16string> paths;  // the list afterwards
  };
  // An add with a path already listed replaces its exclusions and keeps its place and disc name.
  // Operation 3 is refused as not implemented, whereas the unknown 9 answers BO_OK and changes
  // nothing, so BO_OK alone does not prove an edit.
  const Step steps[] = {
      {"add a", kFirstLevelAdd, u"Z:\\src\\a", u"first", 2, twoExclusions, BO_OK, {u"Z:\\src\\a"}},
      {"add b", kFirstLevelAdd, u"Z:\\src\\b", nullptr, 0, nullptr, BO_OK, {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"paths compare with case", kFirstLevelAdd, u"Z:\\SRC\\A", nullptr, 0, nullptr, BO_OK,
       {u"Z:\\src\\a", u"Z:\\src\\b", u"Z:\\SRC\\A"}},
      {"remove the upper-case one", kFirstLevelRemove, u"Z:\\SRC\\A", nullptr, 0, nullptr, BO_OK,
       {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"re-add a: exclusions only", kFirstLevelAdd, u"Z:\\src\\a", u"other", 1, oneExclusion, BO_OK,
       {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"operation 3", kFirstLevelUnsupported, u"Z:\\src\\c", nullptr, 0, nullptr, BO_E_NOTIMPLEMENTED,
       {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"unknown operation", 9, u"Z:\\src\\c", nullptr, 0, nullptr, BO_OK, {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"null path", kFirstLevelAdd, nullptr, nullptr, 0, nullptr, BO_E_INVALIDARG, {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"count without array", kFirstLevelAdd, u"Z:\\src\\c", nullptr, 2, nullptr, BO_E_INVALIDARG,
       {u"Z:\\src\\a", u"Z:\\src\\b"}},
      {"remove a missing one", kFirstLevelRemove, u"Z:\\src\\none", nullptr, 0, nullptr, BO_OK,
       {u"Z:\\src\\a", u"Z:\\src\\b"}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(b.backup->EditFirstLevelDir(s.operation, s.path, s.text, s.count, s.exclusions), s.expected) << s.what;
    // 99 is a wrong value on purpose: the call must overwrite it. The null path asks for the list
    // of folders and not for the exclusions of one.
    ULONG count = 99;
    char16_t** array = nullptr;
    ASSERT_EQ(b.backup->GetFirstLevelDirInfo(nullptr, &count, &array), BO_OK) << s.what;
    EXPECT_EQ(TakeArray(array, count), s.paths) << s.what;
  }
  const std::vector<FirstLevelDirEntry> list = b.object->GetFirstLevelDirList();
  ASSERT_EQ(list.size(), 2u);
  // Still "first" although the second add of the same path passed "other". The exclusions checked
  // below went from two to the one new path, so they were replaced and not merged.
  EXPECT_EQ(list[0].cCDName, u"first");
  EXPECT_EQ(list[0].nHistoryIdx, 1u);
  EXPECT_EQ(list[0].exclusions, std::vector<std::u16string>{u"Z:\\src\\a\\new"});
  EXPECT_EQ(list[1].cCDName, u"");

  // Clear takes a null path, which an add refuses, since it needs no entry to work on.
  EXPECT_EQ(b.backup->EditFirstLevelDir(kFirstLevelClear, nullptr, nullptr, 0, nullptr), BO_OK);
  EXPECT_TRUE(b.object->GetFirstLevelDirList().empty());
}

// The path chooses the answer: null or empty lists the folders, a listed folder gives its
// exclusions. A folder without exclusions and an unlisted one look the same, BO_OK with count 0
// and a null array. The list works here without Initialize.
TEST_F(BackupLayoutTest, FirstLevelInfoByPath) {
  Backup b;
  const char16_t* exclusions[] = {u"Z:\\a\\x", u"Z:\\a\\y"};
  ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\a", nullptr, 2, exclusions), BO_OK);
  ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\b", nullptr, 0, nullptr), BO_OK);
  struct Case {
    const char* what;
    const char16_t* path;
    bool arrayExpected;
    std::vector<std::u16string> texts;
  };
  const Case cases[] = {
      {"exclusions of a", u"Z:\\a", true, {u"Z:\\a\\x", u"Z:\\a\\y"}},
      {"b has none", u"Z:\\b", false, {}},
      {"not listed", u"Z:\\c", false, {}},
      {"empty path lists the paths", u"", true, {u"Z:\\a", u"Z:\\b"}},
  };
  for (const Case& c : cases) {
    ULONG count = 99;
    // Set to a non-null address so that the cases without an array prove that null was written.
    // TakeArray would otherwise try to free this value.
    char16_t** array = reinterpret_cast<char16_t**>(1);
    ASSERT_EQ(b.backup->GetFirstLevelDirInfo(c.path, &count, &array), BO_OK) << c.what;
    EXPECT_EQ(array != nullptr, c.arrayExpected) << c.what;
    EXPECT_EQ(TakeArray(array, count), c.texts) << c.what;
  }
  ULONG count = 0;
  char16_t** array = nullptr;
  EXPECT_EQ(b.backup->GetFirstLevelDirInfo(nullptr, nullptr, &array), BO_E_INVALIDARG);
  EXPECT_EQ(b.backup->GetFirstLevelDirInfo(nullptr, &count, nullptr), BO_E_INVALIDARG);
  // An empty list still gives an array.
  Backup empty;
  ASSERT_EQ(empty.backup->GetFirstLevelDirInfo(nullptr, &count, &array), BO_OK);
  // The list of folders gives an array even with no entries, unlike an empty set of exclusions.
  // The caller owns it and has to free it although count is 0, which the TakeArray call below
  // does.
  EXPECT_NE(array, nullptr);
  EXPECT_EQ(count, 0u);
  TakeArray(array, count);
}

// A backup layout whose asynchronous check waits until the test lets it go on.
class CHeldBackupLayout : public CBackupLayout {
 public:
  // The worker may still be ending: it stops before this level goes.
  ~CHeldBackupLayout() override { ShutdownWorker(); }
  // Runs in the layout's worker: it reports that it has begun, waits for the test, then does the
  // normal check. Both promises can be used once, as a second set_value or get_future throws, so
  // an object of this class can go through one check.
  HRESULT OnCheckStatus(const std::u16string& path, uintptr_t arg2) override {
    entered.set_value();
    release.get_future().wait();
    return CBackupLayout::OnCheckStatus(path, arg2);
  }
  std::promise<void> entered;
  std::promise<void> release;
};

TEST_F(BackupLayoutTest, ClientCallsAreRefusedWhileAnOperationRuns) {
  InterfacePtr<CHeldBackupLayout> layout;
  // Made with MakeObject because the test needs this derived class and not the layout the factory
  // entry gives. AdviseEngine is therefore called here by hand, before the first use.
  ASSERT_EQ(MakeObject(layout.Put()), BO_OK);
  CDataLayout* base = layout.Get();
  ASSERT_EQ(base->AdviseEngine(), BO_OK);
  const std::u16string work = Path("held");
  ASSERT_EQ(layout->Initialize(work.c_str(), u"held", 0), BO_OK);
  const std::u16string master = Path("missing/LAYOUT.kfl");

  // With 1 the check runs in the worker and the call returns at once; with 0 it would run inside
  // the call and block the test for good in the wait above.
  ASSERT_EQ(layout->CheckBackupTarget(master.c_str(), 1), BO_OK);
  // Waits until the worker is inside the check, so the refusals below are tested while an
  // operation is certainly running.
  layout->entered.get_future().wait();
  const std::u16string other = Path("other");
  EXPECT_EQ(layout->Initialize(other.c_str(), u"other", 0), BO_E_BUSY);
  EXPECT_EQ(layout->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\a", nullptr, 0, nullptr), BO_E_BUSY);
  EXPECT_EQ(layout->SetString(ATTR_BACKUP_NAME, u"renamed"), BO_E_BUSY);
  EXPECT_EQ(layout->CheckBackupTarget(master.c_str(), 0), BO_E_BUSY);
  EXPECT_EQ(layout->CheckBackupTarget(master.c_str(), 1), BO_E_BUSY);
  InterfacePtr<IProgress> progress;
  EXPECT_EQ(layout->LoadProject(master.c_str(), progress.Put()), BO_E_BUSY);
  EXPECT_EQ(layout->SaveProject(master.c_str(), progress.Put()), BO_E_BUSY);
  // Initialize makes its work folder itself, so a missing "other" shows that the refusal came
  // before anything was touched.
  EXPECT_FALSE(std::filesystem::exists(m_folder / "other"));

  // The checks since the worker began use EXPECT and not ASSERT: an early return would skip this
  // line, and the destructor would then stop a worker that still waits for it.
  layout->release.set_value();
  // CheckBackupTarget hands out no progress object, so the test asks the layout for the current
  // one in order to wait for the end.
  InterfacePtr<IProgress> current = layout->CurrentProgress();
  ASSERT_TRUE(current);
  // The check of a backup that cannot be loaded reports a change and its failure.
  EXPECT_NE(current->GetStatus(INFINITE), BO_OK);
  EXPECT_TRUE(layout->GetBool(AttrSourcesChanged));
  // Once the progress object tells the end, the layout takes edits again.
  EXPECT_EQ(layout->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\a", nullptr, 0, nullptr), BO_OK);
  // The failed check has not disturbed the backup the layout holds: it is still at the session 1
  // that Initialize gave it.
  EXPECT_EQ(layout->GetSessionNumber(), 1u);
  EXPECT_EQ(layout->Initialize(other.c_str(), u"other", 0), BO_OK);
}

TEST_F(BackupLayoutTest, SynchronousCheckOfABackupThatDoesNotLoadReportsAChange) {
  Backup b;
  // The null path is refused in both modes, and for 1 by the call itself, so a caller need not
  // wait for an operation to learn of it.
  EXPECT_EQ(b.backup->CheckBackupTarget(nullptr, 0), BO_E_INVALIDARG);
  EXPECT_EQ(b.backup->CheckBackupTarget(nullptr, 1), BO_E_INVALIDARG);
  const std::u16string missing = Path("nothing/LAYOUT.kfl");
  // The failure is returned and the attribute below is set as well, so a client that looks just at
  // AttrSourcesChanged is not told that the sources are unchanged.
  EXPECT_NE(b.backup->CheckBackupTarget(missing.c_str(), 0), BO_OK);
  EXPECT_TRUE(b.main->GetBool(AttrSourcesChanged));
}

TEST_F(BackupLayoutTest, PreparedSessionTakesNoEditsUntilItsFinish) {
  // The prepare reads the sources from disk, so a real file is needed. The braces around the
  // stream below close it, and so write its content out, before the prepare starts.
  std::filesystem::create_directories(m_folder / "source");
  { std::ofstream(m_folder / "source/file.txt") << "content"; }
  Backup b;
  const std::u16string work = Path("Prepared");
  ASSERT_EQ(b.backup->Initialize(work.c_str(), u"Prepared", 0), BO_OK);
  const std::u16string source = Path("source");
  ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, source.c_str(), nullptr, 0, nullptr), BO_OK);
  // RunPosted waits for the end, so no operation is running from here on. The BO_E_BUSY answers
  // below come from the prepared session itself.
  ASSERT_EQ(tmtest::RunPosted([&](IProgress** p) { return b.main->PrepareForRecording(p); }), BO_OK);
  const std::u16string other = Path("Other");
  EXPECT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\more", nullptr, 0, nullptr), BO_E_BUSY);
  EXPECT_EQ(b.backup->Initialize(other.c_str(), u"Other", 0), BO_E_BUSY);
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u"Renamed"), BO_E_BUSY);
  // The synchronous check is refused as well, even for the backup's own master file: checking a
  // target would load it into the object that holds the prepared session.
  EXPECT_EQ(b.backup->CheckBackupTarget(b.object->GetLayoutKflPath().c_str(), 0), BO_E_BUSY);
  InterfacePtr<IProgress> progress;
  EXPECT_EQ(b.main->SaveProject(u"ignored", progress.Put()), BO_E_BUSY);
  EXPECT_EQ(b.Name(), u"Prepared");
  // Still the one source folder: the refused add left no entry behind.
  EXPECT_EQ(b.object->GetFirstLevelDirList().size(), 1u);
  // The finish ends the session: edits are taken again.
  ASSERT_EQ(b.main->RecordFinish(), BO_OK);
  EXPECT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\more", nullptr, 0, nullptr), BO_OK);
}

}  // namespace

// The layout-file copies a backup keeps for later sessions ("InfOnTarget"): which sessions an
// incremental target carries, the one form per session a copy leaves, the lookup of that
// form, and the short names of the special files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "BackupLayoutFixtures.h"
#include "backup/BackupPasswordStore.h"
#include "projectfile/InfReader.h"
#include "support/TreeWalk.h"

#include "backup/Cryptographor.h"
#include "backuplayout/BackupTargetFiles.h"
#include "framework/FeatureFlags.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ResultCodes.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Only the type is set, since it is the one field the chain cases vary; in their lists 0 stands
// for a full session and 1 for an incremental one.
InfHistoryEntry Entry(ULONG type) {
  InfHistoryEntry entry;
  entry.nBackupType = type;
  return entry;
}

// The place in the list gives the session number, counted from 1: in {0, 1, 0, 1, 1} the full
// sessions are 1 and 3, and the last entry, 5, is the target itself.
std::vector<InfHistoryEntry> History(std::initializer_list<ULONG> types) {
  std::vector<InfHistoryEntry> history;
  for (ULONG type : types) history.push_back(Entry(type));
  return history;
}

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string, so a caller that must tell missing from empty checks for existence first.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content of an existing file. The parent folder has to exist already, because
// a stream does not create folders.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The expected session numbers count from 1 and leave out the last history entry, which is the
// session being prepared.
struct ChainCase {
  const char* what;
  std::vector<InfHistoryEntry> history;
  std::vector<ULONG> sessions;
};

// The chain starts at the latest full session and ends just before the target. With {0, 1, 0, 1,
// 1} the latest full session is 3 and the target is 5, so 3 and 4 are carried. A target that is
// full itself needs nothing before it, so its list is empty.
TEST(BackupTargetFilesTest, AnIncrementalTargetCarriesItsChainBeforeIt) {
  const ChainCase cases[] = {
      {"no history", {}, {}},
      {"a full session alone", History({0}), {}},
      {"a full last session after others", History({0, 1, 0}), {}},
      {"second session, incremental", History({0, 1}), {1}},
      {"third session of a chain", History({0, 1, 1}), {1, 2}},
      {"a later full session starts the chain", History({0, 1, 0, 1, 1}), {3, 4}},
      {"no full session at all: from the first", History({1, 1, 1}), {1, 2}},
  };
  for (const ChainCase& c : cases) {
    EXPECT_EQ(EarlierChainSessions(c.history), c.sessions) << c.what;
  }
}

// Only the part after the last dot is replaced, so "a.b.inf" keeps its "a.b"; a name with no dot
// gets the new extension appended.
TEST(BackupTargetFilesTest, CipheredNameReplacesTheExtension) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"LAYOUT_1.inf", u"LAYOUT_1.$cr"},
      {u"LAYOUT_12.inf", u"LAYOUT_12.$cr"},
      {u"a.b.inf", u"a.b.$cr"},
      {u"NOEXT", u"NOEXT.$cr"},
  };
  for (const auto& [name, ciphered] : cases) EXPECT_EQ(CipheredInfName(name), ciphered);
}

// The rows mark the limits of an 8.3 name: "LAYOUT_1" has exactly eight characters and passes,
// "LAYOUT_10" has nine and fails, and "info" is one too long for an extension. A dot needs text on
// both sides, and a second dot is refused.
TEST(BackupTargetFilesTest, ValidShortNames) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"LAYOUT_1.inf", true},   {u"LAYOUT.kfl", true},    {u"A", true},
      {u"LAYOUT_10.inf", false}, {u"LAYOUT_1.info", false}, {u"a.b.c", false},
      {u".inf", false},          {u"name.", false},         {u"", false},
      {u"with space.txt", false}, {u"x+y.txt", false},      {u"\u00e9t\u00e9.txt", false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(IsValidShortName(name), valid) << plat::Utf16ToUtf8(name);
  }
}

// The two source files differ in text, so a test can copy either under the same target name and
// tell from the content which one was kept. "InfOnTarget" is not made here; the copy function has
// to create it.
class InfOnTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_scratch / "work");
    WriteAll(m_scratch / "LAYOUT_2.inf", "session two\r\n");
    WriteAll(m_scratch / "other.inf", "another text\r\n");
  }
  // The code under test takes UTF-16 Windows paths while the file checks use host paths, so a path
  // crosses over here.
  std::u16string Win(const std::string& host) { return plat::ToWindowsPath(host); }
  std::u16string Work() { return Win(m_scratch / "work"); }
  // Host path of a file in the folder of kept copies, for checking the result behind the back of
  // the code under test.
  std::string Copy(const std::string& name) { return m_scratch / ("work/InfOnTarget/" + name); }

  tmtest::ScratchFolder m_scratch{"inf-on-target"};
};

// One target name is copied to three times. kKeep writes when there is no copy yet and reports
// success without writing when there is one; kReplace overwrites. The result code is BO_OK in all
// three steps, so only the content shows what happened.
TEST_F(InfOnTargetTest, PlainCopyIsKeptByLaterDiscsAndReplacedByTheFirst) {
  ASSERT_EQ(CopyLayoutFileToInfOnTarget(Work(), Win(m_scratch / "LAYOUT_2.inf"), u"LAYOUT_2.inf", false, u"",
                                        InfCopyMode::kKeep),
            BO_OK);
  EXPECT_EQ(ReadAll(Copy("LAYOUT_2.inf")), "session two\r\n");
  // A later disc of the same session leaves the copy alone.
  ASSERT_EQ(CopyLayoutFileToInfOnTarget(Work(), Win(m_scratch / "other.inf"), u"LAYOUT_2.inf", false, u"",
                                        InfCopyMode::kKeep),
            BO_OK);
  EXPECT_EQ(ReadAll(Copy("LAYOUT_2.inf")), "session two\r\n");
  // The first disc of a session prepared again brings the copy up to date.
  ASSERT_EQ(CopyLayoutFileToInfOnTarget(Work(), Win(m_scratch / "other.inf"), u"LAYOUT_2.inf", false, u"",
                                        InfCopyMode::kReplace),
            BO_OK);
  EXPECT_EQ(ReadAll(Copy("LAYOUT_2.inf")), "another text\r\n");
  // The lookup returns the bare file name, not a path, and a plain copy comes back under its own
  // extension.
  EXPECT_EQ(FindInfOnTargetCopy(Work(), 2), std::optional<std::u16string>(u"LAYOUT_2.inf"));
}

// Going from plain to enciphered and back shows that a session has one form at a time: writing
// either one removes the other. If both stayed, the lookup would have to choose between a current
// and an outdated copy.
TEST_F(InfOnTargetTest, EncipheredCopyIsRc4UnderThePasswordAndReplacesThePlainForm) {
  ASSERT_EQ(CopyLayoutFileToInfOnTarget(Work(), Win(m_scratch / "LAYOUT_2.inf"), u"LAYOUT_2.inf", false, u"",
                                        InfCopyMode::kKeep),
            BO_OK);
  // The name handed in is still the plain one; the encipher flag alone makes the copy land under
  // "LAYOUT_2.$cr".
  ASSERT_EQ(CopyLayoutFileToInfOnTarget(Work(), Win(m_scratch / "LAYOUT_2.inf"), u"LAYOUT_2.inf", true, u"secret",
                                        InfCopyMode::kReplace),
            BO_OK);
  EXPECT_FALSE(fs::exists(Copy("LAYOUT_2.inf")));
  // This has to stop the test on failure: a missing file reads as an empty string, in which the
  // search for plain text below would find nothing and pass.
  ASSERT_TRUE(fs::exists(Copy("LAYOUT_2.$cr")));
  EXPECT_EQ(FindInfOnTargetCopy(Work(), 2), std::optional<std::u16string>(u"LAYOUT_2.$cr"));
  const std::string enciphered = ReadAll(Copy("LAYOUT_2.$cr"));
  EXPECT_EQ(enciphered.find("session two"), std::string::npos) << "no plain text in the copy";
  // The system's reader deciphers it with the password, and only with it.
  CCryptographor reader;
  // The deciphered text goes outside "InfOnTarget", so it cannot be taken for a copy of the
  // session.
  const std::u16string plain = Win(m_scratch / "deciphered.inf");
  ASSERT_TRUE(reader.DecryptFile(u"secret", Win(Copy("LAYOUT_2.$cr")), plain));
  EXPECT_EQ(ReadAll(m_scratch / "deciphered.inf"), "session two\r\n");
  // A wrong password has to show in the return value, since a caller could not otherwise tell
  // garbage from a layout file.
  EXPECT_FALSE(reader.DecryptFile(u"wrong", Win(Copy("LAYOUT_2.$cr")), Win(m_scratch / "wrong.inf")));
  // And the plain form, made again, replaces the enciphered one.
  ASSERT_EQ(CopyLayoutFileToInfOnTarget(Work(), Win(m_scratch / "LAYOUT_2.inf"), u"LAYOUT_2.inf", false, u"",
                                        InfCopyMode::kReplace),
            BO_OK);
  EXPECT_FALSE(fs::exists(Copy("LAYOUT_2.$cr")));
  EXPECT_EQ(FindInfOnTargetCopy(Work(), 2), std::optional<std::u16string>(u"LAYOUT_2.inf"));
}

// All refusals share the code BO_E_BUSY, so a caller learns that no copy was made but not why. The
// rows run in one folder, and the checks after the loop cover what any of them might have left.
TEST_F(InfOnTargetTest, RefusedCopiesLeaveNothing) {
  struct Case {
    const char* what;
    std::u16string source;
    std::u16string name;
    bool encipher;
    std::u16string password;
  };
  const Case cases[] = {
      {"missing source", Win(m_scratch / "missing.inf"), u"LAYOUT_2.inf", false, u""},
      {"enciphered without password", Win(m_scratch / "LAYOUT_2.inf"), u"LAYOUT_2.inf", true, u""},
      {"a name that climbs out", Win(m_scratch / "LAYOUT_2.inf"), u"..", false, u""},
      {"a name with a separator", Win(m_scratch / "LAYOUT_2.inf"), u"a\\LAYOUT_2.inf", false, u""},
      {"no name", Win(m_scratch / "LAYOUT_2.inf"), u"", false, u""},
  };
  for (const Case& c : cases) {
    // kReplace is used so that no row can succeed merely because a copy is already there.
    EXPECT_EQ(CopyLayoutFileToInfOnTarget(Work(), c.source, c.name, c.encipher, c.password, InfCopyMode::kReplace),
              BO_E_BUSY)
        << c.what;
  }
  // Four of the five rows involve session 2's file as source or name, so a partial copy under
  // either of its forms would turn up here.
  EXPECT_FALSE(FindInfOnTargetCopy(Work(), 2).has_value());
  // This catches leftovers under other names as well. The folder itself has to exist, because
  // is_empty throws for a path that does not.
  EXPECT_TRUE(fs::is_empty(m_scratch / "work/InfOnTarget"));
}

// The two decoys each match in part: "LAYOUT_3.bak" has the right stem but a foreign extension,
// and "LAYOUT_30.inf" begins with the same characters but belongs to session 30.
TEST_F(InfOnTargetTest, LookupFindsOnlyTheSessionsOwnForms) {
  fs::create_directories(m_scratch / "work/InfOnTarget");
  WriteAll(Copy("LAYOUT_3.bak"), "not a copy");
  WriteAll(Copy("LAYOUT_30.inf"), "session thirty");
  EXPECT_FALSE(FindInfOnTargetCopy(Work(), 3).has_value());
  // Letter case must not matter, as with Windows file names, even where the host's file system
  // tells cases apart. Only the presence of a result is checked, not its spelling.
  WriteAll(Copy("layout_3.INF"), "session three");
  EXPECT_TRUE(FindInfOnTargetCopy(Work(), 3).has_value());
  // Of two forms the one written last is the session's.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The pause above keeps the write times of the two files apart; with equal times the newer one
  // could not be determined.
  WriteAll(Copy("LAYOUT_3.$cr"), "enciphered three");
  EXPECT_EQ(FindInfOnTargetCopy(Work(), 3), std::optional<std::u16string>(u"LAYOUT_3.$cr"));
}

}  // namespace

// --- the project files of prepared sessions ---

namespace {

using tmtest::Backup;

// Walks the layout tree and keeps what lies below "$BEXIL$/", cutting off that prefix of eight
// characters. The folder's own entry is skipped, so a missing folder and an empty one both give an
// empty set.
std::set<std::string> PrivateFolder(Backup& b) {
  InterfacePtr<IFolderNode> root;
  EXPECT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
  std::set<std::string> names;
  // A function that returns a value cannot use ASSERT, so a failed root lookup is recorded above
  // and the walk is skipped here instead of going through a null pointer.
  if (!root) return names;
  tmtest::ForEachNode(root.Get(), "", [&](const std::string& path, ILayoutNode*, IFolderNode*) {
    if (path.starts_with("$BEXIL$/") && path != "$BEXIL$/") names.insert(path.substr(8));
  });
  return names;
}

// Runs the prepare to its end and returns its result; a caller that also wants the error codes
// reported on the way passes a vector.
HRESULT Prepare(Backup& b, std::vector<ULONG>* errors = nullptr) {
  return tmtest::RunPosted([&](IProgress** p) { return b.main->PrepareForRecording(p); }, errors);
}

// Create and WriteSession each use a Backup of their own, so what one session knows of the
// previous ones comes from the files in the work folder. That is the path a later program run
// would take.
class BackupTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Src() / "sub");
    WriteAll((Src() / "a.txt").string(), "alpha");
    WriteAll((Src() / "sub/b.txt").string(), "beta");
  }
  fs::path Src() { return fs::path(m_folder.Path()) / "src"; }
  // The last folder carries the backup's name, which the rename test depends on: renaming "Docs"
  // has to move this folder.
  fs::path WorkHost() { return fs::path(m_folder.Path()) / "work" / "Docs"; }
  std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }
  std::u16string Master() { return Win(WorkHost() / "LAYOUT.kfl"); }
  std::string Kfl() { return ReadAll((WorkHost() / "LAYOUT.kfl").string()); }

  // Saves a backup with no session yet, so the first WriteSession after it writes session 1. An
  // ASSERT that fails in here leaves only this function; the calling test goes on.
  void Create() {
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Win(WorkHost()).c_str(), u"Docs", kBackupTypeIncremental), BO_OK);
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, Win(Src()).c_str(), u"", 0, nullptr), BO_OK);
    ASSERT_EQ(tmtest::Save(b), BO_OK);
  }
  // The next session prepared and finished; the private folder's files of its disc.
  std::set<std::string> WriteSession() {
    Backup b;
    EXPECT_EQ(tmtest::Load(b, Master()), BO_OK);
    EXPECT_EQ(Prepare(b), BO_OK);
    std::set<std::string> files = PrivateFolder(b);
    // The finish makes the session count. A Backup released without it puts the master file back,
    // and the next load would prepare the same session number again.
    EXPECT_EQ(b.main->RecordFinish(), BO_OK);
    return files;
  }

  tmtest::ScratchFolder m_folder{"backuptarget"};
};

// The expected sets hold the master file, the disc's own layout file and the kept copies of the
// earlier chain. Session 3 therefore carries LAYOUT_1 and LAYOUT_2 from "InfOnTarget" besides its
// own LAYOUT_3.
TEST_F(BackupTargetTest, EachDiscCarriesTheLayoutFilesOfItsChain) {
  Create();
  EXPECT_EQ(WriteSession(), (std::set<std::string>{"LAYOUT.kfl", "LAYOUT_1.inf"}));
  EXPECT_TRUE(fs::exists(WorkHost() / "InfOnTarget/LAYOUT_1.inf"));
  WriteAll((Src() / "sub/new.txt").string(), "new");
  EXPECT_EQ(WriteSession(), (std::set<std::string>{"LAYOUT.kfl", "LAYOUT_1.inf", "LAYOUT_2.inf"}));
  WriteAll((Src() / "third.txt").string(), "third");
  EXPECT_EQ(WriteSession(), (std::set<std::string>{"LAYOUT.kfl", "LAYOUT_1.inf", "LAYOUT_2.inf", "LAYOUT_3.inf"}));
  // A session whose copy is missing is left off; the others still go.
  fs::remove(WorkHost() / "InfOnTarget/LAYOUT_2.inf");
  WriteAll((Src() / "fourth.txt").string(), "fourth");
  // The chain asks for 1, 2 and 3; 2 is gone, so 1 and 3 go along with the new 4, and the prepare
  // still reports success.
  EXPECT_EQ(WriteSession(), (std::set<std::string>{"LAYOUT.kfl", "LAYOUT_1.inf", "LAYOUT_3.inf", "LAYOUT_4.inf"}));
}

// The prepare writes the new session into the master file before anything is recorded, so an
// abandoned session must be undone or the next load would count a disc that does not exist.
TEST_F(BackupTargetTest, LeavingAPreparedSessionPutsTheMasterFileBack) {
  Create();
  WriteSession();
  const std::string before = Kfl();
  WriteAll((Src() / "sub/new.txt").string(), "new");
  {
    // The inner scope matters: releasing this object at the closing brace is what triggers the
    // restore.
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
    ASSERT_EQ(Prepare(b), BO_OK);
    EXPECT_NE(Kfl(), before) << "the prepare records the session";
    // Released before its finish: the session was not written.
  }
  EXPECT_EQ(Kfl(), before);
  // The session is prepared again, over changed sources: its copy in "InfOnTarget" follows.
  const std::string firstCopy = ReadAll((WorkHost() / "InfOnTarget/LAYOUT_2.inf").string());
  WriteAll((Src() / "sub/later.txt").string(), "later");
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  // The number is 2 again because the restored master file knows only session 1.
  ASSERT_EQ(b.backup->GetSessionNumber(), 2u);
  ASSERT_EQ(Prepare(b), BO_OK);
  const std::string secondCopy = ReadAll((WorkHost() / "InfOnTarget/LAYOUT_2.inf").string());
  EXPECT_NE(secondCopy, firstCopy);
  // The copy left by the abandoned prepare has to be replaced, not kept, or later discs would
  // carry a layout file that does not match the session. It is compared byte for byte with the one
  // in the work folder.
  EXPECT_EQ(secondCopy, ReadAll((WorkHost() / "LAYOUT_2.inf").string()));
  EXPECT_EQ(b.main->RecordFinish(), BO_OK);
}

// A failed prepare must leave the master file as it was after session 1, with the error both
// returned and reported once.
TEST_F(BackupTargetTest, FailedWriteOfTheProjectFilesFailsThePrepare) {
  Create();
  WriteSession();
  const std::string before = Kfl();
  WriteAll((Src() / "sub/new.txt").string(), "new");
  // The session's layout file cannot be written: a folder holds its name.
  fs::create_directories(WorkHost() / "LAYOUT_2.inf");
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  std::vector<ULONG> errors;
  EXPECT_EQ(Prepare(b, &errors), BO_E_WRITEFAILED);
  EXPECT_EQ(errors, std::vector<ULONG>{BO_E_WRITEFAILED});
  EXPECT_EQ(Kfl(), before);
  // A second error step finds nothing more to restore.
  EXPECT_EQ(b.object->OnOperationError(BO_E_WRITEFAILED), BO_OK);
  EXPECT_EQ(Kfl(), before);
}

// A disc whose own layout file is missing from the list (no such disc index, or a writer that
// kept none) gets none of the backup's files: 4, its tree and the kept copies untouched.
TEST_F(BackupTargetTest, MissingPerDiscLayoutFileAddsNothing) {
  Create();
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  ASSERT_EQ(b.main->SetBool(ATTR_DATA_IS_COMPRESSED, true), BO_OK);
  b.object->UpdateFeatures(kFeatureCompress, false);
  ASSERT_TRUE(b.object->FeatureFlags() & kFeatureCompress);
  // The session is built directly, without a prepare, so no layout file has been written and the
  // list stays empty. Even index 0, normally the first disc, is then out of range.
  ASSERT_EQ(b.object->BuildSession(), BO_OK);
  const std::set<std::string> before = PrivateFolder(b);
  for (ULONG discIndex : {0u, 1u, 7u}) {
    EXPECT_EQ(b.object->AddBackupFilesToLayout(b.fileSystem.Get(), discIndex, nullptr), BO_E_INVALIDARG) << discIndex;
    EXPECT_EQ(PrivateFolder(b), before) << discIndex;
    InterfacePtr<IFolderNode> root;
    ASSERT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
    InterfacePtr<ILayoutNode> privateFolder;
    // PrivateFolder gives the same empty set for an empty folder as for none, so the folder is
    // looked up by name to show that it was not created either.
    EXPECT_NE(root->FindChild(ATTR_LONG_NAME, u"$BEXIL$", privateFolder.Put()), BO_OK) << discIndex;
  }
  // A writer's run whose writer kept no layout file for the disc.
  ASSERT_TRUE(b.object->LayoutFilePaths().empty());
  // A fresh context holds no layout file for disc 0; handing it over asks for the writer's file
  // instead of the object's own list.
  SpecialFileContext run;
  EXPECT_EQ(b.object->AddBackupFilesToLayout(b.fileSystem.Get(), 0, &run), BO_E_INVALIDARG);
  EXPECT_EQ(PrivateFolder(b), before);
  EXPECT_FALSE(fs::exists(WorkHost() / "InfOnTarget" / "LAYOUT_1.inf"));
}

// A rename touches the work folder, the password entry, the master file's content and the name in
// memory. They have to change together, or on a failure stay together.
TEST_F(BackupTargetTest, RenameMovesTheWorkFolderThePasswordAndTheName) {
  Create();
  ASSERT_TRUE(CBackupPasswordStore::Instance().Set(u"Docs", u"pass word", true));
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  ASSERT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u"Papers"), BO_OK);
  const fs::path papers = fs::path(m_folder.Path()) / "work" / "Papers";
  EXPECT_TRUE(fs::exists(papers / "LAYOUT.kfl"));
  EXPECT_FALSE(fs::exists(WorkHost()));
  EXPECT_EQ(b.object->GetWorkFolder(), Win(papers));
  EXPECT_EQ(CBackupPasswordStore::Instance().Find(u"Papers"), u"pass word");
  EXPECT_EQ(CBackupPasswordStore::Instance().Find(u"Docs"), u"");
  // The master file is read back from disk, since the name in memory alone would not show that the
  // file was rewritten.
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(Win(papers / "LAYOUT.kfl")));
  ASSERT_NE(reader.BackupInfo(), nullptr);
  EXPECT_EQ(reader.BackupInfo()->cProjectName, u"Papers");

  // The result is part of the row because a taken name gives BO_E_BUSY while a malformed one gives
  // BO_E_INVALIDARG.
  struct Case {
    const char* what;
    const char16_t* name;
    HRESULT result;
  };
  fs::create_directories(fs::path(m_folder.Path()) / "work" / "Taken");
  const Case cases[] = {
      {"an existing folder, even an empty one", u"Taken", BO_E_BUSY},
      {"a name that climbs out", u"..", BO_E_INVALIDARG},
      {"a path", u"a\\b", BO_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, c.name), c.result) << c.what;
    EXPECT_EQ(b.Name(), u"Papers") << c.what;
    EXPECT_TRUE(fs::exists(papers / "LAYOUT.kfl")) << c.what;
  }
  // A master file whose name cannot be rewritten: the rename is taken back whole.
  fs::rename(papers / "LAYOUT.kfl", papers / "kept.kfl");
  // A folder under the master file's name makes the rewrite fail after the move. The real file,
  // set aside as "kept.kfl", travels with the work folder and shows below that it came back.
  fs::create_directories(papers / "LAYOUT.kfl");
  EXPECT_EQ(b.main->SetString(ATTR_BACKUP_NAME, u"Letters"), BO_E_BUSY);
  EXPECT_EQ(b.Name(), u"Papers");
  EXPECT_TRUE(fs::exists(papers / "kept.kfl"));
  EXPECT_FALSE(fs::exists(fs::path(m_folder.Path()) / "work" / "Letters"));
  EXPECT_EQ(CBackupPasswordStore::Instance().Find(u"Papers"), u"pass word");
  EXPECT_EQ(CBackupPasswordStore::Instance().Find(u"Letters"), u"");
  // The password store is shared by the whole process, so the entry is removed before other tests
  // run.
  CBackupPasswordStore::Instance().Remove(u"Papers");
}

}  // namespace

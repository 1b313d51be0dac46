// The backup's history and session fields: a saved backup reloads as the session it was, a
// written last session makes the next one current, refused master files leave the object as
// it was, the session type is decided before it is recorded, an enciphered backup keeps its
// encipherment without a stored password, the disc count, and the copy of "LAYOUT.kfl" that
// a prepare makes, put back once when the session is not written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "BackupLayoutFixtures.h"
#include "backup/BackupPasswordStore.h"
#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/ProjectFileBuilder.h"
#include "support/ScratchFolder.h"

namespace {

using tmtest::Backup;

// A project file's text (UTF-16LE after its byte-order mark) and its replacement.
std::u16string ReadText(const std::string& hostPath) {
  const std::vector<uint8_t> bytes = tmtest::ReadBytes(hostPath);
  std::u16string text;
  // Starts at 2 to skip the byte-order mark and joins two bytes low byte first, so FF FE 41 00
  // gives "A". The bound i + 1 < size drops an odd last byte, and a file with just the mark gives
  // an empty text.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

// The mark is written even for an empty text, so the "empty" case further down makes a file of two
// bytes, not of zero. A failed ASSERT_TRUE leaves this helper alone; the calling test goes on with
// the failure recorded.
void WriteText(const std::string& hostPath, const std::u16string& text) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    bytes.push_back(uint8_t(c & 0xFF));
    bytes.push_back(uint8_t(c >> 8));
  }
  ASSERT_TRUE(tmtest::WriteBytes(hostPath, bytes));
}

// Changes the first occurrence alone. A pattern that is absent fails the test here, so a case
// cannot run on an unedited master file and seem to pass.
void Replace(const std::string& hostPath, const std::u16string& from, const std::u16string& to) {
  std::u16string text = ReadText(hostPath);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::u16string::npos) << std::string(from.begin(), from.end());
  text.replace(at, from.size(), to);
  WriteText(hostPath, text);
}

class BackupHistoryTest : public ::testing::Test {
 protected:
  // The password store is reached through one shared instance that outlives a test, so an entry
  // under "Photos" is removed on both sides of each test. The scratch folder needs no such care,
  // as it belongs to the fixture object, which gtest makes anew per test.
  void SetUp() override { CBackupPasswordStore::Instance().Remove(u"Photos"); }
  void TearDown() override { CBackupPasswordStore::Instance().Remove(u"Photos"); }

  // Two forms of the same place: Path gives the Windows form the layout's calls take, Master the
  // host form that std::filesystem and the byte helpers take. They are not interchangeable.
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(m_folder / name); }
  std::string Master(const std::string& name) { return m_folder / (name + "/LAYOUT.kfl"); }

  // A backup of one source folder with an exclusion, initialised and saved.
  void MakeSaved(Backup& b, const std::string& name, ULONG type) {
    // The ASSERTs below end this helper and not the test that called it. The name is widened
    // character by character, which holds for the ASCII names used here.
    const std::u16string work = Path(name);
    const std::u16string name16(name.begin(), name.end());
    ASSERT_EQ(b.backup->Initialize(work.c_str(), name16.c_str(), type), BO_OK);
    const char16_t* exclusions[] = {u"Z:\\src\\cache"};
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\src", u"sources", 1, exclusions), BO_OK);
    ASSERT_EQ(tmtest::Save(b), BO_OK);
  }

  // The master file's history as the reader reads it.
  std::vector<InfHistoryEntry> FileHistory(const std::string& name) {
    // A new reader per call, so what is compared is the file on disk and not the list a layout
    // object holds in memory. The read's result is not looked at: no backup record comes out as an
    // empty history, which the callers' size checks catch.
    CInfReader reader;
    reader.ReadLayoutKfl(Path(name), 0, 8);
    return reader.BackupInfo() ? reader.BackupInfo()->history : std::vector<InfHistoryEntry>{};
  }

  tmtest::ScratchFolder m_folder{"backuphistory"};
};

// The session type asked for and the one recorded are kept apart: the backup is made as
// incremental, its history entry says full, and the reloaded object still answers incremental for
// AttrBackupType.
TEST_F(BackupHistoryTest, SavedBackupReloadsAsTheSameUnwrittenSession) {
  Backup saved;
  MakeSaved(saved, "Photos", kBackupTypeIncremental);
  EXPECT_TRUE(std::filesystem::exists(m_folder / "Photos/LAYOUT_1.inf"));
  EXPECT_FALSE(std::filesystem::exists(m_folder / "Photos/LAYOUT.kfl.bak")) << "nothing to copy at the first save";
  const std::vector<InfHistoryEntry> history = FileHistory("Photos");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].cInfPath, u"LAYOUT_1.inf");
  EXPECT_EQ(history[0].cBaseVolumelabel, u"NotYetBurned");
  EXPECT_EQ(history[0].nBackupType, kBackupTypeFull) << "the first session is full";
  EXPECT_EQ(history[0].discCount, 1u);

  Backup loaded;
  ASSERT_EQ(tmtest::Load(loaded, Path("Photos/LAYOUT.kfl")), BO_OK);
  EXPECT_EQ(loaded.backup->GetSessionNumber(), 1u);
  EXPECT_EQ(loaded.object->GetCurrentVolumeLabel(), u"NotYetBurned");
  EXPECT_EQ(loaded.object->GetCurrentInfName(), u"LAYOUT_1.inf");
  EXPECT_EQ(loaded.object->GetWorkFolder(), Path("Photos"));
  EXPECT_EQ(loaded.Name(), u"Photos");
  // The id has to come back from the file: the loading object is a new one and is given nothing
  // but the path.
  EXPECT_EQ(loaded.object->GetProjectId(), saved.object->GetProjectId());
  EXPECT_EQ(loaded.main->GetLong(AttrBackupType), kBackupTypeIncremental);
  const std::vector<FirstLevelDirEntry> first = loaded.object->GetFirstLevelDirList();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].cDiskPath, u"Z:\\src");
  EXPECT_EQ(first[0].exclusions, std::vector<std::u16string>{u"Z:\\src\\cache"});

  // Saving the same session again replaces its one entry.
  ASSERT_EQ(tmtest::Save(loaded), BO_OK);
  // Both views must agree on one entry, the file and the object's list. A save that appended would
  // give two here and so turn one unwritten session into two.
  EXPECT_EQ(FileHistory("Photos").size(), 1u);
  EXPECT_EQ(loaded.object->GetHistoryList().size(), 1u);
}

// With one history entry the label decides the session: "DISC_01" counts as written and gives
// session 2 with LAYOUT_2.inf, while an empty label or "NotYetBurned" in either case of letters
// keeps session 1.
TEST_F(BackupHistoryTest, MasterFilesByTheirLastSessionAndVersion) {
  struct Case {
    const char* what;
    std::u16string from, to;  // the change to the saved master file
    HRESULT expected;
    ULONG session;  // of the loaded backup
  };
  // Backup Version has to match the one entry in the file: 1 loads, while 0, 2 and ffffffff are
  // refused. The layout file's name has to carry its entry's number, so LAYOUT_7.inf in the first
  // entry is refused, but the lower-case layout_1.$cr is taken.
  const Case cases[] = {
      {"as saved", u"", u"", BO_OK, 1},
      {"last session written", u"V\"NotYetBurned\"", u"V\"DISC_01\"", BO_OK, 2},
      {"not yet written in capitals", u"V\"NotYetBurned\"", u"V\"NOTYETBURNED\"", BO_OK, 1},
      {"empty label", u"V\"NotYetBurned\"", u"V\"\"", BO_OK, 1},
      {"Backup Version 0", u"Backup Version=1", u"Backup Version=0", BO_E_INVALIDARG, 0},
      {"Backup Version beyond the history", u"Backup Version=1", u"Backup Version=ffffffff", BO_E_INVALIDARG, 0},
      {"Backup Version 2 with one session", u"Backup Version=1", u"Backup Version=2", BO_E_INVALIDARG, 0},
      {"a name that leaves the folder", u"Project Name=Photos", u"Project Name=..", BO_E_INVALIDARG, 0},
      {"a name with a separator", u"Project Name=Photos", u"Project Name=a\\b", BO_E_INVALIDARG, 0},
      {"a history entry of another session", u"\"LAYOUT_1.inf\"", u"\"LAYOUT_7.inf\"", BO_E_INVALIDARG, 0},
      {"an enciphered layout file", u"\"LAYOUT_1.inf\"", u"\"layout_1.$cr\"", BO_OK, 1},
      {"no backup record", u"[BackUpInfo]", u"[Other]", BO_E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    // Clears what the case before left, since its edited master and layout files would otherwise
    // lie in the folder the next backup is initialised in.
    std::filesystem::remove_all(m_folder / "Photos");
    {
      // The inner block releases the saving object before the file is edited, so the load that
      // follows depends on the file alone.
      Backup saved;
      MakeSaved(saved, "Photos", kBackupTypeIncremental);
    }
    if (!c.from.empty()) Replace(Master("Photos"), c.from, c.to);
    // The loading object holds another backup; a refused file leaves it as it was.
    Backup b;
    const std::u16string other = Path("Other");
    ASSERT_EQ(b.backup->Initialize(other.c_str(), u"Other", 0), BO_OK);
    std::vector<ULONG> errors;
    EXPECT_EQ(tmtest::Load(b, Path("Photos/LAYOUT.kfl"), &errors), c.expected) << c.what;
    if (c.expected != BO_OK) {
      // A refused load reports one error on its progress object, with the same code as the
      // operation's result. A second report or another code fails here.
      EXPECT_EQ(errors, std::vector<ULONG>{ULONG(c.expected)}) << c.what;
      EXPECT_EQ(b.Name(), u"Other") << c.what;
      EXPECT_EQ(b.object->GetWorkFolder(), other) << c.what;
      // The 1 is what Initialize gave "Other". The 0 in the table's refused rows is not read,
      // because this branch continues before c.session is used.
      EXPECT_EQ(b.backup->GetSessionNumber(), 1u) << c.what;
      continue;
    }
    EXPECT_EQ(b.backup->GetSessionNumber(), c.session) << c.what;
    // The name follows from the session number and not from the text in the file: the layout_1.$cr
    // case must also answer LAYOUT_1.inf here.
    EXPECT_EQ(b.object->GetCurrentInfName(), SessionInfName(c.session)) << c.what;
    EXPECT_EQ(b.object->GetCurrentVolumeLabel(), u"NotYetBurned") << c.what;
    EXPECT_EQ(b.Name(), u"Photos") << c.what;
    // A load stores the name: the other backup's folder is not moved.
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "Other")) << c.what;
  }
  Backup b;
  // A missing master file gives the same code as a damaged one, so a caller cannot tell the two
  // apart by the result.
  EXPECT_EQ(tmtest::Load(b, Path("none/LAYOUT.kfl")), BO_E_INVALIDARG);
}

// Session 1 is saved and marked as written, then session 2 is loaded and saved. The type in the
// second entry must be the decided one: incremental stays incremental from disc to disc, but
// becomes full when the target moves to a hard disk.
TEST_F(BackupHistoryTest, SessionTypeIsDecidedBeforeItIsRecorded) {
  struct Case {
    const char* what;
    ULONG requested;
    bool toHardDrive;  // of session 2; session 1 went to discs
    ULONG recorded;
  };
  const Case cases[] = {
      {"incremental after a disc session", kBackupTypeIncremental, false, kBackupTypeIncremental},
      {"full asked for", kBackupTypeFull, false, kBackupTypeFull},
      {"target changed to a hard disk", kBackupTypeIncremental, true, kBackupTypeFull},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(m_folder / "Photos");
    {
      Backup first;
      MakeSaved(first, "Photos", c.requested);
    }
    // Putting a disc label in place of "NotYetBurned" stands for a finished recording. Without it
    // the load would stay at session 1 and the save would replace that entry where a second one is
    // wanted.
    Replace(Master("Photos"), u"V\"NotYetBurned\"", u"V\"DISC_01\"");
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Path("Photos/LAYOUT.kfl")), BO_OK) << c.what;
    ASSERT_EQ(b.backup->GetSessionNumber(), 2u) << c.what;
    if (c.toHardDrive) {
      // Flag and path are set after the load and before the save, because the save is what writes
      // them into the second history entry, checked below as bHardDrive and cHardDrivePath.
      ASSERT_EQ(b.main->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, true), BO_OK);
      ASSERT_EQ(b.main->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, Path("target").c_str()), BO_OK);
    }
    ASSERT_EQ(tmtest::Save(b), BO_OK) << c.what;
    // The object's own answer and the entry read back from disk are held against the same value,
    // so a type decided after the record was made would show as a difference.
    EXPECT_EQ(b.object->SessionType(), c.recorded) << c.what;
    const std::vector<InfHistoryEntry> history = FileHistory("Photos");
    ASSERT_EQ(history.size(), 2u) << c.what;
    // The save of session 2 adds an entry and must leave the first one's label alone; a label
    // reset here would make session 1 count as unwritten at the next load.
    EXPECT_EQ(history[0].cBaseVolumelabel, u"DISC_01") << c.what;
    EXPECT_EQ(history[1].cInfPath, u"LAYOUT_2.inf") << c.what;
    EXPECT_EQ(history[1].nBackupType, c.recorded) << c.what;
    EXPECT_EQ(history[1].bHardDrive != 0, c.toHardDrive) << c.what;
    if (c.toHardDrive) {
      EXPECT_EQ(history[1].cHardDrivePath, Path("target")) << c.what;
    }
    // The asked-for type stays what the client set.
    EXPECT_EQ(b.main->GetLong(AttrBackupType), c.requested) << c.what;
  }
}

TEST_F(BackupHistoryTest, EncipheredBackupWithoutStoredPasswordStaysEnciphered) {
  {
    Backup saved;
    const std::u16string work = Path("Photos");
    ASSERT_EQ(saved.backup->Initialize(work.c_str(), u"Photos", 0), BO_OK);
    // Encipherment is switched on without a password. Saving such a backup is accepted; it is the
    // later prepare that is refused.
    ASSERT_EQ(saved.main->SetBool(ATTR_DATA_IS_ENCRYPTED, true), BO_OK);
    ASSERT_EQ(saved.main->SetBool(AttrDisguisedNames, true), BO_OK);
    ASSERT_EQ(tmtest::Save(saved), BO_OK);
    EXPECT_EQ(CBackupPasswordStore::Instance().Find(u"Photos"), u"") << "an empty password is not stored";
  }
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Path("Photos/LAYOUT.kfl")), BO_OK);
  EXPECT_TRUE(b.main->GetBool(ATTR_DATA_IS_ENCRYPTED));
  EXPECT_TRUE(b.main->GetBool(AttrDisguisedNames));
  // The "?" tells a missing attribute from an empty one: a password attribute that was not there
  // would read as "?" and fail, while the expected empty string passes.
  EXPECT_EQ(ReadString(b.main.Get(), AttrBackupPassword).value_or(u"?"), u"");
  EXPECT_TRUE(b.object->FeatureFlags() & kFeatureEncrypt);
  // No session goes out in clear: the prepare is refused until a password is set.
  std::vector<ULONG> errors;
  // RunPosted fills errors only after the post itself succeeded, so the code found in it below
  // shows that the refusal came from the running operation, through its progress object, and not
  // from the call.
  EXPECT_EQ(tmtest::RunPosted([&](IProgress** p) { return b.main->PrepareForRecording(p); }, &errors),
            BO_E_INVALIDARG);
  EXPECT_EQ(errors, std::vector<ULONG>{BO_E_INVALIDARG});
  EXPECT_EQ(b.main->RecordFinish(), BO_OK);
  // The finish of a refused prepare records no disc count.
  ASSERT_EQ(FileHistory("Photos").size(), 1u);
  // Still the 1 of the first save: RecordFinish answers BO_OK after the refused prepare but must
  // not write a count for discs that were not made.
  EXPECT_EQ(FileHistory("Photos")[0].discCount, 1u);

  // A password set and saved is stored under the name and found by the next load.
  ASSERT_EQ(b.main->SetString(AttrBackupPassword, u"correct horse"), BO_OK);
  ASSERT_EQ(tmtest::Save(b), BO_OK);
  EXPECT_EQ(CBackupPasswordStore::Instance().Find(u"Photos"), u"correct horse");
  // A new object, so the password cannot be left over from b's memory; the load has to fetch it by
  // the backup's name.
  Backup again;
  ASSERT_EQ(tmtest::Load(again, Path("Photos/LAYOUT.kfl")), BO_OK);
  EXPECT_EQ(ReadString(again.main.Get(), AttrBackupPassword).value_or(u""), u"correct horse");

  // A backup saved without encipherment loads without it, even into an object that had it.
  Backup plain;
  MakeSaved(plain, "Plain", 0);
  ASSERT_EQ(tmtest::Load(again, Path("Plain/LAYOUT.kfl")), BO_OK);
  EXPECT_FALSE(again.main->GetBool(ATTR_DATA_IS_ENCRYPTED));
}

// The master file is deleted first so that a write can be seen: if the file is there again, the
// call wrote it. A count of 1 equals the one from the save and leaves it missing; 3 brings it back
// with its one entry.
TEST_F(BackupHistoryTest, DiscCountIsRewrittenOnlyWhenItChanged) {
  Backup b;
  MakeSaved(b, "Photos", 0);
  std::filesystem::remove(Master("Photos"));
  EXPECT_EQ(b.object->SetSessionDiscCount(1), BO_OK);
  EXPECT_FALSE(std::filesystem::exists(Master("Photos"))) << "an unchanged count writes nothing";
  EXPECT_EQ(b.object->SetSessionDiscCount(3), BO_OK);
  ASSERT_TRUE(std::filesystem::exists(Master("Photos")));
  const std::vector<InfHistoryEntry> history = FileHistory("Photos");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].discCount, 3u);
  // Without a history there is nothing to count into.
  Backup fresh;
  const std::u16string work = Path("Fresh");
  ASSERT_EQ(fresh.backup->Initialize(work.c_str(), u"Fresh", 0), BO_OK);
  // BO_OK here means "nothing to do": Initialize adds no history entry, so the count has nowhere
  // to go, and the missing master file shows that no empty one was made.
  EXPECT_EQ(fresh.object->SetSessionDiscCount(2), BO_OK);
  EXPECT_FALSE(std::filesystem::exists(Master("Fresh")));
}

// Four ways to leave a prepared session. Three of them end without a finish and must bring the
// former master file back from its copy; after a finish the new file has to stay, even when the
// object is released later.
TEST_F(BackupHistoryTest, MasterFileCopyIsPutBackOnceWhenTheSessionIsNotWritten) {
  enum class End { OperationError, Released, Reloaded, Finished };
  struct Case {
    const char* what;
    End end;
    bool restored;
  };
  const Case cases[] = {
      {"a failed operation", End::OperationError, true},
      {"released before its finish", End::Released, true},
      {"loaded again before its finish", End::Reloaded, true},
      {"finished", End::Finished, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(m_folder / "Photos");
    // Held in an optional so that reset can release the layout in the middle of the case, which
    // the Released and Finished endings need.
    std::optional<Backup> b(std::in_place);
    MakeSaved(*b, "Photos", 0);
    const std::vector<uint8_t> before = tmtest::ReadBytes(Master("Photos"));
    // What a prepare does: the copy, then the files of the session.
    ASSERT_EQ(b->backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\more", nullptr, 0, nullptr), BO_OK);
    ASSERT_EQ(b->object->SaveBackupFiles(1), BO_OK) << c.what;
    // SaveBackupFiles(1) leaves the former master as the .bak file; this flag tells the layout
    // that there is a copy to put back. The two calls together stand for the prepare.
    b->object->SetProjectFileCopyMade(true);
    EXPECT_EQ(tmtest::ReadBytes(Master("Photos") + ".bak"), before) << c.what;
    const std::vector<uint8_t> prepared = tmtest::ReadBytes(Master("Photos"));
    // The added folder has to make the two files differ. If they were equal, the comparison after
    // the switch could not tell a restored file from a kept one.
    ASSERT_NE(prepared, before) << c.what;
    switch (c.end) {
      case End::OperationError:
        EXPECT_EQ(b->object->OnOperationError(BO_E_WRITEFAILED), BO_OK);
        break;
      case End::Released:
        b.reset();
        break;
      case End::Reloaded:
        // Loading into the same object drops its prepared session without a finish, so the former
        // master has to be back in place when the load ends.
        ASSERT_EQ(tmtest::Load(*b, Path("Photos/LAYOUT.kfl")), BO_OK) << c.what;
        EXPECT_EQ(b->object->GetHistoryList().size(), 1u) << c.what;
        EXPECT_EQ(b->backup->GetSessionNumber(), 1u) << c.what;
        break;
      case End::Finished:
        // OnBeforeFinish settles that the prepared files stay. The release right after it is the
        // same step that restores in the Released case and must do nothing now.
        EXPECT_EQ(b->object->OnBeforeFinish(nullptr, 0), BO_OK);
        b.reset();
        break;
    }
    EXPECT_EQ(tmtest::ReadBytes(Master("Photos")), c.restored ? before : prepared) << c.what;
    EXPECT_TRUE(std::filesystem::exists(Master("Photos") + ".bak")) << "the copy stays: " << c.what;
    // Released and Finished have no object left at this point; the repeated failure below is for
    // the two endings that still hold one.
    if (!b) continue;
    // Once only: a second failure leaves the file alone.
    WriteText(Master("Photos"), u"changed since");
    const std::vector<uint8_t> changed = tmtest::ReadBytes(Master("Photos"));
    // The .bak file is still there, so it is the layout's own state, used up by the first restore,
    // that must keep this call from copying it over the changed file.
    b->object->OnOperationError(BO_E_WRITEFAILED);
    EXPECT_EQ(tmtest::ReadBytes(Master("Photos")), changed) << c.what;
  }
}

TEST_F(BackupHistoryTest, SaveThatCannotWriteFailsAndKeepsTheFile) {
  Backup b;
  MakeSaved(b, "Photos", 0);
  const std::vector<uint8_t> before = tmtest::ReadBytes(Master("Photos"));
  // The session file's place is taken by a folder: the save fails before the master changes.
  std::filesystem::remove(m_folder / "Photos/LAYOUT_1.inf");
  // Makes LAYOUT_1.inf itself a folder and puts another in it. Being non-empty, it cannot be
  // cleared by a plain delete either, so the write of the session file has to fail.
  std::filesystem::create_directories(m_folder / "Photos/LAYOUT_1.inf/inside");
  // The edit makes sure that a master file written by mistake would differ from the bytes kept in
  // before.
  ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, u"Z:\\more", nullptr, 0, nullptr), BO_OK);
  std::vector<ULONG> errors;
  EXPECT_EQ(tmtest::Save(b, &errors), BO_E_WRITEFAILED);
  // Checked first because the loop below would pass without a single comparison if no error had
  // been reported.
  ASSERT_FALSE(errors.empty());
  for (ULONG code : errors) EXPECT_EQ(code, BO_E_WRITEFAILED);
  EXPECT_EQ(tmtest::ReadBytes(Master("Photos")), before);
}

// Spoils a master file with two sessions in one way per case and loads it into a new object, which
// must stay as it was made: no history and session number 0.
TEST_F(BackupHistoryTest, HostileMasterFilesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string& master)> spoil;
  };
  const Case cases[] = {
      {"empty", [](const std::string& master) { WriteText(master, u""); }},
      {"a FIFO",
       [](const std::string& master) {
         std::filesystem::remove(master);
         // mkfifo fails on a path that exists, hence the remove before it. Opening a FIFO for
         // reading normally waits for a writer, and there is none here, so the load has to refuse
         // it without such a wait or the test would hang.
         ASSERT_EQ(::mkfifo(master.c_str(), 0600), 0);
       }},
      {"a folder",
       [](const std::string& master) {
         std::filesystem::remove(master);
         std::filesystem::create_directories(master);
       }},
      {"cut before its history",
       [](const std::string& master) {
         std::u16string text = ReadText(master);
         WriteText(master, text.substr(0, text.find(u":HISTORY")));
       }},
      {"cut inside the second history line",
       [](const std::string& master) {
         std::u16string text = ReadText(master);
         // The 8 keeps 2="LAYOU, so the text ends inside the quoted name, with no closing quote
         // and no line end.
         WriteText(master, text.substr(0, text.find(u"2=\"LAYOUT_2.inf\"") + 8));
       }},
      {"second history line gone",
       [](const std::string& master) {
         std::u16string text = ReadText(master);
         const size_t line = text.find(u"2=\"LAYOUT_2.inf\"");
         // Joins the text before the line to the text after its line break; the 2 skips \r\n. The
         // file stays well formed but holds one entry where two were saved.
         WriteText(master, text.substr(0, line) + text.substr(text.find(u"\r\n", line) + 2));
       }},
  };
  for (const Case& c : cases) {
    // Two sessions: the first written, the second saved.
    std::filesystem::remove_all(m_folder / "Photos");
    {
      Backup saved;
      MakeSaved(saved, "Photos", kBackupTypeIncremental);
    }
    Replace(Master("Photos"), u"V\"NotYetBurned\"", u"V\"DISC_01\"");
    {
      Backup second;
      ASSERT_EQ(tmtest::Load(second, Path("Photos/LAYOUT.kfl")), BO_OK);
      ASSERT_EQ(tmtest::Save(second), BO_OK);
    }
    // The spoiling steps search for the line of LAYOUT_2.inf, so both entries must be in the file
    // before one of them runs.
    ASSERT_EQ(FileHistory("Photos").size(), 2u);
    c.spoil(Master("Photos"));
    Backup b;
    EXPECT_EQ(tmtest::Load(b, Path("Photos/LAYOUT.kfl")), BO_E_INVALIDARG) << c.what;
    EXPECT_TRUE(b.object->GetHistoryList().empty()) << c.what;
    EXPECT_EQ(b.backup->GetSessionNumber(), 0u) << c.what;
  }
}

}  // namespace

// The backup password store: its file made and read by the tests' own RC4 oracle under the
// generated pass phrase, replace and remove, other pass phrases, refused text, and the
// App Paths folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "CipherFixtures.h"
#include "backup/BackupPasswordStore.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// While this key has a Path value the store's file lies in that folder. The fixture therefore
// deletes the key before and after each test, so that one test's folder does not reach the next.
const std::string kAppPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RoVudovu10.exe";

// Writes each unit low byte first, the layout of the text inside the file: 'A' becomes 41 00.
std::vector<uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

class BackupPasswordStoreTest : public testing::Test {
 protected:
  // The registry key has to go before FilePath is asked, or the path could come from a leftover
  // setting. The pass phrase is kept as UTF-8, the form in which the oracle takes it.
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::LocalMachine, kAppPaths);
    path = plat::ToHostPath(CBackupPasswordStore::FilePath()).value_or("");
    ASSERT_FALSE(path.empty());
    Clear();
    auto phrase = CBackupPasswordStore::PassPhrase();
    ASSERT_TRUE(phrase);
    passPhrase = plat::Utf16ToUtf8(*phrase);
  }
  void TearDown() override {
    Clear();
    plat::reg::DeleteKey(plat::reg::Hive::LocalMachine, kAppPaths);
  }
  // The store marks its file read-only, so the owner's rights are restored before the removal. The
  // error code is ignored because in many tests one or both of the files do not exist.
  void Clear() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + ".unreadable", ec);
  }
  // The plain text of the password file, deciphered by the oracle (RC4 is its own inverse).
  std::u16string PlainText() {
    auto file = fixture::ReadFile(path);
    EXPECT_GE(file.size(), 1024u);
    // The first 1024 bytes are a head and the text follows. Running the body through the oracle
    // again deciphers it and also produces the head anew; the two heads must agree, since the head
    // depends on the pass phrase and not on the text.
    auto again = fixture::Rc4File(passPhrase, std::vector<uint8_t>(file.begin() + 1024, file.end()));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 1024, again.begin())) << "head";
    std::u16string text;
    for (size_t i = 1024; i + 1 < again.size(); i += 2) text.push_back(static_cast<char16_t>(again[i] | (again[i + 1] << 8)));
    return text;
  }
  // Makes a store file without going through the class, so a test can choose both the exact lines
  // and the pass phrase.
  void WriteStore(const std::u16string& text, const std::string& phrase) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixture::WriteFile(path, fixture::Rc4File(phrase, Utf16Le(text)));
  }

  std::string path;
  std::string passPhrase;
};

TEST_F(BackupPasswordStoreTest, PassPhraseIsAPrivateGeneratedSetting) {
  EXPECT_EQ(passPhrase.size(), 32u);
  EXPECT_EQ(passPhrase.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second call must return the same phrase, for a new one each time would make existing files
  // unreadable.
  EXPECT_EQ(plat::Utf16ToUtf8(*CBackupPasswordStore::PassPhrase()), passPhrase);
  auto file = plat::reg::HomeFolder() + "/backup-pass-phrase";
  auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(BackupPasswordStoreTest, FirstSetCreatesTheFile) {
  CBackupPasswordStore store;
  // Looking up a name in a store that has no file finds nothing and must not create one.
  EXPECT_EQ(store.Find(u"Backup1"), u"");
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(store.Set(u"Backup1", u"secret-one", true));
  // A record line holds the quoted name, a number and the quoted password, between an opening and
  // a closing marker line. Set writes the number as 0.
  EXPECT_EQ(PlainText(), u":Passwords\r\n\"Backup1\",0,\"secret-one\"\r\n:/Passwords\r\n");
  DWORD attributes = plat::GetFileAttributes(path);
  EXPECT_TRUE(attributes & plat::FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes & plat::FILE_ATTRIBUTE_HIDDEN);

  // A new object has to read the file, so this shows what was stored and not what the first object
  // remembers.
  CBackupPasswordStore fresh;
  EXPECT_EQ(fresh.Find(u"Backup1"), u"secret-one");
  EXPECT_EQ(fresh.Find(u"backup1"), u"");  // names are compared case-sensitively
}

TEST_F(BackupPasswordStoreTest, ReplaceFlagDecides) {
  CBackupPasswordStore store;
  ASSERT_TRUE(store.Set(u"Backup1", u"first-pass", true));
  // With the flag off an existing password stays, yet the call still returns true, so the result
  // does not tell whether anything was replaced. A name not yet present is added either way, as
  // Backup2 shows.
  ASSERT_TRUE(store.Set(u"Backup1", u"second-pass", false));
  EXPECT_EQ(store.Find(u"Backup1"), u"first-pass");
  ASSERT_TRUE(store.Set(u"Backup1", u"second-pass", true));
  EXPECT_EQ(store.Find(u"Backup1"), u"second-pass");
  ASSERT_TRUE(store.Set(u"Backup2", u"other-pass", false));
  CBackupPasswordStore fresh;
  EXPECT_EQ(fresh.Records(), (std::vector<PasswordRecord>{{u"Backup1", 0, u"second-pass"}, {u"Backup2", 0, u"other-pass"}}));
}

// Both records named A go although their numbers differ, and B keeps its 3. Removing an unknown
// name succeeds and leaves the file's bytes alone, while an empty name is refused.
TEST_F(BackupPasswordStoreTest, RemoveTakesEveryRecordOfTheName) {
  WriteStore(u":Passwords\r\n\"A\",0,\"pa\"\r\n\"B\",3,\"pb\"\r\n\"A\",1,\"pa2\"\r\n:/Passwords\r\n", passPhrase);
  CBackupPasswordStore store;
  auto before = fixture::ReadFile(path);
  ASSERT_TRUE(store.Remove(u"Unknown"));
  EXPECT_EQ(fixture::ReadFile(path), before);
  ASSERT_TRUE(store.Remove(u"A"));
  EXPECT_EQ(PlainText(), u":Passwords\r\n\"B\",3,\"pb\"\r\n:/Passwords\r\n");
  EXPECT_FALSE(store.Remove(u""));
}

TEST_F(BackupPasswordStoreTest, RemovalTheFileDidNotTakeIsRefusedAndUndone) {
  CBackupPasswordStore store;
  ASSERT_TRUE(store.Set(u"A", u"pa", true));
  // A folder in the file's place: the rewrite fails, and the record stays where it was.
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove(path);
  // The inner folder keeps the one at the file's path from being empty, so it cannot simply be
  // removed or replaced by a file.
  std::filesystem::create_directories(path + "/occupied");
  EXPECT_FALSE(store.Remove(u"A"));
  EXPECT_EQ(store.Find(u"A"), u"pa");
  std::filesystem::remove_all(path);
  // Works now that the path is free, because the failed attempt put the record back in memory. The
  // new store in the next line confirms that the file was written too.
  EXPECT_TRUE(store.Remove(u"A"));
  EXPECT_EQ(CBackupPasswordStore().Find(u"A"), u"");
}

// Commas inside the quotes belong to the name or password. The blank line and the one that is not
// a record are skipped without spoiling the record before them.
TEST_F(BackupPasswordStoreTest, RecordsReadBackAsStored) {
  WriteStore(u":Passwords\r\n\"Disc, the first\",7,\"p,w\"\r\n\r\nnot a record\r\n:/Passwords\r\n", passPhrase);
  CBackupPasswordStore store;
  EXPECT_EQ(store.Records(), (std::vector<PasswordRecord>{{u"Disc, the first", 7, u"p,w"}}));
  ASSERT_TRUE(store.Save());
  CBackupPasswordStore fresh;
  EXPECT_EQ(fresh.Records(), (std::vector<PasswordRecord>{{u"Disc, the first", 7, u"p,w"}}));
}

TEST_F(BackupPasswordStoreTest, AStoreOfAnotherPassPhraseReadsAsEmpty) {
  WriteStore(u":Passwords\r\n\"Old\",0,\"old-pass\"\r\n:/Passwords\r\n", "0123456789abcdef0123456789abcdef");
  auto original = fixture::ReadFile(path);
  CBackupPasswordStore store;
  // Load returns true even for a file it could not decipher, so its result does not tell that case
  // from an empty store.
  EXPECT_TRUE(store.Load());
  EXPECT_EQ(store.Find(u"Old"), u"");
  ASSERT_TRUE(store.Set(u"New", u"new-pass", true));
  EXPECT_EQ(PlainText(), u":Passwords\r\n\"New\",0,\"new-pass\"\r\n:/Passwords\r\n");
  // The file that did not decipher is kept beside the new one.
  EXPECT_EQ(fixture::ReadFile(path + ".unreadable"), original);
}

// A quote would end a field early and a line break would split the record, so Set refuses both,
// along with an empty name or password. No refused call may create the file.
TEST_F(BackupPasswordStoreTest, RefusesTextTheLineCannotCarry) {
  CBackupPasswordStore store;
  struct Case {
    const char16_t* name;
    const char16_t* password;
  } cases[] = {
      {u"", u"password"},       {u"Name", u""},          {u"Na\"me", u"password"},
      {u"Name", u"pass\"word"}, {u"Na\nme", u"password"}, {u"Name", u"pass\r\nword"},
  };
  for (const auto& tc : cases) EXPECT_FALSE(store.Set(tc.name, tc.password, true));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BackupPasswordStoreTest, FileLivesBesideTheBackupProgram) {
  auto folder = fixture::TestFolder("app-path");
  ASSERT_TRUE(plat::reg::SetString(plat::reg::Hive::LocalMachine, kAppPaths, "Path",
                                   plat::Utf16ToUtf8(fixture::WindowsPath(folder))));
  EXPECT_EQ(plat::ToHostPath(CBackupPasswordStore::FilePath()), folder + "/bexil_backup_critical_file");
  CBackupPasswordStore store;
  ASSERT_TRUE(store.Set(u"Backup1", u"secret-one", true));
  EXPECT_TRUE(std::filesystem::exists(folder + "/bexil_backup_critical_file"));
  std::error_code ec;
  // TearDown clears the path worked out before the registry value was set, so the rights of the
  // read-only file in this folder are restored here.
  std::filesystem::permissions(folder + "/bexil_backup_critical_file", std::filesystem::perms::owner_all, ec);
}

// Repeated commas between fields are skipped, and the number is kept as a signed 32-bit value, so
// 4294967295 reads as -1. A line without a complete quoted password is refused; the record is
// compared only when parsing succeeded.
TEST(BackupPasswordStoreLine, ParsesRecordLines) {
  struct Case {
    const char16_t* line;
    bool ok;
    PasswordRecord record;
  } cases[] = {
      {u"\"Backup1\",0,\"secret\"", true, {u"Backup1", 0, u"secret"}},
      {u"\"a,b\",-5,\"p w\"", true, {u"a,b", -5, u"p w"}},
      {u"\"x\",,,12,\"pw\"", true, {u"x", 12, u"pw"}},
      {u"\"x\",4294967295,\"pw\"", true, {u"x", -1, u"pw"}},
      {u":Passwords", false, {}},
      {u"", false, {}},
      {u"\"unterminated", false, {}},
      {u"\"x\",3", false, {}},
      {u"\"x\",3,\"open", false, {}},
  };
  for (const auto& tc : cases) {
    PasswordRecord record;
    EXPECT_EQ(CBackupPasswordStore::ParseLine(tc.line, &record), tc.ok) << plat::Utf16ToUtf8(tc.line);
    if (tc.ok) {
      EXPECT_EQ(record, tc.record) << plat::Utf16ToUtf8(tc.line);
    }
  }
}

}  // namespace

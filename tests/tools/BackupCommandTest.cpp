// The client's backup commands, run as a person would run them: a backup created in its work
// folder and listed, refused creations that leave nothing behind, a password that reaches
// the store and never the output or the files, a stored password forgotten through the
// library's manager, and the usage errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backup/BackupPasswordStore.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/ProjectFileBuilder.h"
#include "support/ScratchFolder.h"
#include "support/ClientRun.h"

namespace fs = std::filesystem;

namespace {

using tmtest::ClientRun;
using tmtest::RunClient;

// The tests and the client processes they start share one password store on disk. It is cleared
// before and after each test, so no record passes from one test to the next.
class BackupCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // A path that cannot be converted becomes an empty string, which the next line turns into a
    // failed set-up before any test body runs.
    file = plat::ToHostPath(CBackupPasswordStore::FilePath()).value_or("");
    ASSERT_FALSE(file.empty());
    Clear();
  }
  void TearDown() override { Clear(); }
  // Permissions are restored first so that a protected store can still be removed. Errors go to
  // `ec` and are dropped, because having no store yet is the normal case.
  void Clear() {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_all, ec);
    fs::remove_all(file, ec);
  }
  std::string file;
};

TEST_F(BackupCommandTest, ForgetPasswordRemovesTheStoredRecord) {
  // Two records are stored so that the test can tell removing one name from emptying the store.
  // Each call uses a new store object, so nothing read before the client ran is kept in one.
  ASSERT_TRUE(CBackupPasswordStore().Set(u"Weekly", u"secret", true));
  ASSERT_TRUE(CBackupPasswordStore().Set(u"Daily", u"other", true));
  ClientRun run = RunClient("backup forget-password Weekly");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("forgotten Weekly"), std::string::npos) << run.output;
  // `Find` answers an unknown name with an empty string, not with an error.
  EXPECT_EQ(CBackupPasswordStore().Find(u"Weekly"), u"");
  EXPECT_EQ(CBackupPasswordStore().Find(u"Daily"), u"other");
  // The password is never echoed.
  EXPECT_EQ(run.output.find("secret"), std::string::npos);
  // Forgetting a name that has no record any more still succeeds, so the command can be repeated.
  ClientRun again = RunClient("backup forget-password Weekly");
  EXPECT_EQ(again.exitCode, 0) << again.output;
}

TEST_F(BackupCommandTest, RefusalsAndUsage) {
  // Each row holds the arguments, the exit code and a text the output must show.
  const std::vector<tmtest::ExpectedRun> cases = {
      {"backup", 2, "missing subcommand"},
      {"backup forget", 2, "unknown subcommand forget"},
      {"backup forget-password", 2, "expected: forget-password NAME"},
      {"backup forget-password A B", 2, "expected: forget-password NAME"},
      {"backup forget-password --password x", 2, "expected: forget-password NAME"},
  };
  for (const tmtest::ExpectedRun& c : cases) tmtest::ExpectRun(c);
  ClientRun help = RunClient("backup --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("backup forget-password NAME"), std::string::npos);
  for (const char* usage : {"backup create NAME --source DIR...", "backup history NAME", "backup check NAME",
                            "backup rename NAME NEWNAME"})
    EXPECT_NE(help.output.find(usage), std::string::npos) << usage;
}

// The backup commands over work folders of their own and real source folders.
class BackupCreateTest : public BackupCommandTest {
 protected:
  // The base set-up runs first to clear the password store. `a/cache` exists to be excluded, and
  // creating it also makes `a`, which must be there before `file.txt` is written.
  void SetUp() override {
    BackupCommandTest::SetUp();
    backups = plat::AppDataFolder() + "/tallowmere/backups";
    // Left from an earlier run, a backup of the same name would make `create` refuse. The whole
    // folder goes, so the tests must run where the application data folder holds no backups worth
    // keeping.
    fs::remove_all(backups);
    fs::create_directories(sources / "a/cache");
    fs::create_directories(sources / "b");
    std::ofstream(sources / "a/file.txt") << "content";
  }
  void TearDown() override {
    fs::remove_all(backups);
    BackupCommandTest::TearDown();
  }
  std::string Source(const std::string& name) { return sources / name; }

  std::string backups;
  tmtest::ScratchFolder sources{"backup-sources"};
};

TEST_F(BackupCreateTest, CreatedBackupIsListedWithItsFirstSession) {
  // The excluded folder lies inside `a` and does not count as a source, so the message must say 2
  // source folders.
  ClientRun run = RunClient("backup create Photos --source " + Source("a") + " " + Source("b") + " --exclude " +
                            Source("a/cache") + " --incremental");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("created backup Photos in " + backups + "/Photos: 2 source folder(s), incremental"),
            std::string::npos)
      << run.output;
  // Both files exist as soon as the backup is created, before any session is written to a disc.
  EXPECT_TRUE(fs::is_regular_file(backups + "/Photos/LAYOUT.kfl"));
  EXPECT_TRUE(fs::is_regular_file(backups + "/Photos/LAYOUT_1.inf"));

  ClientRun history = RunClient("backup history Photos");
  ASSERT_EQ(history.exitCode, 0) << history.output;
  EXPECT_NE(history.output.find("backup Photos: 1 session(s)"), std::string::npos) << history.output;
  // One row: number, file, the first session's type (always full), not yet written, to a disc.
  EXPECT_NE(history.output.find("  1  LAYOUT_1.inf    full         NotYetBurned"), std::string::npos)
      << history.output;
  // The line break in the search text pins `disc` as the last column of the row.
  EXPECT_NE(history.output.find("  disc\n"), std::string::npos) << history.output;

  // A second create of the same name changes nothing.
  const auto before = tmtest::ReadBytes(backups + "/Photos/LAYOUT.kfl");
  // This create names another source and leaves out `--incremental`, so if it did overwrite the
  // project, the byte comparison below would show it.
  ClientRun again = RunClient("backup create Photos --source " + Source("b"));
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
  EXPECT_EQ(tmtest::ReadBytes(backups + "/Photos/LAYOUT.kfl"), before);
}

TEST_F(BackupCreateTest, RefusedCreationsLeaveNoWorkFolder) {
  const std::string fifo = sources / "password.fifo";
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing does here.
  // The client must look at the file type before it opens the file, or this test hangs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string shortPassword = sources / "short.pass";
  // Four characters, below the minimum of six. The temporary stream closes at the end of the
  // statement, so the text is on disk before the client reads it.
  std::ofstream(shortPassword) << "corr";
  // One more than the 255 bytes that common Linux file systems allow for a name.
  const std::string longName(256, 'x');
  // Exit code 2 marks arguments refused as such, and 1 a well-formed command whose backup does not
  // exist. The rows expecting `no backup Photos` also rely on every create above them having
  // failed. Single quotes keep the shell from expanding `*` or dropping a trailing space.
  const std::vector<tmtest::ExpectedRun> cases = {
      {"backup create Photos", 2, "expected at least one --source DIR"},
      {"backup create Photos --source " + Source("missing"), 2, "is no folder"},
      {"backup create Photos --source " + Source("b") + " --exclude " + Source("a/cache"), 2,
       "is inside no --source folder"},
      {"backup create Photos --source " + Source("a") + " --hidden-names", 2, "--hidden-names needs --encrypt"},
      {"backup create Photos --source " + Source("a") + " --encrypt", 2, "no password"},
      {"backup create Photos --source " + Source("a") + " --encrypt --password-file " + fifo, 2,
       "is no regular file"},
      {"backup create Photos --source " + Source("a") + " --password x", 2, "unknown option --password"},
      {"backup create .. --source " + Source("a"), 2, "is not a plain folder name"},
      {"backup create a/b --source " + Source("a"), 2, "is not a plain folder name"},
      {"backup create 'a*b' --source " + Source("a"), 2, "is not a valid backup name"},
      {"backup create 'a:b' --source " + Source("a"), 2, "is not a valid backup name"},
      // Names a file system cannot hold, or that Windows shortens to another name (".." and
      // "..." name the folder above or this one there), end in usage, not a crash.
      {"backup create " + longName + " --source " + Source("a"), 2, "is not a plain folder name"},
      {"backup create 'a ' --source " + Source("a"), 2, "is not a plain folder name"},
      {"backup create ... --source " + Source("a"), 2, "is not a plain folder name"},
      {"backup create a. --source " + Source("a"), 2, "is not a plain folder name"},
      {"backup history " + longName, 2, "expected: history NAME"},
      {"backup rename Photos 'b '", 2, "b  is not a plain folder name"},
      // A password the cipher refuses would fail every session of the backup.
      {"backup create Photos --source " + Source("a") + " --encrypt --password-file " + shortPassword, 2,
       "the password is shorter than 6 characters"},
      {"backup history Photos", 1, "no backup Photos"},
      {"backup history ../etc", 2, "expected: history NAME"},
      {"backup check Photos", 1, "no backup Photos"},
      {"backup rename Photos Pics", 1, "no backup Photos"},
      {"backup rename Photos", 2, "expected: rename NAME NEWNAME"},
      {"backup rename Photos ..", 2, ".. is not a plain folder name"},
      {"backup rename ../x Photos", 2, "../x is not a plain folder name"},
      {"backup frobnicate", 2, "unknown subcommand frobnicate"},
  };
  for (const tmtest::ExpectedRun& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The variable is emptied so that a password inherited from the environment cannot satisfy the
    // `--encrypt` rows, among them the one that expects `no password`.
    tmtest::ExpectRun(c, "TALLOWMERE_BACKUP_PASSWORD=");
    std::error_code ec;
    // Checked after each row, so a leftover is reported with the command that made it. Either no
    // backups folder or an empty one passes.
    EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups, ec)) << "left behind";
  }
  // A name the library refuses after the work folder was named is refused before anything is made.
  EXPECT_FALSE(fs::exists(backups + "/a*b"));
  // The backup has to exist for the next command; otherwise a missing `Photos` could be the reason
  // for the refusal instead of the bad new name.
  ClientRun rename = RunClient("backup create Photos --source " + Source("a"));
  ASSERT_EQ(rename.exitCode, 0) << rename.output;
  ClientRun badName = RunClient("backup rename Photos 'x|y'");
  EXPECT_EQ(badName.exitCode, 2) << badName.output;
  EXPECT_NE(badName.output.find("is not a valid backup name"), std::string::npos) << badName.output;
  EXPECT_TRUE(fs::is_regular_file(backups + "/Photos/LAYOUT.kfl"));
}

TEST_F(BackupCreateTest, PasswordReachesTheStoreAndNeverTheOutputOrTheFiles) {
  // The `&` would end the command in a shell, so the password is put in single quotes wherever it
  // is passed on.
  const std::string password = "tr0ub4dor&3";
  ClientRun run = RunClient("backup create Secret --source " + Source("a") + " --encrypt --hidden-names",
                            "TALLOWMERE_BACKUP_PASSWORD='" + password + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("enciphered with hidden names"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(password), std::string::npos);
  EXPECT_EQ(CBackupPasswordStore().Find(u"Secret"), plat::Utf8ToUtf16(password));
  // The library takes names and passwords as UTF-16, so a leak could have either form. The files
  // are searched for the UTF-8 bytes and for the same text as two bytes a unit.
  std::u16string wide = plat::Utf8ToUtf16(password);
  const std::string asUtf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  // The iterator does not descend, so this covers the files directly in the work folder.
  for (const auto& entry : fs::directory_iterator(backups + "/Secret")) {
    const auto bytes = tmtest::ReadBytes(entry.path().string());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(asUtf16), std::string::npos) << entry.path();
  }
  // From a password file too; the file's second line is not part of it.
  const std::string file = sources / "password.txt";
  std::ofstream(file) << "first line\nsecond line\n";
  // With the variable emptied, the password can come from the file alone. Its first line is used
  // without the line break but with the space inside it.
  ClientRun fromFile = RunClient("backup create Other --source " + Source("a") + " --encrypt --password-file " + file,
                                 "TALLOWMERE_BACKUP_PASSWORD=");
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.output;
  EXPECT_EQ(CBackupPasswordStore().Find(u"Other"), u"first line");
  ClientRun forget = RunClient("backup forget-password Secret");
  EXPECT_EQ(forget.exitCode, 0) << forget.output;
  EXPECT_EQ(CBackupPasswordStore().Find(u"Secret"), u"");
}

TEST_F(BackupCreateTest, CheckAndRenameOfACreatedBackup) {
  const std::string password = "rename-me-not";
  // Created with a password so that the rename further down has a stored record to carry along.
  ClientRun created = RunClient("backup create Photos --source " + Source("a") + " --encrypt",
                                "TALLOWMERE_BACKUP_PASSWORD='" + password + "'");
  ASSERT_EQ(created.exitCode, 0) << created.output;
  // A backup whose one session is not written yet has changed.
  ClientRun check = RunClient("backup check Photos");
  // `changed` is an answer and not a failure, so the exit code is 0.
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("Photos: changed"), std::string::npos) << check.output;

  // Onto an existing folder: refused, nothing moved.
  fs::create_directories(backups + "/Taken");
  // The target is empty on purpose: a POSIX rename replaces an empty folder without complaint, so
  // the refusal has to come from a check that the name is taken.
  ClientRun taken = RunClient("backup rename Photos Taken");
  EXPECT_EQ(taken.exitCode, 1) << taken.output;
  EXPECT_TRUE(fs::is_regular_file(backups + "/Photos/LAYOUT.kfl"));
  EXPECT_TRUE(fs::is_empty(backups + "/Taken"));

  ClientRun renamed = RunClient("backup rename Photos Pictures");
  ASSERT_EQ(renamed.exitCode, 0) << renamed.output;
  EXPECT_NE(renamed.output.find("renamed Photos to Pictures"), std::string::npos) << renamed.output;
  EXPECT_FALSE(fs::exists(backups + "/Photos"));
  EXPECT_TRUE(fs::is_regular_file(backups + "/Pictures/LAYOUT.kfl"));
  // The password went with the name.
  EXPECT_EQ(CBackupPasswordStore().Find(u"Pictures"), plat::Utf8ToUtf16(password));
  // The record must be moved, not copied: a password left under the old name fails here.
  EXPECT_EQ(CBackupPasswordStore().Find(u"Photos"), u"");
  // The project must still be readable under its new name and keep its one session.
  ClientRun history = RunClient("backup history Pictures");
  EXPECT_EQ(history.exitCode, 0) << history.output;
  EXPECT_NE(history.output.find("backup Pictures: 1 session(s)"), std::string::npos) << history.output;
  // The old name now counts as an unknown backup, with the same exit code as one that was never
  // created.
  ClientRun gone = RunClient("backup history Photos");
  EXPECT_EQ(gone.exitCode, 1) << gone.output;
}

}  // namespace

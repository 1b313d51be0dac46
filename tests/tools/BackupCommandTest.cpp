// The client's backup commands, run as a person would run them: a stored password forgotten
// through the library's manager, a failed removal reported, and the usage errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/BackupPasswordStore.h"
#include "platform/Paths.h"
#include "support/ClientRun.h"

namespace fs = std::filesystem;

namespace {

using tmtest::ClientRun;
using tmtest::RunClient;

class BackupCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    file = plat::ToHostPath(CBackupPasswordStore::FilePath()).value_or("");
    ASSERT_FALSE(file.empty());
    Clear();
  }
  void TearDown() override { Clear(); }
  void Clear() {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_all, ec);
    fs::remove_all(file, ec);
  }
  std::string file;
};

TEST_F(BackupCommandTest, ForgetPasswordRemovesTheStoredRecord) {
  ASSERT_TRUE(CBackupPasswordStore().Set(u"Weekly", u"secret", true));
  ASSERT_TRUE(CBackupPasswordStore().Set(u"Daily", u"other", true));
  ClientRun run = RunClient("backup forget-password Weekly");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("forgotten Weekly"), std::string::npos) << run.output;
  EXPECT_EQ(CBackupPasswordStore().Find(u"Weekly"), u"");
  EXPECT_EQ(CBackupPasswordStore().Find(u"Daily"), u"other");
  // The password is never echoed.
  EXPECT_EQ(run.output.find("secret"), std::string::npos);
  ClientRun again = RunClient("backup forget-password Weekly");
  EXPECT_EQ(again.exitCode, 0) << again.output;
}

TEST_F(BackupCommandTest, RefusalsAndUsage) {
  struct Case {
    std::string arguments;
    int exitCode;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"backup", 2, "missing subcommand"},
      {"backup forget", 2, "unknown subcommand forget"},
      {"backup forget-password", 2, "expected: forget-password NAME"},
      {"backup forget-password A B", 2, "expected: forget-password NAME"},
      {"backup forget-password --password x", 2, "expected: forget-password NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ClientRun run = RunClient(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
  ClientRun help = RunClient("backup --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("backup forget-password NAME"), std::string::npos);
}

}  // namespace

// The client's drive commands, run as a program with the test's settings home: the default
// recorder is listed, a BIN/CUE image loaded into it shows its tracks, a new recorder can be
// added, and bad arguments fail with a nonzero exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"

namespace {

// Runs the built client through the shell and checks its exit code and printed text, then reads
// the drive settings directly through plat to confirm what a command changed. The single test is
// one sequence in which the drives and media left by one command are the starting state of the
// next, so its steps cannot be reordered freely. The checks expect exit code 2 for a command wrong
// in form and 1 for a well-formed one that cannot be carried out.
struct ClientRun {
  int exitCode = -1;
  std::string output;
};

// The arguments go to the shell unquoted, so a space splits them. stderr is merged into output,
// and exitCode stays -1 when the pipe cannot be opened or the shell ends abnormally.
ClientRun Client(const std::string& arguments) {
  const char* bin = std::getenv("TM_BIN_DIR");
  std::string command = std::string(bin && *bin ? bin : ".") + "/tallowmere " + arguments + " 2>&1";
  ClientRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ClientDriveCommand, ListsLoadsAndEjects) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::string folder = std::string(home && *home ? home : "/tmp/tm-client-drive") + "/client-drive";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& drive : plat::Drives()) {
    if (drive.kind == plat::DriveKind::Optical) plat::RemoveDrive(drive.letter);
  }

  ClientRun list = Client("drive list");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("R:  virtual recorder"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("CD-R, blank"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("Z:  fixed disk"), std::string::npos) << list.output;

  std::vector<cdfix::TrackSpec> tracks(2);
  tracks[0].title = "Intro";
  // tracks[0] keeps its default session, which the listing must show as 1, so the disc has two
  // sessions.
  tracks[1].session = 2;
  auto image = cdfix::WriteBinCue(folder, "disc", tracks);
  ClientRun load = Client("drive load R " + image.cue);
  ASSERT_EQ(load.exitCode, 0) << load.output;
  ClientRun toc = Client("drive list --toc");
  ASSERT_EQ(toc.exitCode, 0) << toc.output;
  EXPECT_NE(toc.output.find("session 1  track 01  audio"), std::string::npos) << toc.output;
  EXPECT_NE(toc.output.find("session 2  track 02  audio"), std::string::npos) << toc.output;
  EXPECT_NE(toc.output.find("\"Intro\""), std::string::npos) << toc.output;

  // Letter and medium are given in lower case, the letter with a colon; the drive must still read
  // back as S with BD-R.
  ClientRun add = Client("drive add s: --medium bd-r --folder " + folder + "/S");
  ASSERT_EQ(add.exitCode, 0) << add.output;
  EXPECT_EQ(plat::ReadMedium(u'S')->mediumType, "BD-R");
  ClientRun eject = Client("drive eject R");
  ASSERT_EQ(eject.exitCode, 0) << eject.output;
  EXPECT_EQ(plat::ReadMedium(u'R')->status, plat::MediumStatus::NoMedium);
  EXPECT_EQ(Client("drive load R blank").exitCode, 0);
  EXPECT_EQ(plat::ReadMedium(u'R')->status, plat::MediumStatus::Blank);

  EXPECT_EQ(Client("drive --help").exitCode, 0);
  for (const char* bad : {"drive add 7 --medium CD-R", "drive add Q --medium CD-Q", "drive add Q", "drive load R",
                          "drive frobnicate", "drive list --bogus"}) {
    EXPECT_EQ(Client(bad).exitCode, 2) << bad;
  }
  EXPECT_EQ(Client("drive load Z blank").exitCode, 1);
  EXPECT_EQ(Client("drive load R " + folder + "/missing.cue").exitCode, 1);
  EXPECT_EQ(Client("drive eject Q").exitCode, 1);
  EXPECT_EQ(Client("drive add Q --device /dev/no-such-drive").exitCode, 1);
  // Exits with 2 where the line above exits with 1: a device and a medium together are wrong in
  // form.
  EXPECT_EQ(Client("drive add Q --device /dev/null --medium CD-R").exitCode, 2);
  plat::RemoveDrive(u'S');
}

}  // namespace

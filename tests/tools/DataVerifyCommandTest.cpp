// tallowmere data verify, run as a person would: a project saved from a folder, the same
// folder burnt, then the disc read back against the project's sources as they are, intact or
// changed, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/RecorderShelf.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "support/ClientRun.h"

namespace {

namespace fs = std::filesystem;
using tmtest::ClientRun;

// Drives the client through separate runs that build on each other: a drive is added, a project
// saved, a disc burnt, and the disc is then compared with the source files. The tray and the shelf
// carry over from one run to the next, so the order of the commands, and of the rows in some
// tables, is part of a test. Sources are changed only after the burn, which leaves the disc as the
// record of the earlier state. Results are judged by exit code and by lines of the output, and for
// spanned sets also by the label of the medium in the tray.
ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-verify", name); }

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Changes a file's bytes but keeps its length and time.
void AlterKeepingTime(const std::string& path) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // Opening for both reading and writing keeps the old content; an output stream alone would empty
  // the file. The byte at offset 3 must not be '#' already: "the first file" becomes "the#first
  // file".
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(3);
  f.put('#');
  // Closed before the time is put back, since a write flushed later would give the file a new
  // time.
  f.close();
  timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Sets the access and the modification time to a whole second, with no fraction.
void SetTime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ClientDataVerify, ReportsEachChangedFileAndExitsOneOnAnyMismatch) {
  struct Case {
    const char* name;
    std::function<void(const std::string& src)> change;
    int exitCode;
    std::string line;  // a line the output must hold
  };
  // Each row changes one property, so that the code in its line can come only from that check. The
  // first row has no change at all, and its empty function is skipped by the test below.
  const Case cases[] = {
      {"intact", nullptr, 0, "verified: every file matches its source"},
      {"content", [](const std::string& src) { AlterKeepingTime(src + "/a.txt"); }, 1,
       "FAILED 0x35000040\tThe content of the file T:\\a.txt differs from its source."},
      {"size",
       [](const std::string& src) {
         // Appending takes b.txt from 3 to 7 bytes and would also renew its time. The old second
         // is put back so that the size is what differs, not the date.
         struct stat before {};
         stat((src + "/sub/b.txt").c_str(), &before);
         std::ofstream(src + "/sub/b.txt", std::ios::app) << "more";
         SetTime(src + "/sub/b.txt", before.st_mtim.tv_sec);
       },
       1, "FAILED 0x35000041\tThe size of the file T:\\sub\\b.txt differs from its source."},
      {"time", [](const std::string& src) { SetTime(src + "/sub/b.txt", 1500000000); }, 1,
       "FAILED 0x35000042\tThe date of the file T:\\sub\\b.txt differs from its source."},
      {"source gone", [](const std::string& src) { fs::remove(src + "/a.txt"); }, 1, "FAILED 0x00000009"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A number per row gives each case a folder of its own, so a source changed or removed by one
    // row is not met by the next.
    std::string folder = TestFolder("verify-" + std::to_string(++index));
    ASSERT_EQ(Client("register").exitCode, 0);
    ClientRun add = Client("drive add T --medium CD-R --capacity 3000 --folder " + folder + "/T");
    ASSERT_EQ(add.exitCode, 0) << add.output;
    std::string src = folder + "/src";
    Write(src + "/a.txt", "the first file");
    Write(src + "/sub/b.txt", "bee");
    SetTime(src + "/a.txt", 1600000000);
    ClientRun save = Client("project save " + folder + "/disc.kfl --from " + src + " --label CHECKED");
    ASSERT_EQ(save.exitCode, 0) << save.output;
    // The file and the subfolder are named one by one, so they land in the disc's root as T:\a.txt
    // and T:\sub\b.txt, where the project saved from src has them. Naming src itself would put
    // them one folder deeper.
    ClientRun burn = Client("data burn --drive T --label CHECKED " + src + "/a.txt " + src + "/sub");
    ASSERT_EQ(burn.exitCode, 0) << burn.output;
    if (c.change) c.change(src);
    ClientRun verify = Client("data verify " + folder + "/disc.kfl --drive T");
    EXPECT_EQ(verify.exitCode, c.exitCode) << verify.output;
    EXPECT_NE(verify.output.find(c.line), std::string::npos) << verify.output;
  }
}

TEST(ClientDataVerify, TheWrittenDiscIsAskedForAndTakenFromTheShelf) {
  std::string folder = TestFolder("verify-insert");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add T --medium CD-R --capacity 3000 --folder " + folder + "/T").exitCode, 0);
  Write(folder + "/src/a.txt", "a");
  ASSERT_EQ(Client("project save " + folder + "/disc.kfl --from " + folder + "/src --label WANTED").exitCode, 0);
  ASSERT_EQ(Client("data burn --drive T --label WANTED " + folder + "/src/a.txt").exitCode, 0);
  ASSERT_EQ(Client("drive eject T").exitCode, 0);  // the written disc goes to the shelf as 01
  ASSERT_EQ(Client("drive load T blank").exitCode, 0);
  // The second disc holds the same a.txt, so its content would pass; the label is what tells it
  // from the wanted one.
  ASSERT_EQ(Client("data burn --drive T --label OTHER " + folder + "/src/a.txt").exitCode, 0);
  // Each verification leaves the tray as the next case expects: the other disc is ejected
  // (to the shelf) by the first, so the second finds an empty tray.
  struct Case {
    std::string insert;
    int exitCode;
    std::string line;
  };
  // The rows must run in this order. The first finds the disc OTHER in the tray, the second offers
  // an image that does not exist, and the third names the shelved disc 01, which is the wanted
  // one.
  const Case cases[] = {
      {"", 1, "T: does not hold the written disc \"WANTED\""},
      {"--insert T=" + folder + "/nothing.iso", 1, "T: no disc to verify"},
      {"--insert T=01", 0, "verified: every file matches its source"},
  };
  for (const Case& c : cases) {
    ClientRun verify = Client("data verify " + folder + "/disc.kfl --drive T " + c.insert);
    EXPECT_EQ(verify.exitCode, c.exitCode) << c.insert << "\n" << verify.output;
    EXPECT_NE(verify.output.find(c.line), std::string::npos) << verify.output;
  }
}

// A project that spans discs is verified disc by disc against its own part: the disc in the
// tray known by its label, --disc N, --disc all (each disc asked for and taken from the shelf);
// a file changed after the burn fails only on the discs that hold a part of it.
TEST(ClientDataVerify, ASpannedProjectIsVerifiedDiscByDisc) {
  std::string folder = TestFolder("verify-span");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add S --medium CD-R --capacity 4000 --folder " + folder + "/S").exitCode, 0);
  for (char name : {'a', 'b', 'c'}) {
    std::string bytes(4000000, '\0');
    // The pattern repeats after 251 bytes, and 2,048 is no multiple of that, so neighbouring
    // blocks differ and a misplaced one would show. The letter shifts the whole pattern: the files
    // begin with 97, 98 and 99.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + name) % 251);
    Write(folder + "/src/sub/" + name + ".bin", bytes);
  }
  ASSERT_EQ(Client("project save " + folder + "/span.kfl --from " + folder + "/src --label SPAN").exitCode, 0);
  std::string blanks;
  // The burn needs a further blank for each disc after the first; ten are offered, so the test
  // need not know the size of the set.
  for (int i = 0; i < 10; ++i) blanks += " --insert S=blank";
  ClientRun burn = Client("data burn --drive S --label SPAN" + blanks + " " + folder + "/src/sub");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  ASSERT_EQ(plat::ReadMedium(u'S')->label.substr(0, 5), u"SPAN_");
  // The disc left in the tray is the last of the set, and its label ends in its number: "SPAN_03"
  // gives "03". The check of the first five characters has to come before, as substr throws when
  // the label is shorter than its start. A set of one disc would give "01" and prove nothing about
  // spanning.
  const std::string last = plat::Utf16ToUtf8(plat::ReadMedium(u'S')->label.substr(5));
  ASSERT_NE(last, "01");

  ClientRun tray = Client("data verify " + folder + "/span.kfl --drive S");
  EXPECT_EQ(tray.exitCode, 0) << tray.output;
  // std::stoi drops the leading zero, since the client prints "disc 3 of" where the label has
  // "03".
  EXPECT_NE(tray.output.find("disc " + std::to_string(std::stoi(last)) + " of "), std::string::npos) << tray.output;
  ClientRun first = Client("data verify " + folder + "/span.kfl --drive S --disc 1 --insert S=01");
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("verified: every file matches its source"), std::string::npos) << first.output;

  // Done only now, because the two verifications above need unchanged sources. The altered byte is
  // at offset 3, in the first part of the file; its value there is (3 * 7919 + 97) % 251 = 9, so
  // '#' does change it.
  AlterKeepingTime(folder + "/src/sub/a.bin");  // a.bin starts on disc 1
  std::string shelf;
  // The shelf is asked for its names at this point, after the earlier runs, and every disc on it
  // is offered.
  for (const auto& medium : plat::ShelvedMedia(u'S')) shelf += " --insert S=" + medium.name;
  ClientRun all = Client("data verify " + folder + "/span.kfl --drive S --disc all" + shelf);
  EXPECT_EQ(all.exitCode, 1) << all.output;
  EXPECT_NE(all.output.find("disc 1 of"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("disc " + std::to_string(std::stoi(last)) + " of"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("a.bin"), std::string::npos) << all.output;
  EXPECT_EQ(all.output.find("b.bin\n"), std::string::npos) << all.output;
  EXPECT_EQ(all.output.find("LAYOUT.kfl"), std::string::npos) << all.output;

  // Discs are counted from 1, so 0 is an error of the command line and gives 2, not the 1 of a
  // failed verification.
  ClientRun wrong = Client("data verify " + folder + "/span.kfl --drive S --disc 0");
  EXPECT_EQ(wrong.exitCode, 2) << wrong.output;
}

TEST(ClientDataVerify, BurnVerifiesTheWrittenDisc) {
  std::string folder = TestFolder("verify-burn");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add T --medium CD-R --capacity 3000 --folder " + folder + "/T").exitCode, 0);
  Write(folder + "/src/a.txt", "the first file");
  Write(folder + "/src/sub/b.txt", "bee");
  // No project is given here: the burn checks the disc against the sources named on its own
  // command line.
  ClientRun burn = Client("data burn --drive T --verify " + folder + "/src/a.txt " + folder + "/src/sub");
  EXPECT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_NE(burn.output.find("verified: every file matches its source"), std::string::npos) << burn.output;
}

TEST(ClientDataVerify, Refusals) {
  std::string folder = TestFolder("verify-refusals");
  Write(folder + "/disc.kfl", "not a project");
  // Opening a FIFO for reading blocks until a writer comes, and none does here. A client that
  // opened it without looking at its type first would hang the test.
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string arguments;
    int exitCode;
  };
  // The rows with 2 fail on their arguments, even where disc.kfl is named and is no project, so
  // the arguments are judged before the file. The last three have good arguments and fail with 1
  // on the project file: missing, a FIFO, or not a project.
  const Case cases[] = {
      {"data verify --drive T", 2},
      {"data verify " + folder + "/disc.kfl", 2},
      {"data verify " + folder + "/disc.kfl --drive 7", 2},
      {"data verify " + folder + "/disc.kfl " + folder + "/disc.kfl --drive T", 2},
      {"data verify " + folder + "/disc.kfl --drive T --fast", 2},
      {"data verify " + folder + "/disc.kfl --drive T --insert T", 2},
      {"data verify " + folder + "/disc.kfl --drive T --insert =x.iso", 2},
      {"data verify " + folder + "/missing.kfl --drive T", 1},
      {"data verify " + folder + "/fifo --drive T", 1},
      {"data verify " + folder + "/disc.kfl --drive T", 1},
  };
  for (const Case& c : cases) {
    ClientRun run = Client(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
  }
  ClientRun help = Client("data --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("tallowmere data verify PROJECT --drive LETTER"), std::string::npos) << help.output;
}

}  // namespace

// The client's drive commands, run as a program with the test's settings home: the default
// recorder is listed, a BIN/CUE image loaded into it shows its tracks, a new recorder can be
// added, bad arguments fail with a nonzero exit code, and files that block a reader fail fast.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"
#include "support/ClientRun.h"
#include "support/EngineAudioDisc.h"

namespace {

using tmtest::ClientRun;

ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-drive", name); }

TEST(ClientDriveCommand, ListsLoadsAndEjects) {
  std::string folder = TestFolder("client-drive");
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
  tracks[1].session = 2;
  auto image = cdfix::WriteBinCue(folder, "disc", tracks);
  ClientRun load = Client("drive load R " + image.cue);
  ASSERT_EQ(load.exitCode, 0) << load.output;
  ClientRun toc = Client("drive list --toc");
  ASSERT_EQ(toc.exitCode, 0) << toc.output;
  EXPECT_NE(toc.output.find("session 1  track 01  audio"), std::string::npos) << toc.output;
  EXPECT_NE(toc.output.find("session 2  track 02  audio"), std::string::npos) << toc.output;
  EXPECT_NE(toc.output.find("\"Intro\""), std::string::npos) << toc.output;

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
  EXPECT_EQ(Client("drive add Q --device /dev/null --medium CD-R").exitCode, 2);
  plat::RemoveDrive(u'S');
}

// FIFOs, devices and links to them fail at once with a message, never hang the client
// (a hang would end the run with the guard's exit code 124, not 1).
TEST(ClientDriveCommand, FilesThatBlockAReaderAreRefused) {
  std::string folder = TestFolder("client-hostile");
  for (const auto& drive : plat::Drives()) {
    if (drive.kind == plat::DriveKind::Optical) plat::RemoveDrive(drive.letter);
  }
  ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", folder + "/R"));
  ASSERT_EQ(::mkfifo((folder + "/fifo.cue").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder + "/fifo.iso").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder + "/zero.iso");
  std::filesystem::create_symlink("/dev/urandom", folder + "/random.cue");
  for (const char* name : {"fifo.cue", "fifo.iso", "zero.iso", "random.cue"}) {
    ClientRun load = Client("drive load R " + folder + "/" + name);
    EXPECT_EQ(load.exitCode, 1) << name << ": " << load.output;
    EXPECT_NE(load.output.find("not a regular file"), std::string::npos) << load.output;
  }
  // A state file naming one: every later listing says so and fails, and a blank load mends it.
  std::ofstream(folder + "/R/medium.state", std::ios::trunc) << "medium=CD-R\nstatus=closed\ndata=" << folder
                                                              << "/zero.iso\n";
  for (const char* list : {"drive list", "drive list --toc"}) {
    ClientRun run = Client(list);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("R: cannot be read"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
  }
  EXPECT_EQ(Client("drive load R blank").exitCode, 0);
  EXPECT_EQ(Client("drive list").exitCode, 0);

  // Only a block device is a real optical drive.
  for (const std::string& device : {folder + "/R/medium.state", std::string("/dev/null"), folder + "/fifo.cue"}) {
    ClientRun add = Client("drive add Q --device " + device);
    EXPECT_EQ(add.exitCode, 1) << device << ": " << add.output;
    EXPECT_NE(add.output.find("not a block device"), std::string::npos) << add.output;
  }
  EXPECT_FALSE(plat::Drive(u'Q'));
  plat::RemoveDrive(u'R');
}

// Every CD-Text block of a disc the engine wrote: languages, genre, every field of disc and
// tracks, a track text where the disc has none, texts that would break a line escaped.
TEST(ClientDriveCommand, CdTextListsEveryBlockTrackAndField) {
  std::string folder = TestFolder("client-cdtext") + "/T";
  enginefix::AudioDiscProject disc;
  ASSERT_TRUE(disc.Start(u'T', folder));
  auto first = disc.AddTrack(20, 20, 1);
  auto second = disc.AddTrack(30, 30, 2);
  ASSERT_TRUE(first && second);
  IEngineAudioProject* project = disc.project.Get();
  ASSERT_EQ(project->SetLong(ATTR_CD_TEXT_BLOCK_COUNT, 2), BO_OK);
  for (ULONG b = 0; b < 2; ++b) {
    ASSERT_EQ(project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b), BO_OK);
    project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE, b == 0 ? 0x09 : 0x08);
    project->SetString(ATTR_TITLE, b == 0 ? u"Say \"hi\"" : u"Sag hallo");
    project->SetString(ATTR_ARTIST_PERFORMER, b == 0 ? u"Band" : u"Kapelle");
    first->SetString(ATTR_TITLE, b == 0 ? u"One\nLine" : u"Eins");
    second->SetString(ATTR_TITLE, b == 0 ? u"Two" : u"Zwei");
    second->SetString(ATTR_COMPOSER, b == 0 ? u"Composer" : u"Komponist");  // no disc composer
    second->SetString(ATTR_SONG_WRITER, u"Writer");
    project->SetString(ATTR_CD_TEXT_MESSAGE, u"Note");
  }
  project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, 0);
  project->SetLong(ATTR_CD_TEXT_GENRE_CODE, 5);
  project->SetString(ATTR_GENRE_INFORMATION, u"Rock");
  first->SetString(ATTR_ISRC, u"USABC1234567");
  ASSERT_EQ(disc.Burn(), BO_OK);

  ClientRun list = Client("drive list --toc --cdtext");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  const char* expected[] = {
      "    \"Say \\\"hi\\\"\" by \"Band\"\n",
      "  \"One\\x0ALine\"\n",
      "    CD-Text block 0: language 9 (English), genre code 5\n"
      "      disc      TITLE      \"Say \\\"hi\\\"\"\n"
      "      disc      PERFORMER  \"Band\"\n"
      "      disc      MESSAGE    \"Note\"\n"
      "      disc      GENRE      \"Rock\"\n"
      "      track 01  TITLE      \"One\\x0ALine\"\n"
      "      track 01  ISRC       \"USABC1234567\"\n"
      "      track 02  TITLE      \"Two\"\n"
      "      track 02  SONGWRITER \"Writer\"\n"
      "      track 02  COMPOSER   \"Composer\"\n"
      "    CD-Text block 1: language 8 (German)\n"
      "      disc      TITLE      \"Sag hallo\"\n"
      "      disc      PERFORMER  \"Kapelle\"\n"
      "      disc      MESSAGE    \"Note\"\n"
      "      track 01  TITLE      \"Eins\"\n"
      "      track 01  ISRC       \"USABC1234567\"\n"
      "      track 02  TITLE      \"Zwei\"\n"
      "      track 02  SONGWRITER \"Writer\"\n"
      "      track 02  COMPOSER   \"Komponist\"\n",
  };
  for (const char* text : expected) EXPECT_NE(list.output.find(text), std::string::npos) << text << "\n" << list.output;
  ClientRun plain = Client("drive list --toc");
  EXPECT_EQ(plain.output.find("CD-Text block"), std::string::npos) << plain.output;
  plat::RemoveDrive(u'T');
}

// A fresh settings home: the default recorder takes an image at once; a CD-Text file of
// noise or a FIFO in its place reads as no CD-Text, never as a hang.
TEST(ClientDriveCommand, FreshHomeAndUnreadableCdTextFiles) {
  std::string folder = TestFolder("client-fresh");
  const std::string prefix = "TALLOWMERE_HOME=" + folder + "/new/config XDG_DATA_HOME=" + folder + "/new/data";
  std::vector<cdfix::TrackSpec> tracks(1);
  auto image = cdfix::WriteBinCue(folder, "disc", tracks);
  // The sheet names a CD-Text file first.
  std::ifstream in(image.cue);
  std::string sheet((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(image.cue, std::ios::trunc) << "CDTEXTFILE \"disc.cdt\"\n" << sheet;
  struct Case {
    const char* what;
    bool fifo;
  };
  for (const Case& c : {Case{"noise", false}, Case{"FIFO", true}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder + "/disc.cdt");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((folder + "/disc.cdt").c_str(), 0600), 0);
    } else {
      std::string noise(900, '\0');
      for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
      std::ofstream(folder + "/disc.cdt", std::ios::binary) << noise;
    }
    ClientRun load = tmtest::RunClient("drive load R " + image.cue, prefix);
    ClientRun list = tmtest::RunClient("drive list --toc --cdtext", prefix);
    EXPECT_NE(list.exitCode, 124) << list.output;
    if (c.fifo) {
      EXPECT_EQ(load.exitCode, 1) << load.output;  // the sheet's files must be regular files
    } else {
      EXPECT_EQ(load.exitCode, 0) << load.output;
      EXPECT_EQ(list.exitCode, 0) << list.output;
      EXPECT_NE(list.output.find("track 01  audio"), std::string::npos) << list.output;
      EXPECT_NE(list.output.find("no CD-Text"), std::string::npos) << list.output;
    }
  }
}

}  // namespace

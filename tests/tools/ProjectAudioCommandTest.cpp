// Audio projects through the client's project commands, run as a person would: tracks of
// audio files with their options and CD-Text saved, loaded back (every track, effect and
// text), converted to a copy that shows the same, and the refusals: a text with a line break
// (the old file kept), a cut file, a FIFO.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AudioFixtures.h"
#include "support/ClientRun.h"

namespace {

using tmtest::ClientRun;
using tmtest::RunClient;

// The stream buffer is copied in one go, in binary mode so that line ends come back as stored. A
// file that cannot be opened gives the same empty string as an empty one, so a caller must first
// assert that the file was written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProjectAudioCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the running test's name, so the tests do not share audio or project
    // files.
    folder = fixtures::AudioTestFolder(std::string("project-audio-") +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test here goes on without a
    // successful register.
    ASSERT_EQ(RunClient("register").exitCode, 0);
    // Lengths are whole CD blocks of 588 frames (44100 / 75), which makes the block counts
    // expected later exact: 150, 80 and 40. Only the first element spells out its type; the bare
    // braces after it take theirs from it.
    for (const auto& [name, frames] : {std::pair<const char*, uint64_t>{"one.wav", 588 * 150}, {"two.wav", 588 * 80},
                                       {"three.wav", 588 * 40}}) {
      ASSERT_TRUE(fixtures::WriteAudioFile(folder + "/" + name,
                                           fixtures::AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames)));
    }
  }
  // Options belong to the track file before them, and --append joins three.wav to the second track
  // instead of starting a third. The command passes through a shell, so a title with a space needs
  // its quotes.
  std::string Tracks() {
    return folder + "/one.wav --title \"First, one\" --performer Ann --gap 30:75 --fade 20:10 --gain 0.8 " + folder +
           "/two.wav --append " + folder + "/three.wav --title Second --language 7 --title Zweites";
  }
  std::string folder;
};

TEST_F(ProjectAudioCommandTest, SavedTracksLoadConvertAndShowTheSame) {
  const std::string file = folder + "/songs.kfp";
  ClientRun save = RunClient("project save " + file + " --audio --languages 9,7 --disc-title Album " + Tracks());
  ASSERT_EQ(save.exitCode, 0) << save.output;
  EXPECT_NE(save.output.find("saved " + file + ": audio project of 2 track(s), 375 blocks"), std::string::npos) << save.output;

  ClientRun load = RunClient("project load " + file);
  ASSERT_EQ(load.exitCode, 0) << load.output;
  // Track 1 is 150 blocks of audio plus the gap's 30 and 75, so 255, which is 3 seconds and 30
  // blocks at 75 a second. Track 2 is 80 + 40 = 120, and together they make 375, exactly 5
  // seconds. Fade and gain add no blocks.
  for (const char* line : {"(kind 2): 2 track(s), 375 blocks (00:05:00)", "disc title: Album",
                           "track 1: 255 blocks (00:03:30), 1 source(s), gap 30:75, fade 20:10, gain 0.800",
                           "track 1 title: First, one", "track 1 performer: Ann",
                           "track 2: 120 blocks (00:01:45), 2 source(s)", "track 2 title: Second"}) {
    EXPECT_NE(load.output.find(line), std::string::npos) << line << "\n" << load.output;
  }

  ClientRun show = RunClient("project show " + file);
  ASSERT_EQ(show.exitCode, 0) << show.output;
  EXPECT_NE(show.output.find("audio [0] record: 2000001"), std::string::npos) << show.output;
  // The title given after --language 7 is checked here; the load lines above look only for the
  // first title of each track.
  EXPECT_NE(show.output.find(": Zweites"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("three.wav"), std::string::npos) << show.output;

  ClientRun convert = RunClient("project convert " + file + " " + folder + "/copy.kfp");
  ASSERT_EQ(convert.exitCode, 0) << convert.output;
  // Whole outputs can be compared only as long as show prints nothing that depends on the project
  // file's own path.
  EXPECT_EQ(RunClient("project show " + folder + "/copy.kfp").output, show.output);
  // The same tracks, effects and texts, the file's name aside.
  const std::string again = RunClient("project load " + folder + "/copy.kfp").output;
  // Without this guard a missing marker would give npos, and the substr below would throw
  // std::out_of_range instead of failing with the output.
  ASSERT_NE(again.find("(kind 2)"), std::string::npos) << again;
  EXPECT_EQ(again.substr(again.find("(kind 2)")), load.output.substr(load.output.find("(kind 2)")));
}

TEST_F(ProjectAudioCommandTest, MixedKindKeepsItsKind) {
  const std::string file = folder + "/mixed.kfp";
  ClientRun save = RunClient("project save " + file + " --audio --kind 3 " + folder + "/one.wav");
  ASSERT_EQ(save.exitCode, 0) << save.output;
  ClientRun load = RunClient("project load " + file);
  ASSERT_EQ(load.exitCode, 0) << load.output;
  EXPECT_NE(load.output.find("(kind 3): 1 track(s)"), std::string::npos) << load.output;
  EXPECT_NE(load.output.find("data part: 0 files, 0 folders"), std::string::npos) << load.output;
}

TEST_F(ProjectAudioCommandTest, RefusalsKeepTheOldFile) {
  const std::string file = folder + "/kept.kfp";
  ASSERT_EQ(RunClient("project save " + file + " --audio " + Tracks()).exitCode, 0);
  const std::string before = ReadAll(file);
  // The shell's printf turns \r\n into a real line break inside the title. Command substitution
  // strips only trailing newlines, so this one stays, and written as it is it would start a
  // [ProjectSettings] line in the file. The message names U+000D, the first of the two characters.
  ClientRun broken = RunClient("project save " + file + " --audio " + folder + "/one.wav --title \"$(printf 'a\\r\\n[ProjectSettings]')\"");
  EXPECT_EQ(broken.exitCode, 1) << broken.output;
  EXPECT_NE(broken.output.find("cannot save"), std::string::npos) << broken.output;
  EXPECT_NE(broken.output.find("U+000D"), std::string::npos) << broken.output;
  EXPECT_EQ(ReadAll(file), before);

  std::ofstream(folder + "/cut.kfp", std::ios::binary) << before.substr(0, before.size() / 2);
  ASSERT_EQ(::mkfifo((folder + "/fifo.kfp").c_str(), 0600), 0);
  // Code 1 goes with files that cannot be read, 2 with wrong arguments. The --drive case has a
  // good track, so only the option can be the cause.
  const tmtest::ExpectedRun cases[] = {
      {"project load " + folder + "/cut.kfp", 1, "cannot load"},
      {"project convert " + folder + "/cut.kfp " + folder + "/out.kfp", 1, "cannot load"},
      {"project load " + folder + "/fifo.kfp", 1, "cannot open"},
      {"project save " + folder + "/x.kfp --audio", 2, "no TRACK given"},
      {"project save " + folder + "/x.kfp --audio --drive R " + folder + "/one.wav", 2, "are for audio burn"},
      {"project save " + folder + "/x.kfp --audio " + folder + "/missing.wav", 1, "missing.wav"},
  };
  for (const tmtest::ExpectedRun& c : cases) tmtest::ExpectRun(c);
  EXPECT_FALSE(std::filesystem::exists(folder + "/out.kfp"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.kfp"));
}

}  // namespace

// The client end to end: register, info, unregister and the help texts, in the test's own
// settings home.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sndfile.h>

#include "support/AudioFixtures.h"
#include "support/ClientRun.h"
#include "support/ScratchFolder.h"

namespace {

using tmtest::ClientRun;

// The prefix is shell text placed ahead of the client's command, so it can hold variable
// assignments, or a cd joined with && to such assignments. Note the swapped order: RunClient takes
// the arguments first and the prefix second.
ClientRun ClientWith(const std::string& shellPrefix, const std::string& arguments) {
  return tmtest::RunClient(arguments, shellPrefix);
}

ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

// Absolute and lexically normalized, because the tests search for this text inside the paths the
// client prints. Normalizing works on the text alone, so symbolic links stay unresolved.
std::string BinFolder() {
  const char* bin = std::getenv("TM_BIN_DIR");
  return std::filesystem::absolute(bin ? bin : ".").lexically_normal().string();
}

// Reads in binary so that a later comparison is byte for byte. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ClientTest, RegisterInfoUnregister) {
  ClientRun reg = Client("register");
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  // Only the tail of each module's path is matched here; the full path is checked in the output of
  // info below.
  EXPECT_NE(reg.output.find("Tallowmere/libTm20.so"), std::string::npos) << reg.output;
  EXPECT_NE(reg.output.find("Orvath/libOrvath30.so"), std::string::npos) << reg.output;

  ClientRun info = Client("info");
  ASSERT_EQ(info.exitCode, 0) << info.output;
  // Paths are shown as the host paths a person knows, never in the library's "Z:\\" form.
  const std::string library = "{B35DA80D-9F08-4BB2-B4B2-FF1B1ED6B505}  " + BinFolder() + "/Tallowmere/libTm20.so";
  // XDG_DATA_HOME must be set when the test runs, since a std::string cannot be built from a null
  // pointer.
  const std::string log = "Log file in use: " + std::string(std::getenv("XDG_DATA_HOME")) + "/Bexil/Tallowmere/";
  for (const std::string& expected : {std::string("CLSID_Manager"), std::string("{8DC518C0-C3FA-47BF-B0B7-6CE3AA41E8D7}"),
                                      std::string("CLSID_BackupLayout"), library, std::string("Settings folder: "), log,
                                      std::string("Tallowmere.log"), std::string("Error text of 0x33000002: ")})
    EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
  EXPECT_EQ(info.output.find("Z:\\"), std::string::npos) << info.output;

  ClientRun unreg = Client("unregister");
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  ClientRun after = Client("info");
  // Only the library's line has to be gone; the exit code of info without a registration is left
  // open.
  EXPECT_EQ(after.output.find(library), std::string::npos) << after.output;
}

TEST(ClientTest, HelpAndUsageErrors) {
  ClientRun help = Client("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command : {"register", "unregister", "info"})
    EXPECT_NE(help.output.find(command), std::string::npos) << help.output;
  ClientRun infoHelp = Client("info --help");
  EXPECT_EQ(infoHelp.exitCode, 0);
  EXPECT_NE(infoHelp.output.find("usage: tallowmere info"), std::string::npos);
  ClientRun unknown = Client("no-such-command");
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.output.find("unknown command 'no-such-command'"), std::string::npos);
  // An empty command line counts as a usage error, with the same exit code 2 as an unknown
  // command.
  EXPECT_EQ(Client("").exitCode, 2);
}

TEST(ClientTest, AudioProbeThroughTheRegisteredCodecModule) {
  ASSERT_EQ(Client("register").exitCode, 0);
  std::string folder = fixtures::AudioTestFolder("client-probe");
  std::string tone = folder + "/tone.wav";
  // Two seconds: 150 blocks of 2352 bytes.
  ASSERT_TRUE(fixtures::WriteAudioFile(tone, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 88200, "Tone", "Tester"}));
  // 88200 stereo frames of 16 bits are 88200 * 4 = 352800 bytes, and 352800 / 2352 = 150 blocks,
  // with no remainder to round.
  ClientRun probe = Client("audio probe " + tone);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("length: 150 blocks"), std::string::npos) << probe.output;
  ClientRun missing = Client("audio probe " + folder + "/missing.wav");
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.output.find("missing.wav: 0x"), std::string::npos) << missing.output;
  Client("unregister");
}

// A settings file with a bad line in the middle: info and register name the file and the line,
// the classes registered around it still show, and nothing rewrites the file.
TEST(ClientTest, ADamagedSettingsFileIsNamedWithItsLineAndKept) {
  tmtest::ScratchFolder scratch{"client-damaged"};
  const std::string env = "TALLOWMERE_HOME=" + scratch.Path();
  ASSERT_EQ(ClientWith(env, "register").exitCode, 0);
  const std::string hive = scratch / "HKCR.hive";
  std::string text = FileText(hive);
  const size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
  ASSERT_NE(third, std::string::npos);
  text.insert(third + 1, "\"broken\n");  // line 4
  { std::ofstream(hive, std::ios::binary | std::ios::trunc) << text; }

  const std::string named = "the settings file " + hive + " cannot be read at line 4";
  ClientRun info = ClientWith(env, "info");
  EXPECT_EQ(info.exitCode, 1) << info.output;
  EXPECT_NE(info.output.find(named), std::string::npos) << info.output;
  // The damage gives exit code 1 but must not hide the classes that could be read, nor bring up
  // the advice to register.
  EXPECT_NE(info.output.find("{B35DA80D-9F08-4BB2-B4B2-FF1B1ED6B505}  " + BinFolder()), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("run 'tallowmere register'"), std::string::npos) << info.output;
  for (const char* command : {"register", "unregister"}) {
    ClientRun run = ClientWith(env, command);
    EXPECT_EQ(run.exitCode, 1) << command << "\n" << run.output;
    EXPECT_NE(run.output.find(named), std::string::npos) << command << "\n" << run.output;
  }
  // Compared after all three commands, so a rewrite by one of them shows, even one that merely
  // dropped the bad line.
  EXPECT_EQ(FileText(hive), text);
}

TEST(ClientTest, ProjectShowOfAFileWithoutAProjectSectionFails) {
  tmtest::ScratchFolder scratch{"client-not-a-project"};
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"empty.kfl", ""}, {"notes.txt", "some notes\n[Other]\nkey=value\n"}};
  for (const Case& c : cases) {
    { std::ofstream(scratch / c.name) << c.text; }
    ClientRun show = Client("project show " + (scratch / c.name));
    EXPECT_EQ(show.exitCode, 1) << c.name << "\n" << show.output;
    // The match begins at the file name and ends at "0x", so neither the folder before it nor the
    // particular error code matters.
    EXPECT_NE(show.output.find(c.name + std::string(" is not a project file (it has no project section): 0x")),
              std::string::npos) << show.output;
  }
}

// The drive table outlives the folder the person stood in: a relative --folder is kept absolute,
// and drive list shows it as a host path.
TEST(ClientTest, ARelativeRecorderFolderIsStoredAbsolute) {
  tmtest::ScratchFolder scratch{"client-relative"};
  std::filesystem::create_directories(scratch / "work");
  const std::string env = "TALLOWMERE_HOME=" + (scratch / "home");
  // The cd makes work the current folder, against which media/q is resolved; with && the client
  // does not run if the cd fails. The settings home is the same in both runs, so the second reads
  // the table the first wrote.
  ClientRun add = ClientWith("cd " + (scratch / "work") + " && " + env, "drive add Q --medium CD-R --folder media/q");
  ASSERT_EQ(add.exitCode, 0) << add.output;
  // Listing from / tells the two cases apart: a folder stored as the relative media/q could not
  // come out as work/media/q from here.
  ClientRun list = ClientWith("cd / && " + env, "drive list");
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("Q:  virtual recorder  " + (scratch / "work/media/q")), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("Z:\\"), std::string::npos) << list.output;
}

}  // namespace

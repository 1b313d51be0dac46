// The client end to end: register, info, unregister and the help texts, in the test's own
// settings home.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sndfile.h>

#include "support/AudioFixtures.h"

namespace {

struct ClientRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

ClientRun Client(const std::string& arguments) {
  const char* bin = std::getenv("TM_BIN_DIR");
  std::string command = std::string(bin ? bin : ".") + "/tallowmere " + arguments + " 2>&1";
  ClientRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ClientTest, RegisterInfoUnregister) {
  ClientRun reg = Client("register");
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  EXPECT_NE(reg.output.find("Tallowmere/libTm20.so"), std::string::npos) << reg.output;
  EXPECT_NE(reg.output.find("Orvath/libOrvath30.so"), std::string::npos) << reg.output;

  ClientRun info = Client("info");
  ASSERT_EQ(info.exitCode, 0) << info.output;
  for (const char* expected : {"CLSID_Manager", "{8DC518C0-C3FA-47BF-B0B7-6CE3AA41E8D7}", "CLSID_BackupLayout",
                               "{B35DA80D-9F08-4BB2-B4B2-FF1B1ED6B505}  Z:\\", "Settings folder: ", "Log file in use: Z:\\",
                               "Tallowmere.log", "Error text of 0x33000002: "})
    EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;

  ClientRun unreg = Client("unregister");
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  ClientRun after = Client("info");
  EXPECT_EQ(after.output.find("{B35DA80D-9F08-4BB2-B4B2-FF1B1ED6B505}  Z:\\"), std::string::npos) << after.output;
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
  EXPECT_EQ(Client("").exitCode, 2);
}

TEST(ClientTest, AudioProbeThroughTheRegisteredCodecModule) {
  ASSERT_EQ(Client("register").exitCode, 0);
  std::string folder = fixtures::AudioTestFolder("client-probe");
  std::string tone = folder + "/tone.wav";
  // Two seconds: 150 blocks of 2352 bytes.
  ASSERT_TRUE(fixtures::WriteAudioFile(tone, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 88200, "Tone", "Tester"}));
  ClientRun probe = Client("audio probe " + tone);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("length: 150 blocks"), std::string::npos) << probe.output;
  ClientRun missing = Client("audio probe " + folder + "/missing.wav");
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.output.find("missing.wav: 0x"), std::string::npos) << missing.output;
  Client("unregister");
}

}  // namespace

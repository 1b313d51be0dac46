// tallowmere data plan, run as a person would: host folders spread over small discs, the
// per-disc layout files kept, and the refusals with their exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/ClientRun.h"

namespace {

namespace fs = std::filesystem;
using tmtest::ClientRun;

// Runs the client on folders of repeatable random bytes and judges it by its exit code, its output
// and the layout files it leaves. Two tests read those files back as narrow text and look for
// single keys in them. The parameterised test takes its command lines from a table and compares
// exit codes alone. Each test names a folder of its own below one root, and the rows of the table
// share theirs.
std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-plan", name); }

// The fixed seed makes every run write the same bytes, so a shorter file equals the start of a
// longer one. Zero bytes among them are kept, since the stream writes a std::string by its size.
void WriteRandom(const std::string& path, size_t bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::mt19937 random(7);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
}

// The UTF-16 layout file as narrow text (its characters are ASCII here).
std::string ReadLayoutFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  // Takes two bytes at a time, low byte first, and keeps the low one where the high one is zero.
  // The pair FF FE of a byte order mark drops out this way, and an odd last byte is never read.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i + 1] == 0 && bytes[i] != 0) text += bytes[i];
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DataPlanCommand, SpreadsFoldersOverDiscsAndKeepsTheirLayoutFiles) {
  const std::string folder = TestFolder("spread");
  WriteRandom(folder + "/src/a.txt", 100);
  // The 5 bytes over make 7,001 blocks of 2,048 bytes. Two discs of 3,000 blocks hold 6,000 of
  // them, so a third disc is needed.
  WriteRandom(folder + "/src/sub/big.bin", 7000 * 2048 + 5);
  // Discs of 3,000 blocks beside the reserve of 2,561 and the fixed 550.
  ClientRun run = tmtest::RunClient("data plan '" + folder + "/src' --capacity 6111 --label PLAN --out '" + folder +
                                    "/out'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("estimate: 3 discs"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("disc 1: PLAN_01,"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("disc 3: PLAN_03,"), std::string::npos) << run.output;
  for (int disc = 1; disc <= 3; ++disc) {
    const std::string path = folder + "/out/disc_0" + std::to_string(disc) + ".kfl";
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string text = ReadLayoutFile(path);
    EXPECT_NE(text.find("Disc=" + std::to_string(disc)), std::string::npos) << text;
    EXPECT_NE(text.find("Disc Count=3"), std::string::npos) << text;
    // The big file has a part on every disc: one split section each.
    EXPECT_EQ(Count(text, "[Split File 1]"), 1u) << text;
    EXPECT_NE(text.find("CDPath=\\sub"), std::string::npos) << text;
  }
}

TEST(DataPlanCommand, EnciphersWithThePasswordFromStandardInput) {
  const std::string folder = TestFolder("encrypt");
  WriteRandom(folder + "/src/sub/big.bin", 7000 * 2048);
  // The second argument goes before the client in the shell line: printf makes the password file
  // first, and after && the client starts with that file as its standard input.
  ClientRun run = tmtest::RunClient("data plan '" + folder + "/src' --capacity 6111 --encrypt --out '" + folder +
                                        "/out' < '" + folder + "/pw'",
                                    "printf 'password1\\n' > '" + folder + "/pw' &&");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string text = ReadLayoutFile(folder + "/out/disc_01.kfl");
  EXPECT_NE(text.find("Encryption=1"), std::string::npos) << text;
  EXPECT_NE(text.find("big.bin.$cr"), std::string::npos) << text;
}

struct Refusal {
  const char* name;
  const char* arguments;  // after "data plan"
  int exitCode;
};

// Code 2 stands for a command line that is wrong in itself, code 1 for a well-formed one that
// fails on what it names or reads: a missing folder, an empty standard input, a refused password.
const Refusal kRefusals[] = {
    {"no folder", "--capacity 6111", 2},
    {"no capacity", "SRC", 2},
    {"capacity not a number", "SRC --capacity 12x", 2},
    {"unknown medium", "SRC --medium DVD-Q", 2},
    {"hidden names without encipherment", "SRC --capacity 6111 --hidden-names", 2},
    {"folder missing", "SRC/none --capacity 6111", 1},
    {"no password", "SRC --capacity 6111 --encrypt < /dev/null", 1},
    {"a password the cipher refuses", "SRC --capacity 6111 --encrypt --password-file SRC/../short", 1},
};

class DataPlanRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(DataPlanRefusals, ExitWithTheirCode) {
  const std::string folder = TestFolder("refusals");
  WriteRandom(folder + "/src/a.txt", 100);
  // The last row reaches this file as SRC/../short, which resolves only because the src folder was
  // made above.
  std::ofstream(folder + "/short") << "short\n";
  std::string arguments = GetParam().arguments;
  // Each search starts again at the front, so the text put in must not hold "SRC" itself, or the
  // loop would not end.
  for (size_t at = arguments.find("SRC"); at != std::string::npos; at = arguments.find("SRC"))
    arguments.replace(at, 3, folder + "/src");
  ClientRun run = tmtest::RunClient("data plan " + arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataPlanRefusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and wants them unique: "no folder" becomes "no_folder". Two rows
                           // whose names differ in punctuation alone would collide.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace

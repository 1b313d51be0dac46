// "tallowmere project show FILE" on fixture files: the reader's dumps, then the values the
// dumps leave out, then the tree groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ProjectFileBuilder.h"

namespace {

// Falls back to the current directory when TM_BIN_DIR is unset; the result is a plain path that
// goes unquoted into the shell commands below.
std::string Client() {
  const char* bin = std::getenv("TM_BIN_DIR");
  return std::string(bin ? bin : ".") + "/tallowmere";
}

// Runs the command through the shell, which is what makes the redirections in the test work, and
// collects its standard output. Returns the exit code, or -1 when the pipe can't be opened or the
// process didn't end by a normal exit. The output string is cleared first, so one string can serve
// several runs.
int RunClient(const std::string& command, std::string& out) {
  out.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the child and yields its wait status; the loop has read to the end of the
  // output by then, so the child can't be left blocked on a full pipe.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The added newline pins the end of the value: "disc count: 2" doesn't match a line ending in
// "disc count: 20". The start isn't pinned, so text before the match on the same line goes
// unnoticed.
bool Has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

}  // namespace

TEST(ProjectShow, PrintsDumpsThenLeftOutValuesThenTree) {
  if (!std::filesystem::exists(Client())) GTEST_SKIP() << "client not built";
  const std::string folder = tmtest::FreshTestFolder("ProjectShow");
  tmtest::ProjectFileBuilder b;
  // Numbers after a field letter are hexadecimal, so T10 must come out as time 16. Keys count from
  // 1 but the output counts from 0, and the exclude line belongs to the directory entry before it.
  b.Head().Lines({
      u"[ProjectSettings]",
      u"VolumeLabel=MY_DISC",
      u"PreValidate=1",
      u"FilterType=2",
      u"[BackUpInfo]",
      u"Backup Version=1",
      u"First Levels=1",
      u"Project ID=id-7",
      u":HISTORY",
      u"1=\"LAYOUT_1.inf\",B0,V\"NotYetBurned\",T10,S210,N1",
      u"2=\"LAYOUT_2.inf\",B1,,T20,S5,N2,P\"Z:\\t\\\",SHORT",
      u":/HISTORY",
      u"[DiscLayout]",
      u":LAYOUT",
      u":FIRSTLEVELDIRECTORIES",
      u"1=\"C:\\Data\\\"=\"Data\",*1",
      u"exclude=\"*.tmp\"",
      u"2=\"D:\\\"=\"D\",*2",
      u":/FIRSTLEVELDIRECTORIES",
      u":VOLUMELABELTABLE",
      u"1=DISC_A",
      u":/VOLUMELABELTABLE",
      u":PATHTABLE",
      u"1=*1,C:\\Music\\",
      u":/PATHTABLE",
      u":TREE",
      u"\"root.txt\"=\"root.txt\",*1,#1,T1,S10,,,,",
      u"<A>=<AA>,*3",
      u"\"a2\"=\"Long A2\",*0,#1-2,T3,S30,Fe,\"Long A2\",I\"LONGA2~1\",L5,",
      u":/TREE",
      u":/LAYOUT",
  });
  ASSERT_TRUE(b.WriteTo(folder + "/Project.kfl"));
  std::string out;
  ASSERT_EQ(RunClient(Client() + " project show " + folder + "/Project.kfl", out), 0);
  // Entries down to the first cDiskPath are dump lines with their own padding; from bPreValidate
  // on they are values printed after the dumps, with one space after the colon.
  const char* expected[] = {
      "Dumping path table -------",
      "0 -> C:\\Music\\",
      "Finish dumping -------",
      "Dumping project Settings -------",
      "cVolumeLabel:           MY_DISC",
      "PostBurnValidate:\t\t 0",
      "Dumping backupinfo -------",
      "nBackupVersionNum:      1",
      "history [0] cInfPath:              LAYOUT_1.inf",
      "firstleveldir [0] cDiskPath:       C:\\Data\\",
      "bPreValidate: 1",
      "nFilterType: 2",
      "cProjectId: id-7",
      "history [0] time: 16",
      "history [1] cInfPath: LAYOUT_2.inf",
      "history [1] disc count: 2",
      "history [1] hard-drive flag: 1",
      "history [1] short-names flag: 1",
      "history [1] hard-drive path: Z:\\t\\",
      "firstleveldir [0] exclusion [0]: *.tmp",
      "firstleveldir [1] cDiskPath: D:\\",
      "firstleveldir [1] nHistoryIdx: 2",
      "group [0] file count: 1",
      "group [0] file [0] source volume: DISC_A",
      "group [1] first path: A",
      "group [1] second path: AA",
      "group [1] folder number: 3",
      "group [1] file [0] long name: Long A2",
      "group [1] file [0] short name: LONGA2~1",
      "group [1] file [0] encrypted: 1",
      "group [1] file [0] fixed address: 5",
      "group [1] file [0] split chunk size: 0",
      "group [1] file [0] split first volume: ",
  };
  for (const char* line : expected) EXPECT_TRUE(Has(out, line)) << line << "\n--- output:\n" << out;
  EXPECT_FALSE(Has(out, "history [0] cInfPath: LAYOUT_1.inf"));  // the dump printed it
  // A bare search for the label, without Has, fails on whatever value might follow it. Group 0
  // holds the files listed before the first folder line, so it has no paths to print.
  EXPECT_EQ(out.find("group [0] first path"), std::string::npos);
  EXPECT_EQ(out.find("group [0] file [0] long name"), std::string::npos);
  // A missing left text gives npos, which is less than nothing, so this also proves that the
  // heading was printed; the loop above has already covered the right one.
  EXPECT_LT(out.find("Dumping application settings"), out.find("bPreValidate: 1"));

  // The pipe carries standard output only, so the redirection just keeps the expected error text
  // out of the test's own output.
  ASSERT_NE(RunClient(Client() + " project show " + folder + "/missing.kfl 2>/dev/null", out), 0);
  ASSERT_EQ(RunClient(Client() + " project 2>/dev/null", out), 2);
}

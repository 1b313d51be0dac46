// The client's project commands, run as a person would run them: a project saved from host
// folders and shown, converted from text and from the legacy binary form, a backup of the
// older form converted, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/ClientRun.h"
#include "support/LegacyProjectBuilder.h"
#include "support/ProjectFileBuilder.h"

namespace {

using tmtest::ClientRun;
using tmtest::RunClient;

// Missing parent folders are made first, since ofstream does not create them, and an existing file
// is replaced. A failed write is not reported here; it shows only in the commands that read the
// file.
void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ProjectCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { root = tmtest::FreshTestFolder("client_project"); }
  std::string root;
};

TEST_F(ProjectCommandTest, SavedProjectShowsItsTreeAndConverts) {
  Write(root + "/src/a.txt", "hello");
  Write(root + "/src/sub/b.txt", "there!");
  Write(root + "/more/c.txt", "c");
  // Opening a FIFO that has no writer would block a reader, so the save has to notice its type
  // first. It must be reported and left out while the save as a whole still succeeds.
  ASSERT_EQ(::mkfifo((root + "/src/fifo").c_str(), 0600), 0);
  ClientRun save = RunClient("project save " + root + "/p.kfp --from " + root + "/src " + root +
                             "/more --label MYDISC --filter .tmp");
  ASSERT_EQ(save.exitCode, 0) << save.output;
  // The totals come from a.txt (5 bytes), b.txt (6) and c.txt (1), so 12. Only sub counts as a
  // folder: the contents of the two --from folders go straight into the root, and the FIFO is not
  // counted. No name here has .tmp in it, so the filter takes nothing away.
  EXPECT_NE(save.output.find("saved " + root + "/p.kfp: 3 files, 1 folders, 12 bytes"), std::string::npos) << save.output;
  EXPECT_NE(save.output.find("fifo: not a regular file; left out"), std::string::npos);
  ClientRun show = RunClient("project show " + root + "/p.kfp");
  ASSERT_EQ(show.exitCode, 0) << show.output;
  EXPECT_NE(show.output.find("cVolumeLabel:           MYDISC"), std::string::npos) << show.output;
  // Files are grouped by folder. The files of the root come before this group, so sub gets index
  // 1.
  EXPECT_NE(show.output.find("group [1] first path: sub"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("source name: b.txt"), std::string::npos) << show.output;

  ClientRun convert = RunClient("project convert " + root + "/p.kfp " + root + "/again.kfp");
  ASSERT_EQ(convert.exitCode, 0) << convert.output;
  ClientRun again = RunClient("project show " + root + "/again.kfp");
  EXPECT_EQ(again.output, show.output);
}

// The filter of `project save` is the layout's: what it leaves out is not in the project, and
// the project keeps it (a converted copy too).
TEST_F(ProjectCommandTest, SaveFilterLeavesFilesOut) {
  // The names cover a matching ending in both cases (.tmp and .TMP), another ending, a subfolder
  // and a hidden file, so one tree serves every case below.
  for (const char* file : {"src/a.txt", "src/b.tmp", "src/sub/c.TMP", "src/sub/d.doc", "src/.hidden.txt"})
    Write(root + "/" + file, "x");
  // Each file of the tree stands in either kept or left. An empty left skips the check of the
  // left-out count, and an empty filterType skips the check of the stored type.
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> kept;
    std::vector<std::string> left;
    std::string filterType;
  };
  // The single quotes keep the shell from expanding * and from ending the command at the
  // semicolon. Without --filter-mode the listed names are dropped, stored as type 2; keep stores
  // type 1. In the last case exclude-hidden takes .hidden.txt and *.doc takes d.doc, so two files
  // are left out.
  const std::vector<Case> cases = {
      {"no filter", "", {"a.txt", "b.tmp", "c.TMP", "d.doc", ".hidden.txt"}, {}, ""},
      {"drop listed", "--filter '*.tmp'", {"a.txt", "d.doc", ".hidden.txt"}, {"b.tmp", "c.TMP"}, "2"},
      {"keep listed", "--filter '*.tmp;*.doc' --filter-mode keep", {"b.tmp", "c.TMP", "d.doc"},
       {"a.txt", ".hidden.txt"}, "1"},
      {"hidden files", "--filter '*.doc;exclude-hidden'", {"a.txt", "b.tmp", "c.TMP"}, {".hidden.txt", "d.doc"}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The project and its copy have the same paths in each round, so save and convert must also
    // replace the files of the round before.
    const std::string project = root + "/filtered.kfp";
    ClientRun save = RunClient("project save " + project + " --from " + root + "/src " + c.options);
    ASSERT_EQ(save.exitCode, 0) << save.output;
    if (!c.left.empty()) {
      EXPECT_NE(save.output.find(std::to_string(c.left.size()) + " files left out by the filter"), std::string::npos)
          << save.output;
    }
    ClientRun convert = RunClient("project convert " + project + " " + root + "/copy.kfp");
    ASSERT_EQ(convert.exitCode, 0) << convert.output;
    for (const std::string& shown : std::vector<std::string>{project, root + "/copy.kfp"}) {
      ClientRun show = RunClient("project show " + shown);
      ASSERT_EQ(show.exitCode, 0) << show.output;
      for (const std::string& name : c.kept) {
        // The bracket before the name and the line end after it pin the match to a whole file name
        // entry. A bare name could also be found in a source name line or inside a longer name,
        // which would spoil the absence check below.
        EXPECT_NE(show.output.find("] name: " + name + "\n"), std::string::npos) << name << "\n" << show.output;
      }
      for (const std::string& name : c.left) {
        EXPECT_EQ(show.output.find("] name: " + name + "\n"), std::string::npos) << name << "\n" << show.output;
      }
      if (!c.filterType.empty()) {
        EXPECT_NE(show.output.find("nFilterType: " + c.filterType), std::string::npos) << show.output;
      }
    }
  }
  EXPECT_EQ(RunClient("project save " + root + "/x.kfp --from " + root + "/src --filter-mode some").exitCode, 2);
}

TEST_F(ProjectCommandTest, LegacyBinaryProjectConvertsToText) {
  tmtest::LegacyProjectBuilder::Folder folder;
  folder.entry.attributes = 0x10;
  tmtest::LegacyProjectBuilder::File file;
  // The entry must be complete before the next line, because the braces copy file into
  // folder.files.
  file.entry = {u"old.txt", u"OLD.TXT", u"old.txt", 0x20, 0x01D9, 0x5, 0, 3, 0, 0};
  folder.files = {file};
  tmtest::LegacyProjectBuilder b = tmtest::MinimalDataProjectHead(6);
  // Two different labels are written on purpose: LEGACY in the volume descriptor and OLD_DISC in
  // the volume texts. The check on cVolumeLabel below then tells which of them the conversion
  // takes, the descriptor's.
  b.VolumeDescriptor({u"Pub", u"", u"", u"", u"", u"", u"LEGACY", u"", u"xxxxxxxxxxxJ"}, 1, 2, 1)
      .FlatNameTable({"Z:\\old\\"})
      .VolumeTexts({"OLD_DISC"})
      .FolderTree(folder)
      .DataEnd()
      .BootRecord(u"Z:\\elsewhere\\boot.img", 0, 0, 0, {})
      .Trailer(0x30);
  ASSERT_TRUE(tmtest::WriteBytes(root + "/legacy.kfp", b.Data()));
  ClientRun convert = RunClient("project convert " + root + "/legacy.kfp " + root + "/text.kfp");
  ASSERT_EQ(convert.exitCode, 0) << convert.output;
  // The converted file is shown, not the binary one, so the label and the file name must have
  // survived both the reading of the old form and the writing of the text.
  ClientRun show = RunClient("project show " + root + "/text.kfp");
  EXPECT_NE(show.output.find("cVolumeLabel:           LEGACY"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("group [0] file [0] name: old.txt"), std::string::npos) << show.output;
}

TEST_F(ProjectCommandTest, BackupOfTheOlderFormConverts) {
  std::filesystem::create_directories(root + "/old/Weekly");
  ASSERT_TRUE(tmtest::ProjectFileBuilder()
                  .Head(u"[BexilINF20]")
                  .Lines({u"", u"[ProjectSettings]", u"KFLVer=70", u"", u"[BackUpInfo]", u"Project ID=x", u"",
                          u"[DiscLayout]", u":FIRSTLEVELDIRECTORIES", u"1=\"Z:\\docs\"=\"docs\",*1",
                          u":/FIRSTLEVELDIRECTORIES"})
                  .WriteTo(root + "/old/Weekly/LAYOUT.kfl"));
  std::filesystem::create_directories(root + "/new");
  const std::string args = "project convert --backup Weekly --from " + root + "/old --to " + root + "/new";
  // The three runs depend on their order: the first creates new/Weekly, and the second uses the
  // same arguments so that it meets that folder and is refused.
  ClientRun first = RunClient(args);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("converted Weekly"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(root + "/new/Weekly/LAYOUT_1.inf"));
  ClientRun second = RunClient(args);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.output.find("target exists: Weekly: 0x00000009"), std::string::npos) << second.output;
  // The name is joined to both base folders, and .. would lead out of them, so it is refused as a
  // name. Its code, 4, differs from the 9 of an existing target.
  ClientRun hostile = RunClient("project convert --backup .. --from " + root + "/old --to " + root + "/new");
  EXPECT_EQ(hostile.exitCode, 1);
  EXPECT_NE(hostile.output.find("not a plain backup name: ..: 0x00000004"), std::string::npos) << hostile.output;
}

TEST_F(ProjectCommandTest, RefusalsAndUsage) {
  Write(root + "/audio.kfp", "");
  // An audio project whose record is closed under another number: no project that can be read.
  ASSERT_TRUE(tmtest::ProjectFileBuilder().Head().Lines({u"[ApplicationSettings]", u":AUDIO", u":0x2000001", u":0x2000002",
                                                        u":/0x2000003", u":/0x2000001", u":/AUDIO"}).WriteTo(root + "/audio.kfp"));
  // Code 2 marks a command line that is wrong in itself, and its message quotes the expected form
  // or the unknown option. Code 1 marks a well-formed command that fails on its files.
  const std::vector<tmtest::ExpectedRun> cases = {
      {"project save", 2, "expected: save OUT --from DIR..."},
      {"project save " + root + "/x.kfp", 2, "expected: save OUT --from DIR..."},
      {"project save " + root + "/x.kfp --from " + root + "/none", 1, "is no folder"},
      {"project save " + root + "/x.kfp --from " + root + " --bogus", 2, "unknown option '--bogus'"},
      {"project convert " + root + "/missing.kfp " + root + "/y.kfp", 1, "cannot open"},
      {"project convert " + root + "/audio.kfp " + root + "/y.kfp", 1, "no audio project file that can be read"},
      {"project load " + root + "/audio.kfp", 1, "no audio project file that can be read"},
      {"project load " + root + "/missing.kfp", 1, "cannot open"},
      {"project load", 2, "expected: load FILE"},
      {"project convert a", 2, "expected: convert IN OUT"},
      {"project convert --backup W --from " + root, 2, "expected: convert --backup NAME"},
      {"project save " + root + "/nofolder/x.kfp --from " + root + "/new", 1, "cannot save"},
  };
  // The vector above only builds the command strings, so making the folder here is early enough.
  // The last case needs it as an existing source, which leaves the missing nofolder as the reason
  // the save fails.
  std::filesystem::create_directories(root + "/new");
  for (const tmtest::ExpectedRun& c : cases) tmtest::ExpectRun(c);
  // Both failing conversions name y.kfp as their target, so this one check covers the missing
  // input and the unreadable audio project.
  EXPECT_FALSE(std::filesystem::exists(root + "/y.kfp"));
  // Asking for help is no usage error: it must return 0, unlike the incomplete commands above.
  ClientRun help = RunClient("project --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("project convert --backup NAME --from SRC_BASE --to DST_BASE"), std::string::npos);
}

}  // namespace

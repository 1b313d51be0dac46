// Hostile and broken project files end in a clear result (a failure or an empty read),
// never a crash or a read past a buffer (run under the sanitizers).
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "projectfile/InfLineReader.h"
#include "projectfile/InfReader.h"
#include "support/ProjectFileBuilder.h"

using tmtest::ProjectFileBuilder;

namespace {

// Runs broken project files through the whole reading interface and keeps three results to
// compare. Each case is written to disk, then read in a settings pass, a folder group walk, an
// audio walk and a project type query. The first two supply the values held here; the audio walk
// and the type query merely have to come back.
struct Outcome {
  bool settings;
  bool treeStart;
  size_t groups;
};

Outcome ReadEverything(const std::u16string& path) {
  // Value initialisation sets the group count to zero, which the counting loop below relies on.
  // Its limit of 1000 turns a reader that never finishes into a wrong count instead of a hang.
  Outcome o{};
  CInfReader reader;
  o.settings = reader.ReadNonLayoutSections(path);
  reader.DumpBackupInfo(std::tmpfile());
  o.treeStart = reader.ReadLayoutSectionStart(path, true);
  std::unique_ptr<InfFolderGroup> g;
  while (o.treeStart && reader.GetNextData(g) && o.groups < 1000) ++o.groups;
  InfAudioEntry e;
  // The audio walk needs its own reader, because one that already has a file open for the tree
  // refuses another start.
  CInfReader audio;
  if (audio.ReadAudioLayoutSectionStart(path)) {
    for (int i = 0; i < 1000 && audio.GetNextAudioData(e); ++i) {
    }
  }
  // The result is dropped on purpose: for these files the call just has to return.
  CInfReader::GetProjectTypeFromFile(path);
  return o;
}

}  // namespace

TEST(HostileFiles, EndInAClearResult) {
  const std::string folder = tmtest::FreshTestFolder("HostileFiles");
  // Ten units over the reader's own limit, so the line stays too long if that constant changes.
  const std::u16string huge(inf::CInfLineReader::kMaxLineUnits + 10, u'A');
  struct Case {
    const char* what;
    ProjectFileBuilder file;
    bool settings;
    bool treeStart;
    size_t groups;
  };
  // Each call returns a new builder, so lines added for one case don't turn up in another.
  auto head = [] { ProjectFileBuilder b; b.Head(); return b; };
  Case cases[] = {
      {"empty file", ProjectFileBuilder(), true, false, 0},
      {"over-long fields", head().Lines({u"[ProjectSettings]", u"VolumeLabel=" + std::u16string(100000, u'v'),
                                         u"ISOParameters=99999999999999999999,,", u"[BackUpInfo]",
                                         u"Default Target Device=" + std::u16string(5000, u'd'), u":HISTORY",
                                         u"1=\"" + std::u16string(9000, u'h') + u"\",D\"" + std::u16string(9000, u'd'),
                                         u":/HISTORY"}),
       true, false, 0},
      {"blocks in the wrong section", head().Lines({u"[CryptInfo]", u":FIRSTLEVELDIRECTORIES", u"exclude=\"x\"",
                                                    u"1=\"a\"", u":TREE", u"\"f\"", u":PATHTABLE", u"[BootInfo]"}),
       true, false, 0},
      {"unterminated blocks", head().Lines({u"[BackUpInfo]", u":HISTORY", u"1=\"x", u"2=", u"=", u"\"", u"V", u"D",
                                            u"P"}),
       true, false, 0},
      {"huge line in settings", head().Lines({u"[ProjectSettings]", huge, u"VolumeLabel=after"}), false, false, 0},
      {"huge line in tree", head().Lines({u":PATHTABLE", u":/PATHTABLE", u":TREE", u"<A>=<A>", u"\"a\"=\"a\",*0,#1,",
                                          huge, u"<B>=<B>", u":/TREE"}),
       false, false, 0},
      {"malformed records", head().Lines({u":VOLUMELABELTABLE", u"=", u"1", u":/VOLUMELABELTABLE", u":PATHTABLE", u"=*",
                                          u"1=*", u"2=*ffffffff,", u":/PATHTABLE", u":TREE", u"<", u"<>", u"<a>=<",
                                          u"<a>=<b>,*", u"\"", u"\"\"", u"\"a\"=", u"\"a\"=\"", u"\"a\"=\"b\",*",
                                          u"\"a\"=\"b\",*99999999999,#-,T,S,F,L,I,I\"", u"\"a\"=\"b\",\"", u":/TREE"}),
       true, true, 4},
      {"odd byte count", head().Raw(u"[CryptInfo]\r\nEncryption=1"), true, false, 0},
  };
  int index = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = folder + "/hostile" + std::to_string(index++) + ".kfl";
    // The argument is false just for the builder without text, which is the empty file case.
    auto bytes = c.file.Bytes(c.file.Text().size() > 0);
    // Text is stored in two-byte units, so one extra byte leaves half a unit at the end of the
    // file.
    if (std::string(c.what) == "odd byte count") bytes.push_back(0x41);
    // Without the file the outcome would describe a missing path, so the test stops here.
    ASSERT_TRUE(tmtest::WriteBytes(host, bytes));
    const Outcome o = ReadEverything(plat::ToWindowsPath(host));
    // The two cases with the over-long line expect false; the other malformed content is tolerated
    // and still counts as a successful settings pass.
    EXPECT_EQ(o.settings, c.settings);
    EXPECT_EQ(o.treeStart, c.treeStart);
    // The malformed records give 4 because each of the four lines starting with "<" opens a group,
    // however incomplete it is, and the file lines after them join the last one. No file line
    // comes before the first folder line, so there is no group for the root.
    EXPECT_EQ(o.groups, c.groups);
  }
}

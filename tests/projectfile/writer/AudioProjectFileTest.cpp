// Audio project files: the bytes of a written file spelled out line by line, the layout record
// read back record for record, values the ":AUDIO" reader would read differently refused with
// the old file kept, broken and cut files refused before the project changes, and the load
// into a project with a data part (its tree and settings) through the engine stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "projectfile/InfTextForms.h"
#include "projectfile/ProjectFileWriter.h"
#include "projectfile/ProjectLoading.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/FakeProjectSource.h"
#include "support/OfflineFiles.h"
#include "support/ProjectFileBuilder.h"
#include "support/TreeWalk.h"

namespace {

using tmtest::FakeProjectSource;
using tmtest::ProjectFileBuilder;

// Nested calls build the tree from the leaves up, and the lists keep their order. That matters
// because ExpectSameRecord compares entries and children by position.
KflContainer Record(ULONG type, std::initializer_list<std::pair<ULONG, std::u16string>> entries,
                    std::initializer_list<KflContainer> children = {}) {
  KflContainer r;
  r.SetRecordType(type);
  for (const auto& [key, text] : entries) r.Set(key, text);
  for (const KflContainer& child : children) r.AppendChild(child);
  return r;
}

// A layout record as the audio layout saves one: two tracks (a file source with its stamp, a
// gap and a fade; a second source merged), and the disc's CD-Text in two languages.
KflContainer LayoutRecord() {
  // Besides the structure, the record carries values that a writer could damage: a path with
  // non-ASCII letters, a number above 32 bits (123456789012), a title with a comma, quotes and
  // angle brackets, an empty value and a merge record with no entries or children. It holds no
  // equals sign or line break in a value, since the writer refuses those.
  return Record(kRecordAudioLayout, {{0x2400001, u"9,7"}, {0x2100001, u"true"}},
                {Record(kRecordTrack, {{0x2300003, u"1"}},
                        {Record(kRecordAudioFileSource, {{0x2500001, u"Z:\\music\\Ünïcödé one.wav"}, {0x2700001, u"123456789012"}}),
                         Record(kRecordGapEffect, {{0x2300004, u"150"}, {0x2300005, u"0"}}),
                         Record(kRecordFadeEffect, {{0x2300006, u"20"}, {0x2600001, u"1.500000"}}),
                         Record(kRecordTrackCdText, {}, {Record(kRecordCdTextLanguage, {{0x2300011, u"9"}, {0x2500008, u"Title, with \"quotes\" <and> more"}})})}),
                 Record(kRecordTrack, {{0x2300003, u"2"}, {0x2500009, u""}},
                        {Record(kRecordAudioFileSource, {{0x2500001, u"Z:\\music\\two.flac"}}),
                         Record(kRecordAudioFileSource, {{0x2500001, u"Z:\\music\\three.flac"}}),
                         Record(kRecordMergeEffect, {})}),
                 Record(kRecordProjectCdText, {{0x230000C, u"1033"}},
                        {Record(kRecordCdTextLanguage, {{0x2300011, u"9"}, {0x2500008, u"Album"}}),
                         Record(kRecordCdTextLanguage, {{0x2300011, u"7"}, {0x2500008, u"Sammlung"}})})});
}

// Records equal in type, entries and children, in order.
void ExpectSameRecord(const KflContainer& a, const KflContainer& b, const std::string& where = "root") {
  // Type and entries use EXPECT so that one run reports both. The child count uses ASSERT because
  // the loop indexes both lists. The where text grows on the way down, so a message such as
  // layout/0/1 points to the second child of the first track.
  EXPECT_EQ(a.RecordType(), b.RecordType()) << where;
  EXPECT_EQ(a.Entries(), b.Entries()) << where;
  ASSERT_EQ(a.Children().size(), b.Children().size()) << where;
  for (size_t i = 0; i < a.Children().size(); ++i) ExpectSameRecord(a.Children()[i], b.Children()[i], where + "/" + std::to_string(i));
}


class AudioProjectFileTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, which the count of files left behind at the end of the refusal
  // test depends on.
  void SetUp() override { folder = tmtest::FreshTestFolder("audio_project_file"); }
  // Path and Host name the same file in two forms: the Windows form goes to the writer and the
  // loaders, the host form to the helpers that read and write raw bytes.
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(folder + "/" + name); }
  std::string Host(const std::string& name) { return folder + "/" + name; }
  // An audio project of kind 2: the record and no data part.
  static void AudioOnly(FakeProjectSource& project, const KflContainer& record) {
    // Both settings are needed: the record is what the fake hands over on saving, and noFileSystem
    // keeps the data part out of the file.
    project.audioRecord = record;
    project.noFileSystem = true;
  }
  std::string folder;
};

TEST_F(AudioProjectFileTest, AudioFileBytes) {
  FakeProjectSource project;
  AudioOnly(project, Record(kRecordAudioLayout, {{0x2400001, u"9"}},
                            {Record(kRecordTrack, {{0x2500008, u"Song"}}), Record(kRecordProjectCdText, {})}));
  // Without a settings record the section holds the audio block only.
  project.noSettings = true;
  CProjectFileWriter writer;
  ASSERT_TRUE(writer.WriteProjectFile(kWriteAudioProject, &project, Path("a.kfp"), 1, 0)) << tmtest::Narrow(writer.LastError());
  // A record opens with a colon and its type number in lower case hexadecimal and closes with the
  // same number after a slash. Its entries come first and its children after them, and a record
  // with nothing inside, here 0x200000e, still gets both lines.
  ProjectFileBuilder expected;
  expected.Head().Lines({u"", u"[ApplicationSettings]", u":AUDIO", u":0x2000001", u"0x2400001=9", u":0x2000002",
                         u"0x2500008=Song", u":/0x2000002", u":0x200000e", u":/0x200000e", u":/0x2000001", u":/AUDIO", u""});
  // The text is compared first because its failure message can be read. The byte comparison after
  // it also covers the encoding and the line ends.
  EXPECT_EQ(tmtest::Narrow(tmtest::ProjectText(tmtest::ReadBytes(Host("a.kfp")))), tmtest::Narrow(expected.Text()));
  EXPECT_EQ(tmtest::ReadBytes(Host("a.kfp")), expected.Bytes());

  // With application settings: the ":Forgel" block comes first in the same section.
  project.noSettings = false;
  project.Settings().Set(0x2500002, u"two");
  ASSERT_TRUE(writer.WriteProjectFile(kWriteAudioProject, &project, Path("b.kfp"), 1, 0)) << tmtest::Narrow(writer.LastError());
  ProjectFileBuilder withSettings;
  withSettings.Head().Lines({u"", u"[ApplicationSettings]", u":Forgel", u":0x30000001", u"0x2500002=two", u":/0x30000001",
                             u":/Forgel", u":AUDIO", u":0x2000001", u"0x2400001=9", u":0x2000002", u"0x2500008=Song",
                             u":/0x2000002", u":0x200000e", u":/0x200000e", u":/0x2000001", u":/AUDIO", u""});
  // Both blocks share one section, so a single header line is expected, with the settings block
  // closed before the audio block opens.
  EXPECT_EQ(tmtest::ReadBytes(Host("b.kfp")), withSettings.Bytes());
  // And the reader finds both.
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(Path("b.kfp")));
  // The audio block in the same section must not leak into the settings: its 0x2400001 entry would
  // raise the count above one.
  ASSERT_EQ(reader.ApplicationSettings().size(), 1u);
  EXPECT_EQ(reader.ApplicationSettings()[0].value, u"two");
}

TEST_F(AudioProjectFileTest, RecordsReadBackAsWritten) {
  // Records nested as deep as the format allows, and one level more refused on both sides.
  auto nested = [](size_t depth) {
    KflContainer leaf = Record(kRecordTrack, {{0x2300003, u"1"}});
    for (size_t i = 1; i < depth; ++i) leaf = Record(kRecordTrack, {{0x2300003, std::u16string(1, char16_t(u'a' + i % 26))}}, {leaf});
    return Record(kRecordAudioLayout, {}, {leaf});
  };
  // Two of the cases sit on a limit. A value of 1023 characters is the longest accepted, as the
  // next test refuses 1024. The layout record plus kMaxRecordDepth - 1 tracks makes exactly
  // kMaxRecordDepth levels.
  struct Case {
    const char* name;
    KflContainer record;
  } cases[] = {
      {"layout", LayoutRecord()},
      {"empty layout", Record(kRecordAudioLayout, {})},
      {"long value", Record(kRecordAudioLayout, {{0x2500008, std::u16string(1023, u'x')}})},
      {"deepest", nested(inf::kMaxRecordDepth - 1)},
  };
  for (const Case& c : cases) {
    FakeProjectSource project;
    AudioOnly(project, c.record);
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.WriteProjectFile(kWriteAudioProject, &project, Path("r.kfp"), 1, 0)) << c.name << " "
                                                                                              << tmtest::Narrow(writer.LastError());
    KflContainer read;
    // LoadAudioRecords reads the records without a project to load into, so this is a test of the
    // file format alone, from the writer through to the reader.
    ASSERT_TRUE(LoadAudioRecords(Path("r.kfp"), &read)) << c.name;
    ExpectSameRecord(read, c.record, c.name);
  }
}

TEST_F(AudioProjectFileTest, UnstorableValuesAreRefusedAndTheOldFileKept) {
  // Three bytes that are no project file. If they are still there after a refused save, the writer
  // did not replace or empty the file before it had checked the values.
  const std::vector<uint8_t> old = {1, 2, 3};
  // These characters carry meaning in a file made of lines: a line break inside a title would let
  // the rest of it, here a section header, stand as a line of its own, and the equals sign
  // separates key and value. For the first case the error names the carriage return, which comes
  // before the line feed.
  struct Case {
    const char* name;
    std::u16string value;
    const char* named;  // what the error names
  } cases[] = {
      {"line break", u"Title\r\n[ProjectSettings]", "U+000D"},
      {"line feed", u"a\nb", "U+000A"},
      {"tab (the reader cuts it at a line end)", u"a\t", "U+0009"},
      {"equals sign", u"a=b", "'='"},
      {"too long", std::u16string(1024, u'x'), "1024 characters"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tmtest::WriteBytes(Host("keep.kfp"), old));
    FakeProjectSource project;
    AudioOnly(project, Record(kRecordAudioLayout, {}, {Record(kRecordTrack, {{0x2500008, c.value}})}));
    CProjectFileWriter writer;
    EXPECT_FALSE(writer.WriteProjectFile(kWriteAudioProject, &project, Path("keep.kfp"), 1, 0)) << c.name;
    const std::string error = tmtest::Narrow(writer.LastError());
    // The message has to lead to the spot: the key of the entry, the type number of the record
    // around it (0x2000002 is a track), and the reason for the refusal.
    EXPECT_NE(error.find("0x2500008"), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("0x2000002"), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(tmtest::ReadBytes(Host("keep.kfp")), old) << c.name;
  }
  // A layout whose own save fails, and records nested deeper than the reader reads.
  FakeProjectSource failing;
  AudioOnly(failing, Record(kRecordAudioLayout, {}));
  failing.audioFailure = BO_E_NOTFOUND;
  KflContainer deep = Record(kRecordTrack, {});
  // The innermost record plus kMaxRecordDepth wrappers makes one level more than the deepest
  // record that the round trip test accepts.
  for (size_t i = 0; i < inf::kMaxRecordDepth; ++i) deep = Record(kRecordTrack, {}, {deep});
  FakeProjectSource tooDeep;
  AudioOnly(tooDeep, deep);
  for (FakeProjectSource* project : {&failing, &tooDeep}) {
    CProjectFileWriter writer;
    EXPECT_FALSE(writer.WriteProjectFile(kWriteAudioProject, project, Path("keep.kfp"), 1, 0));
    EXPECT_FALSE(writer.LastError().empty());
    EXPECT_EQ(tmtest::ReadBytes(Host("keep.kfp")), old);
  }
  // One directory entry means that keep.kfp is all there is, after every refused save above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "no temporary file stays";
}

TEST_F(AudioProjectFileTest, BrokenAndCutBlocksAreRefused) {
  // Puts the given lines under a correct head and section header, so the fault of each case lies
  // in the block itself. Nothing closes the block automatically; a case that wants :/AUDIO has to
  // list it.
  auto file = [&](std::initializer_list<std::u16string_view> block) {
    ProjectFileBuilder b;
    b.Head().Lines({u"", u"[ApplicationSettings]"}).Lines(block);
    return b;
  };
  // Each case breaks one rule: closings match their openings, the block is closed and holds one
  // root record, that root comes before any entry, lines inside are records or entries, and
  // numbers are written as 0x with hexadecimal digits.
  struct Case {
    const char* name;
    ProjectFileBuilder text;
  } cases[] = {
      {"no audio block", file({u":Forgel", u":/Forgel"})},
      {"closing of another record", file({u":AUDIO", u":0x2000001", u":0x2000002", u":/0x2000003", u":/0x2000001", u":/AUDIO"})},
      {"block ends inside a record", file({u":AUDIO", u":0x2000001", u":0x2000002", u":/0x2000002", u":/AUDIO"})},
      {"file ends inside a record", file({u":AUDIO", u":0x2000001", u"0x2400001=9"})},
      {"no block end", file({u":AUDIO", u":0x2000001", u":/0x2000001"})},
      {"a line that is no record line", file({u":AUDIO", u":0x2000001", u"hello", u":/0x2000001", u":/AUDIO"})},
      {"key without its 0x", file({u":AUDIO", u":0x2000001", u"2400001=9", u":/0x2000001", u":/AUDIO"})},
      {"record number not hexadecimal", file({u":AUDIO", u":0xzz", u":/0xzz", u":/AUDIO"})},
      {"block opens with an entry", file({u":AUDIO", u"0x2400001=9", u":/AUDIO"})},
      {"more after the root", file({u":AUDIO", u":0x2000001", u":/0x2000001", u"0x1=2", u":/AUDIO"})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.text.WriteTo(Host("broken.kfp")));
    KflContainer read;
    EXPECT_FALSE(LoadAudioRecords(Path("broken.kfp"), &read)) << c.name;
  }
  // Nesting past the bound, as a hostile file may carry it.
  ProjectFileBuilder deep;
  deep.Head().Lines({u"", u"[ApplicationSettings]", u":AUDIO"});
  // The loop runs one time more than the allowed depth, and the next one writes as many closing
  // lines. The nesting is balanced, so the refusal cannot come from an unclosed record.
  for (size_t i = 0; i <= inf::kMaxRecordDepth; ++i) deep.Line(u":0x2000002");
  for (size_t i = 0; i <= inf::kMaxRecordDepth; ++i) deep.Line(u":/0x2000002");
  deep.Line(u":/AUDIO");
  ASSERT_TRUE(deep.WriteTo(Host("deep.kfp")));
  KflContainer read;
  EXPECT_FALSE(LoadAudioRecords(Path("deep.kfp"), &read));

  // A written file cut anywhere before its block's end reads as no project.
  FakeProjectSource project;
  AudioOnly(project, LayoutRecord());
  CProjectFileWriter writer;
  ASSERT_TRUE(writer.WriteProjectFile(kWriteAudioProject, &project, Path("whole.kfp"), 1, 0));
  const std::vector<uint8_t> whole = tmtest::ReadBytes(Host("whole.kfp"));
  const std::u16string text = tmtest::ProjectText(whole);
  // Turns a character position into a byte offset: two bytes stand before the text and each UTF-16
  // unit takes two more, so position 100 is byte 202. Cuts below this offset lose the whole
  // closing line.
  const size_t blockEnd = 2 + 2 * text.find(u":/AUDIO");
  // An odd step makes the cuts fall on character borders and in the middle of a character by
  // turns.
  for (size_t cut = 0; cut < blockEnd; cut += 7) {
    ASSERT_TRUE(tmtest::WriteBytes(Host("cut.kfp"), std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
    KflContainer partial;
    EXPECT_FALSE(LoadAudioRecords(Path("cut.kfp"), &partial)) << "cut at byte " << cut;
  }
}

// A target over a fake project: records handed to the layout's load, which may fail.
struct FakeAudioTarget {
  AudioProjectLoadTarget target;
  std::vector<KflContainer> loaded;
  HRESULT answer = BO_OK;
  int undone = 0;
  bool empty = true;
  FakeAudioTarget() {
    target.loadRecord = [this](IKflContainer* record) {
      // The record is copied before the answer is returned, so loaded shows what arrived even when
      // the layout then refuses it.
      loaded.push_back(*KflContainer::From(record));
      return answer;
    };
    target.isEmpty = [this] { return empty; };
    target.undo = [this] { ++undone; };
  }
};

TEST_F(AudioProjectFileTest, LoadHandsTheRecordsOverOnlyFromAWholeFile) {
  FakeProjectSource project;
  AudioOnly(project, LayoutRecord());
  // SaveAudioProjectFile and LoadAudioProjectFile are used as a pair here, in place of the writer
  // and record reader that the earlier tests call directly.
  ASSERT_TRUE(SaveAudioProjectFile(&project, Path("p.kfp")));

  FakeAudioTarget good;
  ASSERT_EQ(LoadAudioProjectFile(Path("p.kfp"), good.target), BO_OK);
  ASSERT_EQ(good.loaded.size(), 1u);
  ExpectSameRecord(good.loaded[0], LayoutRecord());
  EXPECT_EQ(good.undone, 0);

  // The layout's own refusal is the load's result, and what it added is taken back.
  FakeAudioTarget refusing;
  refusing.answer = BO_E_TOOMANYTRACKS;
  // The code the layout returned has to come through unchanged rather than as a general failure,
  // and undo has to run exactly once. A successful load must not call it.
  EXPECT_EQ(LoadAudioProjectFile(Path("p.kfp"), refusing.target), BO_E_TOOMANYTRACKS);
  EXPECT_EQ(refusing.undone, 1);

  // A project that is not empty, a missing file, a file that is no audio project, a cut one.
  FakeAudioTarget full;
  full.empty = false;
  EXPECT_EQ(LoadAudioProjectFile(Path("p.kfp"), full.target), BO_E_BUSY);
  FakeAudioTarget missing;
  EXPECT_EQ(LoadAudioProjectFile(Path("none.kfp"), missing.target), BO_E_WRITEFAILED);
  ProjectFileBuilder data;
  // A correct head and section without any audio block, so the refusal rests on what the file
  // lacks.
  data.Head().Lines({u"", u"[ProjectSettings]", u"KFLVer=80"});
  ASSERT_TRUE(data.WriteTo(Host("data.kfp")));
  const std::vector<uint8_t> whole = tmtest::ReadBytes(Host("p.kfp"));
  // Forty bytes are twenty UTF-16 units, more than the closing :/AUDIO line and the empty line
  // after it take up, so the file ends while a record is still open.
  ASSERT_TRUE(tmtest::WriteBytes(Host("cut.kfp"), std::vector<uint8_t>(whole.begin(), whole.end() - 40)));
  for (const char* name : {"data.kfp", "cut.kfp"}) {
    FakeAudioTarget target;
    EXPECT_EQ(LoadAudioProjectFile(Path(name), target.target), BO_E_BUSY) << name;
    EXPECT_TRUE(target.loaded.empty()) << name << ": nothing reaches the layout";
  }
  // The refusals for a full project and a missing file must also come before the layout is given
  // anything.
  for (FakeAudioTarget* t : {&full, &missing}) EXPECT_TRUE(t->loaded.empty());
}

TEST_F(AudioProjectFileTest, DataPartOfAMixedProjectLoadsWithIt) {
  FakeProjectSource project;
  project.audioRecord = LayoutRecord();
  // Kind 3 marks a project with audio and data. AudioOnly is not called here, so the file system
  // stays in play and its tree and labels are written next to the audio block.
  project.layout->SetLong(AttrProjectKind, 3);
  IFileSystemObject* fs = project.tree.fileSystem.Get();
  fs->SetString(ATTR_VOLUME_LABEL, u"MIXED");
  fs->SetString(ATTR_PUBLISHER_ID, u"Pub");
  auto sub = tmtest::AddFolder(project.tree.root.Get(), u"Extras", u"EXTRAS");
  // An offline entry needs no file on the disk: the name, the size 1234 and the source path are
  // all that the tree has to carry through the file.
  ASSERT_EQ(tmtest::AddOffline(sub.Get(), u"notes.txt", 1234, nullptr, u"", u"Z:\\src\\notes.txt"), BO_OK);
  ASSERT_TRUE(SaveAudioProjectFile(&project, Path("mixed.kfp")));
  EXPECT_EQ(CInfReader::GetProjectTypeFromFile(Path("mixed.kfp")), 3);

  FakeProjectSource loaded;
  FakeAudioTarget target;
  // Giving the target a file system is what tells the loader that the project has a data part. The
  // checks at the end leave it out, or add it, to provoke a mismatch.
  target.target.data.fileSystem = loaded.tree.fileSystem.Get();
  bool validationOff = false;
  // Remembers the last call. The loader may switch validation off while it fills the tree, but it
  // has to be on again when the load returns.
  target.target.data.setValidation = [&](bool on) { validationOff = !on; };
  ASSERT_EQ(LoadAudioProjectFile(Path("mixed.kfp"), target.target), BO_OK);
  EXPECT_FALSE(validationOff);
  ASSERT_EQ(target.loaded.size(), 1u);
  ExpectSameRecord(target.loaded[0], LayoutRecord());
  EXPECT_EQ(tmtest::TreeLines(loaded.tree.root.Get()), tmtest::TreeLines(project.tree.root.Get()));
  // The comparison before this one would also pass if both trees were empty, so the expected lines
  // are spelled out as well.
  EXPECT_EQ(tmtest::TreeLines(loaded.tree.root.Get()), (std::vector<std::string>{"Extras/", "Extras/notes.txt 1234"}));
  EXPECT_EQ(ReadString(loaded.tree.fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u""), u"MIXED");
  EXPECT_EQ(ReadString(loaded.tree.fileSystem.Get(), ATTR_PUBLISHER_ID).value_or(u""), u"Pub");

  // A layout that refuses its record leaves no tree behind: the undo empties it.
  FakeProjectSource refused;
  FakeAudioTarget refusing;
  refusing.answer = BO_E_INVALIDARG;
  refusing.target.data.fileSystem = refused.tree.fileSystem.Get();
  // Replaces the counting undo of the fake with one that clears the tree, so this part checks the
  // state that remains and not the number of calls.
  refusing.target.undo = [&] { refused.tree.root->RemoveAllChildren(); };
  EXPECT_EQ(LoadAudioProjectFile(Path("mixed.kfp"), refusing.target), BO_E_INVALIDARG);
  // The start values are not 0, so the sum of 0 below has to come from GetNodeCounts and not from
  // variables left as they were.
  ULONG files = 9, folders = 9;
  refused.tree.fileSystem->GetNodeCounts(&files, &folders);
  EXPECT_EQ(files + folders, 0u);

  // A file with a data part into a project without one, and the other way round: refused
  // before anything changes.
  FakeAudioTarget noDataPart;
  EXPECT_EQ(LoadAudioProjectFile(Path("mixed.kfp"), noDataPart.target), BO_E_BUSY);
  FakeProjectSource audioOnly;
  AudioOnly(audioOnly, LayoutRecord());
  ASSERT_TRUE(SaveAudioProjectFile(&audioOnly, Path("plain.kfp")));
  FakeProjectSource withTree;
  FakeAudioTarget dataPart;
  dataPart.target.data.fileSystem = withTree.tree.fileSystem.Get();
  // A plain audio file is not accepted as a mixed project with an empty tree: the data parts of
  // file and project must both be present or both be absent.
  EXPECT_EQ(LoadAudioProjectFile(Path("plain.kfp"), dataPart.target), BO_E_BUSY);
  // The refusal has to come before the record is handed over, which is why both lists of loaded
  // records are empty and not merely undone.
  EXPECT_TRUE(noDataPart.loaded.empty());
  EXPECT_TRUE(dataPart.loaded.empty());
}

}  // namespace

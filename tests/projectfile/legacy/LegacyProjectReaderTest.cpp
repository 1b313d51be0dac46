// The legacy binary reader over files built by the test builder: audio records, settings,
// volume descriptor, name tables, the folder tree in both entry orders, offline files, the
// boot record, CD-Text, and truncated or hostile files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/Paths.h"
#include "projectfile/LegacyProjectReader.h"
#include "support/DriveFixtures.h"
#include "support/LegacyProjectBuilder.h"
#include "support/WithinTime.h"
#include "support/ProjectFileBuilder.h"
#include "LegacyFakeTarget.h"

using tmtest::FakeLegacyTarget;
using tmtest::FakeNode;
using tmtest::LegacyProjectBuilder;
using tmtest::StringOf;

namespace {

// A key that is absent and a key with an empty text both come back as an empty string. Checks that
// a key was left out therefore call Find and compare with nullptr instead of using this helper.
std::u16string Text(const KflContainer& record, PersistKey k) {
  const std::u16string* t = record.Find(k);
  return t ? *t : std::u16string();
}

// Looks at direct children alone and stops at the first match in order. The pointer leads into the
// record's child list, so the record has to outlive it, as reader.Root() does in the tests below.
// A missing child gives nullptr, which callers test before dereferencing.
const KflContainer* ChildOfType(const KflContainer& record, ULONG type) {
  for (const KflContainer& child : record.Children()) {
    if (child.RecordType() == type) return &child;
  }
  return nullptr;
}

// The tree that the data project tests expect back: readme.txt in the root, and a Music folder
// holding song.mp3 and an empty folder Live. Its index numbers refer to the name table and volume
// texts that DataProject writes, so the two functions have to be changed together.
LegacyProjectBuilder::Folder SampleTree() {
  LegacyProjectBuilder::Folder root;
  // The first entry decides the order of the header numbers: its first three are not all 0.
  root.entry.attributes = 0x10;
  LegacyProjectBuilder::File readme;
  // The time is given high half first: 0x01D9 and 0x1234 are read back as the high and low file
  // time attributes. The final pair 0, 0 selects the first record name and the first volume text,
  // which makes the source path C:\readme.txt.
  readme.entry = {u"readme.txt", u"README.TXT", u"readme.txt", 0x20, 0x01D9, 0x1234, 0, 100, 0, 0};
  // The flag and the location belong together: the test expects the fixed flag as a boolean
  // attribute and 0x40 as the block number.
  readme.fixed = true;
  readme.location = 0x40;
  root.files.push_back(readme);
  LegacyProjectBuilder::Folder music;
  music.entry = {u"Music", u"MUSIC", u"Music", 0x10, 0, 0, 0, 0, 0, 0};
  LegacyProjectBuilder::File song;
  song.entry = {u"song.mp3", u"SONG.MP3", u"song.mp3", 0x20, 2, 3, 0, 5000, 1, 1};
  music.files.push_back(song);
  LegacyProjectBuilder::Folder live;
  live.entry = {u"Live", u"LIVE", u"Live", 0x10, 0, 0, 0, 0, 0, 0};
  music.folders.push_back(live);
  // push_back copies, so Music has to have its file and its subfolder before it goes into the
  // root. Anything added to the local variable afterwards would be missing from the tree.
  root.folders.push_back(music);
  return root;
}

// A complete data project in the order the reader takes its parts: descriptor, name table, volume
// texts, tree, data end, trailer. The earlierOrder flag changes how the folder entries are laid
// out and must not change the loaded result. The trailer picks the generation, 0x51515151 by
// default.
LegacyProjectBuilder DataProject(bool earlierOrder, uint16_t trailer = 0x5151) {
  LegacyProjectBuilder b = tmtest::MinimalDataProjectHead();
  b.VolumeDescriptor({u"Pub", u"App", u"Bib", u"Prep", u"Copy", u"Abs", u"LABEL", u"SET", u"xxxxxxxxxxxJoliet"}, 1, 2, 1)
      .RecordNameTable({{"C:\\", 0xFFFFFFFF}, {"Music\\", 0}}, true)
      .VolumeTexts({"DISC_ONE", "DISC_TWO"})
      .TreeMark()
      .U32(0x12345678)  // an unknown marker is passed over
      .FolderTree(SampleTree(), earlierOrder)
      .DataEnd()
      .Trailer(trailer);
  return b;
}

}  // namespace

TEST(LegacyGeneration, FromTheTrailer) {
  // Repeating the trailer gives the generation in the first case but is not the rule: 0x0030 and
  // 0xFFFF both give 0x50505050, and 0x1234 gives 0x60606060. The CD-Text tests below depend on
  // the difference between 0x5151 and 0x1234.
  EXPECT_EQ(legacy::GenerationOfTrailer(0x5151), 0x51515151u);
  EXPECT_EQ(legacy::GenerationOfTrailer(0x0030), 0x50505050u);
  EXPECT_EQ(legacy::GenerationOfTrailer(0xFFFF), 0x50505050u);
  EXPECT_EQ(legacy::GenerationOfTrailer(0x1234), 0x60606060u);
}

TEST(LegacyProjectType, FromTheFirstTenBytes) {
  const std::string folder = tmtest::FreshTestFolder("LegacyType");
  struct Case {
    uint32_t legacy;
    ULONG expected;
  };
  // The mapping is not one to one, as 1 and 6 both give 1. A number without a mapping, such as 99,
  // is still a successful call and reports type 0, so callers have to look at the type as well as
  // at the return value.
  const Case cases[] = {{1, 1}, {6, 1}, {3, 2}, {2, 4}, {10, 6}, {4, 3}, {7, 257}, {99, 0}};
  for (const Case& c : cases) {
    LegacyProjectBuilder b;
    b.Header(c.legacy);
    ASSERT_TRUE(b.WriteTo(folder + "/t.prj"));
    // The start value is none of the expected types, so a call that returned true without setting
    // the type would be noticed, also in the case that expects 0.
    ULONG type = 12345;
    EXPECT_TRUE(GetLegacyProjectType(plat::ToWindowsPath(folder + "/t.prj"), type));
    EXPECT_EQ(type, c.expected) << c.legacy;
  }
  // Four bytes, fewer than the ten the type is read from, so the call has to report failure.
  LegacyProjectBuilder shortFile;
  shortFile.U32(16);
  ASSERT_TRUE(shortFile.WriteTo(folder + "/s.prj"));
  ULONG type = 0;
  EXPECT_FALSE(GetLegacyProjectType(plat::ToWindowsPath(folder + "/s.prj"), type));
}

TEST(LegacyReader, DataProjectTreeInBothEntryOrders) {
  // The same expectations run for both layouts, so a difference in how the entries are read shows
  // up under the trace name of the order that caused it.
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier order" : "later order");
    FakeLegacyTarget target;
    // The path has to be spelled exactly as the reader composes it from the name table and the
    // file name. It is what makes song.mp3 arrive as an offline entry further down.
    target.unreachableSources = {u"C:\\Music\\song.mp3"};
    CLegacyProjectReader reader;
    ASSERT_EQ(reader.LoadBytes(DataProject(earlier).Data(), &target), BO_OK);
    EXPECT_EQ(reader.Generation(), 0x51515151u);
    EXPECT_EQ(reader.LegacyType(), 1u);
    EXPECT_EQ(StringOf(target.fileSystem.Get(), ATTR_PUBLISHER_ID), u"Pub");
    EXPECT_EQ(StringOf(target.fileSystem.Get(), ATTR_VOLUME_LABEL), u"LABEL");
    EXPECT_EQ(StringOf(target.fileSystem.Get(), ATTR_VOLUME_SET_LABEL), u"SET");
    EXPECT_EQ(target.fileSystemKind, 1u);  // "J" at the twelfth character
    EXPECT_EQ(target.isoParameters[1], 2u);
    EXPECT_EQ(target.layout->GetLong(ATTR_DATA_MODE), 20u);
    ASSERT_EQ(reader.VolumeTexts().size(), 2u);

    // Files come before folders among the children, at the root and inside Music alike, so the
    // indexes below are fixed: readme.txt is 0 and Music is 1.
    ASSERT_EQ(target.root.children.size(), 2u);
    const FakeNode& readme = *target.root.children[0];
    EXPECT_EQ(readme.longName, u"readme.txt");
    EXPECT_EQ(readme.sourcePath, u"C:\\readme.txt");
    EXPECT_EQ(readme.attributes->GetLong(ATTR_FILETIME_HIGH_DWORD), 0x01D9u);
    EXPECT_EQ(readme.attributes->GetLong(ATTR_FILETIME_LOW_DWORD), 0x1234u);
    EXPECT_TRUE(readme.attributes->GetBool(ATTR_FILE_AT_FIXED_LBN));
    EXPECT_EQ(readme.attributes->GetLong(ATTR_FILE_FOLDER_AT_LBN), 0x40u);

    const FakeNode& music = *target.root.children[1];
    EXPECT_TRUE(music.folder);
    // The name the node itself carries is not the folder's name from the file. The long and short
    // names are found in the node's attributes, so a lookup of Music by longName would fail in
    // this fake.
    EXPECT_EQ(music.longName, u"_7_0_7_0");
    EXPECT_EQ(StringOf(music.attributes.Get(), ATTR_LONG_NAME), u"Music");
    EXPECT_EQ(StringOf(music.attributes.Get(), ATTR_SHORT_NAME), u"MUSIC");
    EXPECT_EQ(music.attributes->GetLong(ATTR_ATTRIBUTES), 0x10u);
    ASSERT_EQ(music.children.size(), 2u);
    const FakeNode& song = *music.children[0];
    EXPECT_TRUE(song.offline);
    EXPECT_EQ(song.sourcePath, u"C:\\Music\\song.mp3");
    // For an offline file the size and time come from the project file's entry. The time halves 2
    // and 3 combine to 0x200000003.
    EXPECT_EQ(song.findData.size, 5000u);
    EXPECT_EQ(song.findData.lastWriteTime, (2ull << 32) | 3);
    EXPECT_EQ(StringOf(song.attributes.Get(), ATTR_VOLUME_LABEL), u"DISC_TWO");
    EXPECT_TRUE(music.children[1]->folder);
  }
}

TEST(LegacyReader, FileSystemFromTheNinthDescriptorText) {
  struct Case {
    std::u16string ninth;
    ULONG kind;
  };
  // A text shorter than twelve characters names no file system.
  const Case cases[] = {{u"xxxxxxxxxxxUDF", 2}, {u"xxxxxxxxxxxJ", 1}, {u"xxxxxxxxxxxI", 0}, {u"U", 0}, {u"", 0}};
  // Eleven filler characters put the deciding letter at index 11. The text U alone shows that the
  // length is checked first: it holds the letter but gives kind 0, the same as an empty text.
  for (const Case& c : cases) {
    LegacyProjectBuilder b = tmtest::MinimalDataProjectHead();
    b.VolumeDescriptor({u"", u"", u"", u"", u"", u"", u"", u"", c.ninth}, 0, 1, 0).DataEnd().Trailer(0x30);
    FakeLegacyTarget target;
    ASSERT_EQ(CLegacyProjectReader().LoadBytes(b.Data(), &target), BO_OK);
    EXPECT_EQ(target.fileSystemKind, c.kind);
    EXPECT_EQ(StringOf(target.fileSystem.Get(), ATTR_PUBLISHER_ID), u"");  // empty texts are not set
  }
}

TEST(LegacyReader, SettingsRecordAndHelper) {
  struct Case {
    uint32_t a, b, helper;
    bool creatable;
    ULONG closeMode;
    int created, released, texts;
  };
  // With a at 0 the close mode is 0; with a at 1, b chooses between 2 (b is 0) and 1 (b is 1). The
  // helper column asks for the helper, and a successful creation is paired with one release and
  // one text.
  const Case cases[] = {
      {0, 0, 0, true, 0, 0, 0, 0},
      {1, 0, 1, true, 2, 1, 1, 1},
      {1, 1, 1, true, 1, 1, 1, 1},
      {0, 0, 1, false, 0, 0, 0, 0},  // a helper that cannot be created is not used
  };
  for (const Case& c : cases) {
    FakeLegacyTarget target;
    target.helperCreatable = c.creatable;
    LegacyProjectBuilder b;
    b.Header(1).TrackList(0).AudioEnd().AddSettings({c.a, c.b, c.helper, 1, 1, u"legacy text"}).DataStart(1).Trailer(0x30);
    CLegacyProjectReader reader;
    ASSERT_EQ(reader.LoadBytes(b.Data(), &target), BO_OK);
    EXPECT_EQ(target.layout->GetLong(ATTR_LEAVE_OPEN_CLOSE_SESSION_CLOSE_DISC), c.closeMode);
    // This attribute and the settings flag are expected in every row, also where a, b and helper
    // are all 0, so they do not depend on those three.
    EXPECT_TRUE(target.layout->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING));
    EXPECT_TRUE(reader.SettingsFlag());
    EXPECT_EQ(target.helpersCreated, c.created);
    EXPECT_EQ(target.helpersReleased, c.released);
    ASSERT_EQ(static_cast<int>(target.helperTexts.size()), c.texts);
    if (c.texts) {
      EXPECT_EQ(target.helperTexts[0], u"legacy text");
    }
  }
}

TEST(LegacyReader, AudioTracksSourcesAndEffects) {
  LegacyProjectBuilder::Track first;
  first.title = u"Intro";
  first.gapBefore = 75;
  LegacyProjectBuilder::Source cd;
  cd.kind = 2;
  cd.name = u"Track01";
  // The length of a CD source is given in blocks. With 2352 bytes to a block, 1000 blocks must
  // also appear as 2352000 bytes.
  cd.b = 1000;
  cd.cdText1 = u"cd one";
  cd.signedByte = -1;
  first.sources.push_back(cd);
  // With k at 4 the track gets a fade whose length is r, 20, and no overlap effect. The second
  // track uses k at 16 and gets an overlap instead.
  first.k = 4;
  first.p = 10;
  first.r = 20;
  LegacyProjectBuilder::Track second;
  second.performer = u"Band";
  LegacyProjectBuilder::Source file;
  file.kind = 1;
  file.path = u"C:\\a.wav";
  // A file source gives its length in bytes, the reverse of the CD source: 7056 bytes are 3
  // blocks.
  file.c = 2352 * 3;
  file.fileText = u"later field";
  second.sources.push_back(file);
  second.k = 16;
  second.p = 8;
  second.q = 32;
  second.r = 6;

  LegacyProjectBuilder b;
  b.Header(3).TrackList(2).AddTrack(first, true).AddTrack(second, true).AudioEnd(true).AddSettings({}).DataStart(1);
  b.CdTextList({{{9, u"Album", u"Artist", {{u"t1", u"p1"}}}}, {{}}}, 9, 1).Trailer(0x5151);
  // The generation 0x51515151 reads no CD-Text list: it is still a valid file whose end is ignored.
  FakeLegacyTarget target;
  // Makes the fake accept the record tree, so that the end of the test can check that the layout
  // is loaded once with both tracks, not once for each track.
  target.persist = true;
  CLegacyProjectReader reader;
  ASSERT_EQ(reader.LoadBytes(b.Data(), &target), BO_OK);
  const KflContainer& root = reader.Root();
  EXPECT_EQ(root.RecordType(), kRecordAudioLayout);
  // Exactly the two tracks: a CD-Text block would have been a third child, so this count also
  // shows that the list at the end of the file was passed over.
  ASSERT_EQ(root.Children().size(), 2u);
  const KflContainer& t1 = root.Children()[0];
  EXPECT_EQ(Text(t1, key::kTitle), u"Intro");
  // A text that was not given leaves no key at all. Find is used because Text would return the
  // same empty string for an empty entry.
  EXPECT_EQ(t1.Find(key::kPerformer), nullptr);
  const KflContainer* gap = ChildOfType(t1, kRecordGapEffect);
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(Text(*gap, key::kGapBefore), u"75");
  const KflContainer* cdSource = ChildOfType(t1, kRecordCdTrackSource);
  ASSERT_NE(cdSource, nullptr);
  EXPECT_EQ(Text(*cdSource, key::kLengthBlocks), u"1000");
  EXPECT_EQ(Text(*cdSource, key::kLengthBytes), u"2352000");
  EXPECT_EQ(Text(*cdSource, key::kDrive), u"-1");
  const KflContainer* fade = ChildOfType(t1, kRecordFadeEffect);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(Text(*fade, key::kFadeOut), u"20");
  EXPECT_EQ(Text(*fade, key::kFadeCurve), u"EQPower");
  EXPECT_EQ(ChildOfType(t1, kRecordOverlapEffect), nullptr);

  const KflContainer& t2 = root.Children()[1];
  EXPECT_EQ(ChildOfType(t2, kRecordGapEffect), nullptr);
  const KflContainer* fileSource = ChildOfType(t2, kRecordAudioFileSource);
  ASSERT_NE(fileSource, nullptr);
  EXPECT_EQ(Text(*fileSource, key::kLengthBlocks), u"3");
  EXPECT_EQ(Text(*fileSource, key::kFileText), u"later field");
  const KflContainer* overlap = ChildOfType(t2, kRecordOverlapEffect);
  ASSERT_NE(overlap, nullptr);
  EXPECT_EQ(Text(*overlap, key::kOverlapIn), u"8");
  EXPECT_EQ(Text(*overlap, key::kOverlapLength), u"6") << "overlap R";
  EXPECT_EQ(Text(*overlap, key::kOverlapSplit), u"3") << "split R/2, never more than the overlap";
  EXPECT_EQ(target.persistLoads, 1);
  EXPECT_EQ(target.loadedRoot.Children().size(), 2u);
}

TEST(LegacyReader, CdTextListOfLaterAudioProjects) {
  LegacyProjectBuilder b;
  b.Header(3).TrackList(0).AudioEnd().AddSettings({}).DataStart(1);
  b.CdTextList({{{9, u"Album", u"Artist", {{u"t1", u"p1"}, {u"t2", u""}}}}, {{}}}, 9, 2).Trailer(0x1234);
  FakeLegacyTarget target;
  CLegacyProjectReader reader;
  ASSERT_EQ(reader.LoadBytes(b.Data(), &target), BO_OK);
  const KflContainer* block = ChildOfType(reader.Root(), kRecordProjectCdText);
  ASSERT_NE(block, nullptr);  // only the first block is kept
  EXPECT_EQ(reader.Root().Children().size(), 1u);
  EXPECT_EQ(Text(*block, key::kDefaultLanguage), u"9");
  ASSERT_EQ(block->Children().size(), 1u);
  const KflContainer& language = block->Children()[0];
  EXPECT_EQ(Text(language, key::kTitle), u"Album");
  ASSERT_EQ(language.Children().size(), 2u);
  // Track indexes count from 0, so the second title carries 1. Its empty performer is left out of
  // the record.
  EXPECT_EQ(Text(language.Children()[1], key::kTrackIndex), u"1");
  EXPECT_EQ(language.Children()[1].Find(key::kPerformer), nullptr);
}

TEST(LegacyReader, BootImageGoesToANewFileOfTheProject) {
  const std::string work = tmtest::FreshTestFolder("LegacyBoot");
  const std::string victim = work + "/victim.img";
  ASSERT_TRUE(tmtest::WriteBytes(victim, {'k', 'e', 'e', 'p'}));
  LegacyProjectBuilder b = tmtest::MinimalDataProjectHead(6);
  LegacyProjectBuilder::Folder root;
  root.entry.attributes = 0x10;
  // The tree lists the boot image under its own file name and a boot catalog next to an ordinary
  // file. Both boot entries must be left out of the loaded tree, and other.txt alone remains.
  LegacyProjectBuilder::File image, catalog, other;
  image.entry.longName = u"victim.img";
  catalog.entry.longName = u"BOOTCAT.BIN";
  other.entry.longName = u"other.txt";
  root.files = {image, catalog, other};
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  b.FolderTree(root).DataEnd().BootRecord(plat::ToWindowsPath(victim), 2, 0x7C0, 4, bytes).Trailer(0x30);

  FakeLegacyTarget target;
  target.workFolder = work;
  CLegacyProjectReader reader;
  ASSERT_EQ(reader.LoadBytes(b.Data(), &target), BO_OK);
  EXPECT_EQ(tmtest::ReadBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));  // never overwritten
  const std::u16string written = StringOf(target.boot.Get(), ATTR_FILE_NAME);
  ASSERT_FALSE(written.empty());
  const auto host = plat::ToHostPath(written);
  ASSERT_TRUE(host.has_value());
  // The path stored in the project supplies no folder for writing: the image lands directly in the
  // target's work folder even though the record names the victim's full path.
  EXPECT_EQ(std::filesystem::path(*host).parent_path(), std::filesystem::path(work));
  EXPECT_EQ(tmtest::ReadBytes(*host), bytes);
  EXPECT_EQ(target.boot->GetLong(ATTR_LOAD_SEGMENT), 0x7C0u);
  EXPECT_EQ(target.layout->GetLong(ATTR_SECTOR_COUNT), 4u);
  ASSERT_EQ(target.root.children.size(), 1u);
  EXPECT_EQ(target.root.children[0]->longName, u"other.txt");

  FakeLegacyTarget noBoot;
  noBoot.hasBoot = false;
  CLegacyProjectReader second;
  ASSERT_EQ(second.LoadBytes(b.Data(), &noBoot), BO_OK);
  // The flag is set by hand before another load, so finding it false afterwards proves that the
  // reader clears it when the target has no boot part. Without this line the check would pass on a
  // flag nobody had touched.
  noBoot.fileSystem->SetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION, true);
  ASSERT_EQ(CLegacyProjectReader().LoadBytes(b.Data(), &noBoot), BO_OK);
  EXPECT_FALSE(noBoot.fileSystem->GetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION));
}

TEST(LegacyReader, PathsAndResults) {
  const std::string folder = tmtest::FreshTestFolder("LegacyPaths");
  FakeLegacyTarget target;
  CLegacyProjectReader reader;
  // The two results tell the failures apart: an empty path is BO_E_BUSY, a path that cannot be
  // opened is BO_E_WRITEFAILED. The same reader goes on to load files after both, so a failure
  // must not spoil it.
  EXPECT_EQ(reader.Load(u"", &target), BO_E_BUSY);
  EXPECT_EQ(reader.Load(plat::ToWindowsPath(folder + "/missing.prj"), &target), BO_E_WRITEFAILED);
  ASSERT_TRUE(DataProject(false).WriteTo(folder + "/OLD.PRJ"));
  EXPECT_EQ(reader.Load(plat::ToWindowsPath(folder + "/old.prj"), &target), BO_OK);  // found without regard to case
  // A null target is allowed: the file is read and judged, and nothing is handed over.
  EXPECT_EQ(reader.Load(plat::ToWindowsPath(folder + "/old.prj"), nullptr), BO_OK);

  // From a disc, and never from a FIFO.
  const auto bytes = DataProject(false).Data();
  tmtest::ScopedOpticalImage disc(u'R', folder + "/optical", {{"OLD.PRJ", std::string(bytes.begin(), bytes.end())}});
  ASSERT_TRUE(disc.Loaded());
  FakeLegacyTarget fromDisc;
  EXPECT_EQ(reader.Load(u"R:\\old.prj", &fromDisc), BO_OK);
  ULONG type = 0;
  EXPECT_TRUE(GetLegacyProjectType(u"R:\\OLD.PRJ", type));
  // Opening a FIFO for reading normally waits until some process opens it for writing, and none
  // does here. The reader has to turn the path down without such a wait.
  ASSERT_EQ(mkfifo((folder + "/pipe.prj").c_str(), 0600), 0);
  const std::u16string pipe = plat::ToWindowsPath(folder + "/pipe.prj");
  // The path is captured by value, and the target and reader are locals of the lambda, so the load
  // touches nothing in the frame of the test if it outlasts the second.
  auto answer = tmtest::WithinTime(std::chrono::seconds(1), [pipe] {
    FakeLegacyTarget target;
    CLegacyProjectReader blocked;
    return blocked.Load(pipe, &target);
  });
  ASSERT_TRUE(answer) << "the load blocked";
  EXPECT_EQ(*answer, BO_E_WRITEFAILED);
}

TEST(LegacyReader, TruncatedAndHostileFilesFailCleanly) {
  const auto full = DataProject(false).Data();
  // Every cut of a valid file fails (or, for cuts inside the trailer, still loads) without a crash.
  for (size_t cut = 0; cut + 2 < full.size(); cut += 3) {
    FakeLegacyTarget target;
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(CLegacyProjectReader().LoadBytes(bytes, &target), BO_E_BUSY) << cut;
  }
  struct Case {
    const char* what;
    LegacyProjectBuilder file;
  };
  auto head = [] { return tmtest::MinimalDataProjectHead(); };
  // Each file claims more than it holds or breaks a rule of the format. The counts and lengths
  // have to be measured against the bytes that remain before they are used. In the cyclic table a
  // names b as parent and b names a, so a path joined by following parents would never end.
  Case cases[] = {
      {"huge track count", [] { LegacyProjectBuilder b; b.Header(3).TrackList(0xFFFFFFFF); return b; }()},
      {"text longer than the file", [] { LegacyProjectBuilder b; b.Header(3).TrackList(1).U32(18).U32(0).U32(0x7FFFFFF0); return b; }()},
      {"huge file count", [&] { auto b = head(); b.U32(0x04545454).Words(2).Wide(u"").Wide(u"").Wide(u"").Words(7).U32(0xFFFFFFFF); return b; }()},
      {"cyclic name table", [&] { auto b = head(); b.RecordNameTable({{"a", 1}, {"b", 0}}, true).DataEnd(); return b; }()},
      {"no data end", [&] { auto b = head(); b.U32(0x12345678); return b; }()},
      {"boot image beyond the file", [] { auto b = tmtest::MinimalDataProjectHead(6); b.DataEnd().Wide(u"Z:\\x").Blob(0).Blob(0).U32(0).U16(0).U16(0).U32(1000); return b; }()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLegacyTarget target;
    EXPECT_EQ(CLegacyProjectReader().LoadBytes(c.file.Data(), &target), BO_E_BUSY);
  }
  // Folders nested deeper than the reader allows.
  LegacyProjectBuilder deep = head();
  // The first number starts a folder tree, as in the huge file count case; the root entry and a
  // file count of 0 follow. Each turn of the loop then adds a folder count of 1, the entry of that
  // folder and its own file count of 0, giving 200 folders one inside the other.
  deep.U32(0x04545454).Words(2).Wide(u"").Wide(u"").Wide(u"").Words(7).U32(0);
  for (int i = 0; i < 200; ++i) deep.U32(1).Words(2).Wide(u"d").Wide(u"D").Wide(u"d").Words(7).U32(0);
  FakeLegacyTarget target;
  EXPECT_EQ(CLegacyProjectReader().LoadBytes(deep.Data(), &target), BO_E_BUSY);
}

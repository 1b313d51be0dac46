// Source streams over real audio files (codec module) and the track's record: attribute
// routing, redirection, the stamp carried both ways, copies of sources, and a save that loads
// back into a fresh track and saves again to the same tree.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sstream>

#include "AudioStreamTestSupport.h"
#include "audio/AudioTrack.h"
#include "audio/OverlapEffect.h"
#include "audio/SourceStream.h"
#include "framework/KflContainer.h"
#include "framework/PersistKeys.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "support/AudioFixtures.h"
#include "support/AudioTestDoubles.h"
#include "support/FakeAudioTrack.h"

namespace {

using fixtures::AudioFileSpec;

// The record as text: type, entries and children, depth first.
void Dump(const KflContainer& record, std::ostringstream& out, int depth = 0) {
  // Each level of depth indents by two spaces and entries get one more, so a child at depth 1
  // starts in column 2 and its entries in column 3. std::hex stays in force on a stream until it
  // is undone, hence the std::dec after each number.
  out << std::string(depth * 2, ' ') << std::hex << record.RecordType() << std::dec << "\n";
  for (const auto& [key, text] : record.Entries()) {
    out << std::string(depth * 2 + 1, ' ') << std::hex << key << std::dec << "=";
    // Any unit from 128 up is printed as '?', so two records that differ only in such characters
    // give the same dump. Keep the test strings ASCII where the dump has to tell them apart.
    for (char16_t c : text) out << static_cast<char>(c < 128 ? c : '?');
    out << "\n";
  }
  for (const auto& child : record.Children()) Dump(child, out, depth + 1);
}

// Starts the recursion at depth 0 and returns one string, so a failed comparison of two trees
// prints both as readable text.
std::string Dump(const KflContainer& record) {
  std::ostringstream out;
  Dump(record, out);
  return out.str();
}

// Looks at the direct children only and keeps their order, so a test can check which records were
// written and in what sequence.
std::vector<ULONG> ChildTypes(const KflContainer& record) {
  std::vector<ULONG> types;
  for (const auto& child : record.Children()) types.push_back(child.RecordType());
  return types;
}

// Each test gets its own layout and passes its own name for the folder. The tracks made within one
// test all share that one layout.
class SourcePersistenceTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The result is kept in a static flag because a fixture object
  // lives for a single test, while SetUp has to consult the flag before each one.
  static void SetUpTestSuite() { registered = audiotest::RegisterCodecModule(); }
  void SetUp() override {
    ASSERT_TRUE(registered) << "codec module not registered";
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    InterfacePtr<CFakeAudioLayout> made;
    ASSERT_EQ(MakeObject<CFakeAudioLayout>(made.Put()), 0u);
    layout = made;
  }
  // Writes a 16-bit stereo WAV at 44100 Hz and returns its Windows path, the form SetFile and
  // AddSourceFromFile are given. The tests pass multiples of 588 frames, which is one block: 588 *
  // 40 frames make a source of 40 blocks. EXPECT is used because ASSERT cannot return from a
  // function that yields a value.
  std::u16string File(const std::string& name, uint64_t frames) {
    std::string host = folder + "/" + name;
    EXPECT_TRUE(fixtures::WriteAudioFile(host, AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames)));
    return plat::ToWindowsPath(host);
  }
  // The layout is set before the track is handed out, so no test works with a track that lacks
  // one.
  InterfacePtr<IAudioTrackInternal> Track() {
    InterfacePtr<CAudioTrack> made;
    EXPECT_EQ(MakeObject<CAudioTrack>(made.Put()), 0u);
    InterfacePtr<IAudioTrackInternal> track(made);
    track->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
    return track;
  }
  InterfacePtr<CSourceStream> Source() {
    InterfacePtr<CSourceStream> source;
    EXPECT_EQ(MakeObject<CSourceStream>(source.Put()), 0u);
    return source;
  }
  // AddSourceFromFile makes the source but does not put it in the list; that takes the Insert,
  // where the index 0xFFFFFFFF appends. A failing ASSERT leaves only this helper, and the calling
  // test runs on.
  void Add(IAudioTrack* track, const std::u16string& path) {
    InterfacePtr<IAudioSource> source;
    ASSERT_EQ(track->AddSourceFromFile(path.c_str(), source.Put()), 0u);
    InterfacePtr<IAudioStreamList> list;
    ASSERT_EQ(list.QueryFrom(track), 0u);
    ASSERT_EQ(list->Insert(0xFFFFFFFF, source.Get()), 0u);
  }
  // Pulls the track's output to its end, 27 blocks at a time. Read takes the wanted block count
  // and gives back the count delivered, so only that many blocks are appended. An error or an
  // empty read ends the loop as well, and the bytes gathered so far are returned.
  static std::vector<BYTE> ReadOutput(IAudioTrack* track) {
    InterfacePtr<IAudioSource> out;
    EXPECT_EQ(track->GetOutputStream(out.Put()), 0u);
    if (!out) return {};
    EXPECT_EQ(out->Open(), 0u);
    std::vector<BYTE> all, buffer(27 * kAudioBlockBytes);
    bool end = false;
    while (!end) {
      ULONG count = 27;
      if (out->Read(buffer.data(), &count, &end) != 0 || count == 0) break;
      all.insert(all.end(), buffer.begin(), buffer.begin() + count * kAudioBlockBytes);
    }
    out->Close();
    return all;
  }

  static inline bool registered = false;
  audiotest::DefaultLanguageScope language{9};
  std::string folder;
  InterfacePtr<CFakeAudioLayout> layout;
};

// A source with no file still answers attribute calls, since these fall back to its own store,
// while whatever needs the decoder reports BO_E_NOTREADY. Close succeeds even though Open did not.
TEST_F(SourcePersistenceTest, UnboundSourceAnswersFromItsOwnStore) {
  auto source = Source();
  IAudioSource* stream = static_cast<IAudioSource*>(source.Get());
  EXPECT_EQ(stream->Open(), BO_E_NOTREADY);
  EXPECT_EQ(stream->Close(), 0u);
  ULONG length = 7;
  EXPECT_EQ(stream->GetLength(&length), BO_E_NOTREADY);
  InterfacePtr<CFakeAudioLayout> target;
  ASSERT_EQ(MakeObject<CFakeAudioLayout>(target.Put()), 0u);
  ASSERT_EQ(stream->GetFormat(target.Get()), 0u);
  EXPECT_EQ(target->GetLong(ATTR_LENGTH_IN_BLOCKS), 0u);
  EXPECT_EQ(target->GetLong(ATTR_DATA_MODE), 10u);
  // The refused null path must not leave a decoder behind, which the next check confirms.
  EXPECT_EQ(source->SetFile(nullptr), BO_E_INVALIDARG);
  EXPECT_FALSE(source->HasDecoder());
  ASSERT_EQ(source->SetBool(AttrForceCaching, true), 0u);
  EXPECT_TRUE(source->GetBool(AttrForceCaching));
  ULONG index = 0;
  source->GetCacheIndex(&index);
  EXPECT_EQ(index, kNoCacheIndex);
  KflContainer record;
  EXPECT_EQ(InterfacePtr<IPersistItem>(source)->Save(&record), BO_E_NOTREADY);
}

// The attributes are set by hand instead of through SetFile, and the test writes no files at these
// paths, so the outcome rests on the attributes alone. The upper-case .CDA shows that the
// extension is matched without regard to case. In the last case the path says E while the drive
// attribute says F, and no decoder may remain.
TEST_F(SourcePersistenceTest, DecoderFollowsTheExtensionAndTheDriveMustMatch) {
  struct Case {
    const char16_t* path;
    char16_t drive;
    HRESULT expected;
    bool cdTrack;
  } cases[] = {{u"E:\\Track03.CDA", u'E', 0, true},
               {u"E:\\song.wav", u'E', 0, false},
               {u"E:\\Track03.cda", u'F', BO_E_BUSY, false}};
  for (const auto& k : cases) {
    auto source = Source();
    source->SetString(AttrSourcePath, k.path);
    source->SetLong(AttrSourceDrive, k.drive);
    source->SetLong(AttrSourceStamp, 1234);
    EXPECT_EQ(source->OpenDecoder(nullptr), k.expected) << (char)k.drive;
    EXPECT_EQ(source->HasDecoder(), k.expected == 0);
    // The checks below ask the decoder, which a refused case does not have.
    if (k.expected != 0) continue;
    EXPECT_EQ(source->GetBool(AttrIsCdTrack), k.cdTrack) << "the decoder's flag";
    EXPECT_EQ(ReadString(static_cast<ISourceStream*>(source.Get()), AttrSourcePath).value_or(u""), k.path);
    char16_t* streamPath = nullptr;
    ASSERT_EQ(source->GetStreamPath(&streamPath), 0u);
    EXPECT_EQ(std::u16string(streamPath), k.path);
    // The returned path belongs to the caller, who gives it back through the source's own Free.
    source->Free(streamPath);
  }
}

TEST_F(SourcePersistenceTest, FileSourceCarriesItsIdentityAndStamp) {
  auto path = File("Song.wav", 588 * 40);
  auto source = Source();
  ASSERT_EQ(source->SetFile(path.c_str()), 0u);
  EXPECT_EQ(source->GetLong(AttrSourceStamp), 40u) << "the decoder's length in blocks";
  // The drive is stored as the character code of the letter, the first unit of the Windows path.
  EXPECT_EQ(source->GetLong(AttrSourceDrive), static_cast<ULONG>(path[0]));
  EXPECT_EQ(source->GetLong(ATTR_DISC_UNIQUE_SIGNATURE), 0u);
  EXPECT_EQ(ReadString(static_cast<ISourceStream*>(source.Get()), AttrSourceFileName).value_or(u""), u"Song.wav");
  // The first three units are the volume root, a letter followed by a colon and a backslash.
  auto label = plat::GetVolumeLabel(path.substr(0, 3));
  // The two fallbacks differ on purpose. A volume without a label must give an empty attribute,
  // whereas an attribute that is absent reads as "?" and fails the check.
  EXPECT_EQ(ReadString(static_cast<ISourceStream*>(source.Get()), AttrSourceVolumeLabel).value_or(u"?"),
            label.value_or(u""));
  EXPECT_FALSE(source->GetBool(AttrIsCdTrack));
  // Reopened from the attributes alone: the stamp goes back to the decoder as its length.
  ASSERT_EQ(source->OpenDecoder(nullptr), 0u);
  ULONG length = 0;
  ASSERT_EQ(static_cast<IAudioSource*>(source.Get())->GetLength(&length), 0u);
  EXPECT_EQ(length, 40u);
}

// Opening the decoder on another file redirects only the stream. GetStreamPath then names the
// cached file, while the saved record keeps the source's own path; otherwise a reloaded track
// would point at the cached copy.
TEST_F(SourcePersistenceTest, RedirectedSourceKeepsAndSavesItsOwnPath) {
  auto own = File("own.wav", 588 * 10);
  auto cached = File("cached.wav", 588 * 10);
  auto source = Source();
  ASSERT_EQ(source->SetFile(own.c_str()), 0u);
  ASSERT_EQ(source->OpenDecoder(cached.c_str()), 0u);
  bool redirected = false;
  source->IsRedirected(&redirected);
  EXPECT_TRUE(redirected);
  char16_t* streamPath = nullptr;
  ASSERT_EQ(source->GetStreamPath(&streamPath), 0u);
  EXPECT_EQ(std::u16string(streamPath), cached);
  source->Free(streamPath);
  KflContainer record;
  ASSERT_EQ(InterfacePtr<IPersistItem>(source)->Save(&record), 0u);
  EXPECT_EQ(*record.Find(key::kSourcePath), own);
}

// Compares the rendered bytes of both tracks, not just their lists. The second half copies a track
// onto itself: it has one source, so the copy must end at two and must not go on to copy what it
// has just added.
TEST_F(SourcePersistenceTest, SourceCopiesPlayTheSame) {
  auto a = Track();
  Add(a.Get(), File("a.wav", 588 * 30));
  auto b = Track();
  ASSERT_EQ(b->AddSourceCopy(a.Get()), 0u);
  EXPECT_EQ(ReadOutput(b.Get()), ReadOutput(a.Get()));
  ASSERT_EQ(a->AddSourceCopy(a.Get()), 0u);
  ULONG count = 0;
  InterfacePtr<IAudioStreamList>(a)->GetCount(&count);
  EXPECT_EQ(count, 2u) << "a copy onto itself copies the sources it had";
  InterfacePtr<IAttributeContainer> text(b);
  // Nothing here sets a title on b, so the "a" can only have come along with the copied source of
  // a.wav.
  EXPECT_EQ(ReadString(text.Get(), ATTR_TITLE).value_or(u""), u"a");
}

// Gives each effect but the merge a value of its own and adds a second CD-Text language, so that a
// field lost in either Save or Load shows up as a difference between the two trees.
TEST_F(SourcePersistenceTest, SaveLoadSaveGivesTheSameTree) {
  auto track = Track();
  Add(track.Get(), File("one.wav", 588 * 200));
  Add(track.Get(), File("two.wav", 588 * 100));
  track->SetTrackNumber(4);
  InterfacePtr<IAudioEffect> effect;
  for (ULONG kind : {kEffectMerge, kEffectTruncate, kEffectFade, kEffectOverlap, kEffectGap, kEffectNormalization}) {
    ASSERT_EQ(track->AddEffect(kind, effect.Put()), 0u) << kind;
  }
  ASSERT_EQ(track->FindEffect(kEffectTruncate, effect.Put()), 0u);
  ASSERT_EQ(InterfacePtr<ITruncateEffect>(effect)->SetStartTrim(5), 0u);
  ASSERT_EQ(track->FindEffect(kEffectFade, effect.Put()), 0u);
  ASSERT_EQ(InterfacePtr<IFadeInFadeOut>(effect)->SetFadeInLength(20), 0u);
  ASSERT_EQ(track->FindEffect(kEffectOverlap, effect.Put()), 0u);
  // The first number is the overlap length and the second its split, which may not exceed the
  // length: LoadFailures has 10 with a split of 20 refused.
  ASSERT_EQ(InterfacePtr<IOverlapEffect>(effect)->SetOverlap(30, 10), 0u);
  ASSERT_EQ(track->FindEffect(kEffectGap, effect.Put()), 0u);
  ASSERT_EQ(InterfacePtr<IGapEffect>(effect)->SetTrailingGap(75), 0u);
  ASSERT_EQ(track->FindEffect(kEffectNormalization, effect.Put()), 0u);
  ASSERT_EQ(InterfacePtr<INormalization>(effect)->SetFactor(0.8), 0u);
  InterfacePtr<ICdTextContainer> text(track);
  InterfacePtr<IAttributeContainer> german;
  ASSERT_EQ(text->AddLanguageBlock(7, german.Put()), 0u);
  german->SetString(ATTR_TITLE, u"Eins");
  german->SetString(ATTR_ARTIST_PERFORMER, u"Jemand");
  text->SetString(ATTR_ARTIST_PERFORMER, u"Someone");

  KflContainer first;
  ASSERT_EQ(InterfacePtr<IPersistItem>(track)->Save(&first), 0u);
  // Fixes the order of the children: sources first, then the effects, then the CD-Text record. The
  // effects come out here in the order in which they were added above.
  EXPECT_EQ(ChildTypes(first), (std::vector<ULONG>{kRecordAudioFileSource, kRecordAudioFileSource, kRecordMergeEffect,
                                                   kRecordTruncateEffect, kRecordFadeEffect, kRecordOverlapEffect,
                                                   kRecordGapEffect, kRecordNormalizationEffect, kRecordTrackCdText}));
  auto fresh = Track();
  ASSERT_EQ(InterfacePtr<IPersistItem>(fresh)->Load(&first), 0u);
  KflContainer second;
  ASSERT_EQ(InterfacePtr<IPersistItem>(fresh)->Save(&second), 0u);
  EXPECT_EQ(Dump(second), Dump(first));
  // Equal trees would not reveal a value that both saves leave out, so the audio of the loaded
  // track is compared as well.
  EXPECT_EQ(ReadOutput(fresh.Get()), ReadOutput(track.Get()));
}

// The unbound source at index 1 cannot be saved and leaves no child record. Save goes on to the
// gap effect and the CD-Text, and only then returns the source's error, so a failing result does
// not mean an empty record.
TEST_F(SourcePersistenceTest, SaveAnswersTheFirstFailureAndKeepsWhatItCould) {
  auto track = Track();
  Add(track.Get(), File("kept.wav", 588 * 10));
  auto unbound = Source();
  ASSERT_EQ(InterfacePtr<IAudioStreamList>(track)->Insert(1, static_cast<IAudioSource*>(unbound.Get())), 0u);
  ASSERT_EQ(track->AddEffect(kEffectGap, nullptr), 0u);
  KflContainer record;
  EXPECT_EQ(InterfacePtr<IPersistItem>(track)->Save(&record), BO_E_NOTREADY);
  EXPECT_EQ(ChildTypes(record), (std::vector<ULONG>{kRecordAudioFileSource, kRecordGapEffect, kRecordTrackCdText}));
}

// Load keeps what it read before a failure: with the bad overlap the result is BO_E_INVALIDARG,
// yet the source ahead of it is in the list. A child of unknown type is passed over without an
// error, while a top record that is not a track is refused.
TEST_F(SourcePersistenceTest, LoadFailures) {
  auto good = File("good.wav", 588 * 10);
  KflContainer source;
  source.SetRecordType(kRecordAudioFileSource);
  source.SetString(key::kSourcePath, good.c_str());
  source.SetLong(key::kLengthBlocks, 10);
  auto overlap = [](ULONG a, ULONG b) {
    KflContainer r;
    r.SetRecordType(kRecordOverlapEffect);
    r.SetLong(key::kOverlapLength, a);
    r.SetLong(key::kOverlapSplit, b);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<KflContainer> children;
    HRESULT expected;
    ULONG sources;
  } cases[] = {
      {"legacy overlap R, R/2", {source, overlap(6, 3)}, 0, 1},
      {"split beyond overlap", {source, overlap(10, 20)}, BO_E_INVALIDARG, 1},
      {"a source of an unknown type", {[] { KflContainer r; r.SetRecordType(0x2000099); return r; }()}, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    KflContainer record;
    record.SetRecordType(kRecordTrack);
    for (const auto& child : k.children) record.AppendChild(child);
    auto track = Track();
    EXPECT_EQ(InterfacePtr<IPersistItem>(track)->Load(&record), k.expected);
    ULONG count = 0;
    InterfacePtr<IAudioStreamList>(track)->GetCount(&count);
    EXPECT_EQ(count, k.sources);
  }
  KflContainer wrong;
  wrong.SetRecordType(kRecordGapEffect);
  EXPECT_EQ(InterfacePtr<IPersistItem>(Track())->Load(&wrong), BO_E_INVALIDARG);
}

}  // namespace

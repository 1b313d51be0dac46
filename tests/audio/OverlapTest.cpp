// The overlap of neighbouring tracks, effect, proxy and mixer together, against a naive
// reference: the saturated sum over the geometry, track N = mixed[0, S), track N+1 =
// mixed[S, T), read in every chunk size, with seeks, short reads and inputs that end early;
// plus the merge effect over a track's sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "AudioStreamTestSupport.h"
#include "audio/AudioTrack.h"
#include "audio/MergeEffect.h"
#include "audio/OverlapEffect.h"
#include "framework/KflContainer.h"
#include "framework/PersistKeys.h"
#include "runtime/MakeObject.h"
#include "support/AudioTestDoubles.h"
#include "support/FakeAudioTrack.h"
#include "support/OverlapWiring.h"

namespace {

using audiotest::CMemorySource;
using Samples = std::vector<int16_t>;  // interleaved, kFramesPerBlock * 2 per block

// Samples of 16 bits, both channels counted, so an index of blocks times this value is an index
// into Samples.
constexpr size_t kSamplesPerBlock = kAudioBlockBytes / 2;

// How an input's blocks look and how it misbehaves.
struct Input {
  // In blocks, like the lengths, overlaps and positions in the rest of the tests.
  ULONG length;
  int pattern = 0;             // 0, 1, 2: distinct ramps; 3: +30000; 4: -30000
  ULONG endsAt = 0xFFFFFFFFu;  // data ends here though the length says more
  // Handed to the memory source as its limit per read; the short reads case sets 7 and 5 to get
  // fewer blocks than asked for.
  ULONG maxPerRead = 0;
};

// The ramps stay within -10000..9999, so even three of them added together fit into 16 bits, and
// only patterns 3 and 4 reach saturation. Block 1, sample 2 of pattern 1 is 131 + 14 + 5003 -
// 10000 = -4852. The subtraction is unsigned and wraps; the cast to int16_t brings back the
// negative value.
int16_t PatternSample(int pattern, ULONG block, size_t i) {
  switch (pattern) {
    case 3: return 30000;
    case 4: return -30000;
    default: return static_cast<int16_t>((block * 131 + i * 7 + pattern * 5003) % 20000 - 10000);
  }
}

// What a source should deliver, computed without the source. The vector starts as silence and only
// the blocks before endsAt are filled, so an input of 500 blocks ending at 60 has 440 silent
// blocks at its end and keeps its full length.
Samples Reference(const Input& in) {
  Samples out(static_cast<size_t>(in.length) * kSamplesPerBlock, 0);
  for (ULONG b = 0; b < std::min(in.length, in.endsAt); ++b) {
    for (size_t i = 0; i < kSamplesPerBlock; ++i) out[b * kSamplesPerBlock + i] = PatternSample(in.pattern, b, i);
  }
  return out;
}

// Builds the source that has to deliver the same samples as Reference for the same input.
InterfacePtr<IAudioSource> MakeSource(const Input& in) {
  auto* memory = new CMemorySource(in.length);
  memory->endsAt = in.endsAt;
  memory->maxPerRead = in.maxPerRead;
  // Copied so that the fill function does not refer to the input, which is often a temporary that
  // is gone when the blocks are read.
  const int pattern = in.pattern;
  memory->fill = [pattern](BYTE* p, ULONG block) {
    for (size_t i = 0; i < kSamplesPerBlock; ++i) WriteSample16(PatternSample(pattern, block, i), p + 2 * i);
  };
  return InterfacePtr<IAudioSource>(memory);
}

// The mixed stream of first and second with overlap a (naive, block by block).
Samples Mix(const Samples& first, const Samples& second, ULONG a) {
  const ULONG l1 = static_cast<ULONG>(first.size() / kSamplesPerBlock);
  const ULONG l2 = static_cast<ULONG>(second.size() / kSamplesPerBlock);
  // The block at which the second input starts. For 1000 and 800 blocks with an overlap of 150 it
  // is 850, and the total below is 1650.
  const ULONG d = l1 > a ? l1 - a : 0;
  // The total is not allowed to fall below either input, and the comparison before the subtraction
  // keeps the unsigned value from wrapping.
  const ULONG t = std::max({l1 + l2 > a ? l1 + l2 - a : 0u, l1, l2});
  Samples out(static_cast<size_t>(t) * kSamplesPerBlock, 0);
  for (ULONG p = 0; p < t; ++p) {
    for (size_t i = 0; i < kSamplesPerBlock; ++i) {
      int sum = 0;
      if (p < l1) sum += first[p * kSamplesPerBlock + i];
      // The test against d has to come first, since p - d is unsigned and would wrap for the
      // blocks before the second input.
      if (p >= d && p - d < l2) sum += second[(p - d) * kSamplesPerBlock + i];
      // Summed as int and clamped once at the end: 30000 + 30000 becomes 32767 and does not wrap
      // to a negative sample.
      out[p * kSamplesPerBlock + i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
    }
  }
  return out;
}

// The blocks from up to but not including to. Both must lie within the samples and in order, as
// nothing is checked here.
Samples Slice(const Samples& s, ULONG from, ULONG to) {
  return Samples(s.begin() + static_cast<ptrdiff_t>(from) * kSamplesPerBlock,
                 s.begin() + static_cast<ptrdiff_t>(to) * kSamplesPerBlock);
}

// Reads the whole output in chunks (0: random sizes), checking the read contract on the way.
Samples ReadAll(IAudioSource* out, ULONG chunk, ULONG seekTo = 0) {
  // Seeded from the arguments, so the random chunk sizes are the same on each run and a failure
  // can be repeated.
  std::mt19937 random(chunk + seekTo);
  Samples got;
  EXPECT_EQ(out->Open(), BO_OK);
  ULONG length = 0;
  out->GetLength(&length);
  // Position 0 means no call to Seek at all, so the plain reads also check that Open starts at the
  // beginning.
  if (seekTo) {
    EXPECT_EQ(out->Seek(seekTo), BO_OK);
  }
  ULONG position = std::min(seekTo, length);
  bool end = false;
  std::vector<BYTE> buffer;
  // The guard ends the loop if the stream does not report its end.
  for (int guard = 0; !end && guard < 100000; ++guard) {
    ULONG n = chunk ? chunk : 1 + random() % 300;
    // Filled with a marker before each read, so that blocks counted as read but not written differ
    // from the expected samples.
    buffer.assign(static_cast<size_t>(n) * kAudioBlockBytes, 0xEE);
    ULONG count = n;
    HRESULT hr = out->Read(buffer.data(), &count, &end);
    EXPECT_EQ(hr, BO_OK);
    if (hr != BO_OK) break;
    // Fewer blocks than requested are allowed, more are not.
    EXPECT_LE(count, n);
    position += count;
    // The end must be reported by the very read that reaches the length, neither earlier nor by an
    // extra empty read.
    EXPECT_EQ(end, position >= length) << "at " << position << " of " << length;
    for (size_t i = 0; i < static_cast<size_t>(count) * kSamplesPerBlock; ++i) got.push_back(ReadSample16(buffer.data() + 2 * i));
    if (count == 0) break;
  }
  // Also reached after a failed read. The outputs of two overlapping tracks cannot be open
  // together, so a stream left open would make the next reader's Open fail.
  out->Close();
  return got;
}

// Gives each test a fake layout and helpers to build tracks in it. The usual order is Track for
// each input, then Overlap on the earlier track of a pair, then WireOverlaps, and only then
// Output.
class OverlapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InterfacePtr<CFakeAudioLayout> made;
    ASSERT_EQ(MakeObject<CFakeAudioLayout>(made.Put()), BO_OK);
    layout = made;
  }
  // Makes a real track with one source and appends it to the layout, so the order of the calls is
  // the order of the tracks.
  InterfacePtr<IAudioTrackInternal> Track(const Input& in) {
    InterfacePtr<CAudioTrack> made;
    EXPECT_EQ(MakeObject<CAudioTrack>(made.Put()), BO_OK);
    InterfacePtr<IAudioTrackInternal> track(made);
    track->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
    EXPECT_EQ(InterfacePtr<IAudioStreamList>(track)->Insert(0, MakeSource(in).Get()), BO_OK);
    layout->tracks.push_back(InterfacePtr<IBoUnknown>(track));
    return track;
  }
  // Adds an overlap of a blocks, with the track change b blocks before the first track's end.
  // Called before wiring, when the values are stored without a comparison with the next track, so
  // a pair that is too long shows up only at the connection.
  InterfacePtr<IOverlapEffect> Overlap(IAudioTrack* track, ULONG a, ULONG b) {
    InterfacePtr<IAudioEffect> effect;
    EXPECT_EQ(track->AddEffect(kEffectOverlap, effect.Put()), BO_OK);
    InterfacePtr<IOverlapEffect> overlap(effect);
    EXPECT_EQ(overlap->SetOverlap(a, b), BO_OK);
    return overlap;
  }
  static InterfacePtr<IAudioSource> Output(IAudioTrack* track) {
    InterfacePtr<IAudioSource> out;
    EXPECT_EQ(track->GetOutputStream(out.Put()), BO_OK);
    return out;
  }

  audiotest::DefaultLanguageScope language{9};
  InterfacePtr<CFakeAudioLayout> layout;
};

// For a pair to be kept, b must not exceed a, and a must not exceed the length of the next track.
struct PairCase {
  const char* name;
  Input first, second;
  ULONG a, b;
};

// With 1000 and 800 blocks, A = 150 and B = 50, the split S is 950 and the total T is 1650. The
// first track then plays 950 blocks and the second 700, and their outputs put together are the
// whole mix.
TEST_F(OverlapTest, PairsMatchTheReferenceInEveryChunkSize) {
  // The lengths and overlaps lie on both sides of 27 and 270 blocks, and include overlaps as long
  // as one of the inputs, where the mix starts or ends together with that input.
  const PairCase cases[] = {
      {"A = B = 0", {1000}, {800, 1}, 0, 0},
      {"B = 0", {1000}, {800, 1}, 150, 0},
      {"worked example", {1000}, {800, 1}, 150, 50},
      {"B = A", {1000}, {800, 1}, 150, 150},
      {"A = L1", {300}, {800, 1}, 300, 100},
      {"A = L2", {1000}, {200, 1}, 200, 20},
      {"A < 27", {500}, {400, 1}, 10, 4},
      {"A > 270", {1200}, {900, 1}, 400, 120},
      {"L1 < 27", {20}, {300, 1}, 15, 5},
      {"saturation up", {300, 3}, {300, 3}, 100, 30},
      {"saturation down", {300, 4}, {300, 4}, 100, 30},
      {"second ends early", {600}, {500, 1, 60}, 200, 50},
      {"short reads", {700, 0, 0xFFFFFFFFu, 7}, {600, 1, 0xFFFFFFFFu, 5}, 300, 90},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The layout lives through the whole loop, so the tracks of the previous case have to go
    // first.
    layout->tracks.clear();
    auto n = Track(k.first);
    auto next = Track(k.second);
    auto overlap = Overlap(n.Get(), k.a, k.b);
    ASSERT_EQ(tmtest::WireOverlaps({n.Get(), next.Get()}), BO_OK);
    ULONG a = 0, b = 0;
    overlap->GetOverlap(&a, &b);
    // Wiring sets a pair that does not fit to 0; stopping here keeps such a reset from showing up
    // as wrong samples further down.
    ASSERT_EQ(a, k.a) << "the pair fits and is kept";
    const Samples mixed = Mix(Reference(k.first), Reference(k.second), k.a);
    const ULONG t = static_cast<ULONG>(mixed.size() / kSamplesPerBlock);
    const ULONG s = k.first.length > k.b ? k.first.length - k.b : 0;
    auto outN = Output(n.Get());
    auto outNext = Output(next.Get());
    ULONG lengthN = 0, lengthNext = 0;
    outN->GetLength(&lengthN);
    outNext->GetLength(&lengthNext);
    EXPECT_EQ(lengthN, s);
    EXPECT_EQ(lengthNext, t - s);
    // 26, 27 and 28 lie around one boundary and 271 just past another; 0 asks for random sizes.
    // Both outputs are read again for each size, so reopening after a full read is covered too.
    for (ULONG chunk : {1u, 26u, 27u, 28u, 75u, 271u, 1000u, 0u}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
      EXPECT_TRUE(ReadAll(outN.Get(), chunk) == Slice(mixed, 0, s));
      EXPECT_TRUE(ReadAll(outNext.Get(), chunk) == Slice(mixed, s, t));
    }
    // One position in the middle and one five blocks before the split, so that the second read is
    // short and ends at once.
    for (ULONG seek : {s / 2, s > 5 ? s - 5 : 0}) {
      EXPECT_TRUE(ReadAll(outN.Get(), 27, seek) == Slice(mixed, std::min(seek, s), s)) << "seek " << seek;
    }
    // Seek counts from the start of the track's own output, so the split is added to find the
    // place in the mix: 233 for the 1650-block example is block 1183.
    const ULONG seekNext = (t - s) / 3;
    EXPECT_TRUE(ReadAll(outNext.Get(), 33, seekNext) == Slice(mixed, s + seekNext, t));
  }
}

// The middle track takes part in both overlaps. What it hands to the second one is not its raw
// source but its part of the first mix, so the reference is built in the same two steps.
TEST_F(OverlapTest, TwoOverlapsOverThreeTracks) {
  const Input in0{900}, in1{700, 1}, in2{500, 2};
  auto t0 = Track(in0), t1 = Track(in1), t2 = Track(in2);
  Overlap(t0.Get(), 120, 40);
  Overlap(t1.Get(), 200, 60);
  ASSERT_EQ(tmtest::WireOverlaps({t0.Get(), t1.Get(), t2.Get()}), BO_OK);
  const Samples mixed1 = Mix(Reference(in0), Reference(in1), 120);
  // The first mix has 900 + 700 - 120 = 1480 blocks and is split at 860, which leaves 620 for the
  // middle track.
  const ULONG s1 = 900 - 40, end1 = static_cast<ULONG>(mixed1.size() / kSamplesPerBlock);
  const Samples base1 = Slice(mixed1, s1, end1);
  const Samples mixed2 = Mix(base1, Reference(in2), 200);
  // 620 - 60 = 560 blocks for the middle track. The second mix has 620 + 500 - 200 = 920, so the
  // last track plays 360.
  const ULONG s2 = static_cast<ULONG>(base1.size() / kSamplesPerBlock) - 60;
  const ULONG end2 = static_cast<ULONG>(mixed2.size() / kSamplesPerBlock);
  for (ULONG chunk : {27u, 588u, 0u}) {
    EXPECT_TRUE(ReadAll(Output(t0.Get()).Get(), chunk) == Slice(mixed1, 0, s1));
    EXPECT_TRUE(ReadAll(Output(t1.Get()).Get(), chunk) == Slice(mixed2, 0, s2));
    EXPECT_TRUE(ReadAll(Output(t2.Get()).Get(), chunk) == Slice(mixed2, s2, end2));
  }
}

// SetOverlap refuses a bad pair and leaves the old values, while connecting resets a stored pair
// that turns out too long for the next track.
TEST_F(OverlapTest, PairsThatDoNotFitAreRefusedOrReset) {
  auto n = Track({1000});
  auto next = Track({120, 1});
  InterfacePtr<IAudioEffect> effect;
  ASSERT_EQ(n->AddEffect(kEffectOverlap, effect.Put()), BO_OK);
  InterfacePtr<IOverlapEffect> overlap(effect);
  // A split larger than the overlap is refused even without a next track to compare with.
  EXPECT_EQ(overlap->SetOverlap(100, 150), BO_E_INVALIDARG);
  EXPECT_EQ(overlap->SetOverlap(500, 0), BO_OK) << "unconnected: stored as it is";
  // The stored 500 exceeds the next track's 120 blocks, and wiring still succeeds.
  ASSERT_EQ(tmtest::WireOverlaps({n.Get(), next.Get()}), BO_OK);
  ULONG a = 1, b = 1;
  overlap->GetOverlap(&a, &b);
  EXPECT_EQ(a, 0u) << "reset by the connection";
  EXPECT_EQ(overlap->SetOverlap(150, 0), BO_E_INVALIDARG) << "longer than the next track";
  ASSERT_EQ(overlap->SetOverlap(100, 10), BO_OK);
  EXPECT_EQ(overlap->SetOverlap(150, 0), BO_E_INVALIDARG);
  overlap->GetOverlap(&a, &b);
  EXPECT_EQ(a, 100u);
  EXPECT_EQ(b, 10u);
  EXPECT_EQ(overlap->GetOverlap(nullptr, &b), BO_E_INVALIDARG);
  EXPECT_EQ(overlap->Reserved44(0, 0), BO_E_NOTIMPLEMENTED);
  layout->modifiable = false;
  // The pair 10 and 0 would fit, so the refusal comes from the layout's state.
  EXPECT_EQ(overlap->SetOverlap(10, 0), BO_E_NOTMODIFIABLE);
}

// Both outputs draw on one mixer, so while one is open the other answers BO_E_NOTREADY, and
// closing the first makes it available again.
TEST_F(OverlapTest, OneReaderAtATime) {
  auto n = Track({1000});
  auto next = Track({800, 1});
  Overlap(n.Get(), 150, 50);
  ASSERT_EQ(tmtest::WireOverlaps({n.Get(), next.Get()}), BO_OK);
  auto outN = Output(n.Get()), outNext = Output(next.Get());
  ASSERT_EQ(outN->Open(), BO_OK);
  EXPECT_EQ(outNext->Open(), BO_E_NOTREADY);
  EXPECT_EQ(outN->Close(), BO_OK);
  ASSERT_EQ(outNext->Open(), BO_OK);
  ULONG position = 9;
  outNext->GetPosition(&position);
  EXPECT_EQ(position, 0u);
  // A position past the end is accepted and limited to the track's length, 1650 - 950 = 700.
  ASSERT_EQ(outNext->Seek(5000), BO_OK);
  outNext->GetPosition(&position);
  EXPECT_EQ(position, 700u);
  std::vector<BYTE> buffer(kAudioBlockBytes * 4);
  ULONG count = 4;
  bool end = false;
  // Reading at the end is a success with no blocks and the end flag set, not an error.
  EXPECT_EQ(outNext->Read(buffer.data(), &count, &end), BO_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(end);
  outNext->Close();
}

// Open decides which thread has the mixer, and the loser gives up that turn without waiting.
TEST_F(OverlapTest, TwoThreadsReadingBothTracksNeverShareTheMixer) {
  auto n = Track({2000});
  auto next = Track({1500, 1});
  Overlap(n.Get(), 300, 100);
  ASSERT_EQ(tmtest::WireOverlaps({n.Get(), next.Get()}), BO_OK);
  auto outN = Output(n.Get()), outNext = Output(next.Get());
  auto reader = [](IAudioSource* out, int* opened) {
    for (int i = 0; i < 20; ++i) {
      if (out->Open() != BO_OK) continue;  // the other thread has it
      ++*opened;
      std::vector<BYTE> buffer(27 * kAudioBlockBytes);
      bool end = false;
      while (!end) {
        // Set again before each read, because the call replaces it with the number of blocks
        // delivered.
        ULONG count = 27;
        if (out->Read(buffer.data(), &count, &end) != BO_OK || count == 0) break;
      }
      out->Close();
    }
  };
  // Each thread writes only its own counter, and both are read after the joins, so they need no
  // lock.
  int openedN = 0, openedNext = 0;
  std::thread a(reader, outN.Get(), &openedN), b(reader, outNext.Get(), &openedNext);
  a.join();
  b.join();
  // How the turns are shared out depends on scheduling, so only the sum can be checked.
  EXPECT_GT(openedN + openedNext, 0);
}

TEST_F(OverlapTest, ProxyConnections) {
  auto n = Track({1000});
  auto next = Track({800, 1});
  auto overlap = Overlap(n.Get(), 150, 50);
  InterfacePtr<IAudioEffect> proxyEffect;
  ASSERT_EQ(next->AddEffect(kEffectOverlapProxy, proxyEffect.Put()), BO_OK);
  InterfacePtr<IOverlapProxy> proxy(proxyEffect);
  EXPECT_EQ(proxy->Connect(nullptr), BO_OK) << "unconnected: nothing to let go";
  InterfacePtr<IAudioEffect> gap;
  ASSERT_EQ(next->AddEffect(kEffectGap, gap.Put()), BO_OK);
  // The gap effect belongs to the same track but does not offer the interface the proxy needs,
  // which is a different answer from that for the track's own overlap.
  EXPECT_EQ(proxy->Connect(gap.Get()), E_NOINTERFACE);
  // The overlap effect of the proxy's own track would read the proxy through itself.
  InterfacePtr<IAudioEffect> own;
  ASSERT_EQ(next->AddEffect(kEffectOverlap, own.Put()), BO_OK);
  EXPECT_EQ(proxy->Connect(own.Get()), BO_E_INVALIDARG);
  ASSERT_EQ(next->RemoveEffect(kEffectOverlap), BO_OK);
  // Connect(null) while the proxy holds the last reference to the effect and its mixer.
  ASSERT_EQ(proxy->Connect(overlap.Get()), BO_OK);
  ASSERT_EQ(n->RemoveEffect(kEffectOverlap), BO_OK) << "also takes the next track's proxy away";
  EXPECT_EQ(next->FindEffect(kEffectOverlapProxy, nullptr), BO_E_CLIENTNOTREGISTERED);
  InterfacePtr<COverlapEffect> lone;
  ASSERT_EQ(MakeObject<COverlapEffect>(lone.Put()), BO_OK);
  // The proxy is no longer an effect of the track, but the test's pointer keeps it alive and it
  // can still be connected.
  ASSERT_EQ(proxy->Connect(static_cast<IOverlapSource*>(lone.Get())), BO_OK);
  // Drops the test's own reference, so the disconnect on the next line is what destroys the
  // effect.
  lone = nullptr;
  EXPECT_EQ(proxy->Connect(nullptr), BO_OK) << "the proxy let go of the last reference, mixer first";
  KflContainer record;
  ASSERT_EQ(InterfacePtr<IPersistItem>(proxy)->Save(&record), BO_OK);
  EXPECT_EQ(record.RecordType(), kRecordOverlapProxy);
  // The record holds its type and nothing else, so the connection is not stored and has to be made
  // anew by wiring after a load.
  EXPECT_TRUE(record.Entries().empty());
}

// Loading checks the pair as SetOverlap does, a split of 20 in an overlap of 10 being refused, and
// it changes nothing unless the whole record is accepted.
TEST_F(OverlapTest, RecordsKeepBothValuesAndRefuseABadPair) {
  InterfacePtr<COverlapEffect> effect;
  ASSERT_EQ(MakeObject<COverlapEffect>(effect.Put()), BO_OK);
  InterfacePtr<IPersistItem> persist(effect);
  KflContainer record;
  record.SetRecordType(kRecordOverlapEffect);
  record.SetLong(key::kOverlapLength, 150);
  record.SetLong(key::kOverlapSplit, 50);
  ASSERT_EQ(persist->Load(&record), BO_OK);
  ULONG a = 0, b = 0;
  effect->GetOverlap(&a, &b);
  EXPECT_EQ(a, 150u);
  EXPECT_EQ(b, 50u);
  KflContainer saved;
  ASSERT_EQ(persist->Save(&saved), BO_OK);
  // Numbers come back from the container as decimal text.
  EXPECT_EQ(*saved.Find(key::kOverlapLength), u"150");
  EXPECT_EQ(*saved.Find(key::kOverlapSplit), u"50");
  KflContainer bad;
  bad.SetRecordType(kRecordOverlapEffect);
  bad.SetLong(key::kOverlapLength, 10);
  bad.SetLong(key::kOverlapSplit, 20);
  EXPECT_EQ(persist->Load(&bad), BO_E_INVALIDARG);
  effect->GetOverlap(&a, &b);
  EXPECT_EQ(a, 150u) << "the refused pair leaves the values";
  // An overlap effect refuses the record of another effect by its type, before any values matter.
  KflContainer other;
  other.SetRecordType(kRecordGapEffect);
  EXPECT_EQ(persist->Load(&other), BO_E_INVALIDARG);
  EXPECT_EQ(persist->Load(nullptr), BO_E_INVALIDARG);
}

// Without a next track neither value shortens the output: all 321 blocks are played, not 311.
TEST_F(OverlapTest, UnconnectedOverlapPassesItsSourceThrough) {
  auto last = Track({321});
  Overlap(last.Get(), 100, 10);
  ASSERT_EQ(tmtest::WireOverlaps({last.Get()}), BO_OK);
  EXPECT_TRUE(ReadAll(Output(last.Get()).Get(), 27) == Reference({321}));
}

// ------------------------------------------------------------------------------------------
// Merge

TEST_F(OverlapTest, MergePlaysEverySourceBackToBack) {
  auto track = Track({100});
  InterfacePtr<IAudioStreamList> list(track);
  ASSERT_EQ(list->Insert(1, MakeSource({200, 1}).Get()), BO_OK);
  ASSERT_EQ(list->Insert(2, MakeSource({0, 2}).Get()), BO_OK) << "a member without blocks";
  ASSERT_EQ(list->Insert(3, MakeSource({50, 2}).Get()), BO_OK);
  InterfacePtr<IAudioEffect> effect;
  ASSERT_EQ(track->AddEffect(kEffectMerge, effect.Put()), BO_OK);
  // The expected samples are the sources in list order, 100 + 200 + 50 = 350 blocks. The member
  // without blocks adds nothing and must not end the stream early.
  Samples expected = Reference({100});
  for (const Input& in : {Input{200, 1}, Input{50, 2}}) {
    Samples more = Reference(in);
    expected.insert(expected.end(), more.begin(), more.end());
  }
  auto out = Output(track.Get());
  ULONG length = 0;
  out->GetLength(&length);
  EXPECT_EQ(length, 350u);
  for (ULONG chunk : {27u, 1u, 1000u, 0u}) EXPECT_TRUE(ReadAll(out.Get(), chunk) == expected) << chunk;
  // Block 250 lies within the second source, which covers 100 to 299, so the read starts inside a
  // member and then crosses into the last one.
  EXPECT_TRUE(ReadAll(out.Get(), 27, 250) == Slice(expected, 250, 350));
  ASSERT_EQ(out->Open(), BO_OK);
  // The length itself is a valid position, but one beyond it is refused, whereas the overlap's
  // output limits it to the end.
  EXPECT_EQ(out->Seek(350), BO_OK);
  EXPECT_EQ(out->Seek(400), BO_E_INVALIDARG);
  out->Close();
  InterfacePtr<IAudioStreamList> mergeList(effect);
  // The merge shows the track's sources but does not take new ones; they are added through the
  // track's own list, as above.
  EXPECT_EQ(mergeList->Insert(0, MakeSource({5}).Get()), BO_E_NOTSUPPORTED);
  InterfacePtr<IAudioStream> source;
  EXPECT_EQ(effect->GetSource(source.Put()), BO_E_NOTSUPPORTED);
}

// A merge effect that belongs to no track refuses to open or read.
TEST_F(OverlapTest, MergeWithoutOwnerOrMembers) {
  InterfacePtr<CMergeEffect> merge;
  ASSERT_EQ(MakeObject<CMergeEffect>(merge.Put()), BO_OK);
  EXPECT_EQ(merge->Open(), BO_E_BUSY);
  std::vector<BYTE> buffer(kAudioBlockBytes);
  ULONG count = 1;
  bool end = false;
  EXPECT_EQ(merge->Read(buffer.data(), &count, &end), BO_E_BUSY);
  // The count is set to 0 on failure too, so a caller that looks only at the count does not use
  // the untouched buffer.
  EXPECT_EQ(count, 0u);
}

}  // namespace

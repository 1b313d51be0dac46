// The audio track over a fake layout: its source list, its effect chain and rebuilds, the
// transfer to the engine's sink, the default CD-Text, the edit guard and the lifetimes of
// what it owns.
#include <gtest/gtest.h>

#include <thread>

#include "AudioStreamTestSupport.h"
#include "support/AudioTestDoubles.h"
#include "audio/AudioTrack.h"
#include "audio/GapEffect.h"
#include "audio/Normalization.h"
#include "audio/SourceStream.h"
#include "framework/KflContainer.h"
#include "framework/PersistKeys.h"
#include "runtime/MakeObject.h"
#include "runtime/QueryCallback.h"
#include "runtime/ReadAttribute.h"
#include "support/FakeAudioTrack.h"

namespace {

using audiotest::CMemorySource;

// Makes a T into out, seen through out's interface.
template <class T, class I>
HRESULT Make(InterfacePtr<I>* out) {
  InterfacePtr<T> made;
  HRESULT hr = MakeObject<T>(made.Put());
  if (hr == BO_OK) *out = InterfacePtr<I>(made);
  return hr;
}

// An engine track: keeps the source registered on it, and the last length it was told.
class CFakeEngineTrack : public CAttributeForwarder<CFakeEngineTrack, IAttributeContainer, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeEngineTrack";
  // Holds a reference to the client. This is one half of the cycle that Attach sets up, and a test
  // that attaches has to detach again or both objects stay alive.
  InterfacePtr<IBoUnknown> registered;
  // One slot serves every interface id, so a second registration replaces the first.
  HRESULT RegisterCallback(REFIID, IBoUnknown* client) override {
    registered.Assign(client);
    return BO_OK;
  }
  // Empties the slot without comparing the client passed in with the one registered.
  HRESULT UnregisterCallback(REFIID, IBoUnknown*) override {
    registered = nullptr;
    return BO_OK;
  }
};

class AudioTrackTest : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the default language is already in place when the
  // track is made. The ASSERTs keep a test body from running on a half-built fixture.
  void SetUp() override {
    ASSERT_EQ(Make<CAudioTrack>(&track), BO_OK);
    // A borrowed view of the same object for calls such as ChainStale and RefCount. It adds no
    // reference and is good only as long as track holds the object.
    raw = static_cast<CAudioTrack*>(track.Get());
    ASSERT_EQ(Make<CFakeAudioLayout>(&layoutObject), BO_OK);
    layout = static_cast<CFakeAudioLayout*>(layoutObject.Get());
    track->SetLayout(layoutObject.Get());
  }
  // Without a name the file name attribute is not set at all, so such a source gives the track no
  // title to take over.
  InterfacePtr<IAudioSource> Source(ULONG length, const char16_t* name = nullptr) {
    InterfacePtr<IAudioSource> source;
    source.Assign(new CMemorySource(length));
    if (name) source->SetString(AttrSourceFileName, name);
    return source;
  }
  InterfacePtr<IAudioStreamList> List() { return InterfacePtr<IAudioStreamList>(track); }
  // Asking for the output is what rebuilds a stale chain, so this call can change the track's
  // state as well as read it. 0xDEAD stands for "no output" and differs from the lengths the tests
  // expect, while 0 remains a possible real length.
  ULONG OutputLength() {
    InterfacePtr<IAudioSource> out;
    if (track->GetOutputStream(out.Put()) != BO_OK) return 0xDEAD;
    ULONG length = 0;
    out->GetLength(&length);
    return length;
  }
  std::vector<ULONG> ChainKinds() {
    // From the output back to the source, by each effect's kind.
    std::vector<ULONG> kinds;
    InterfacePtr<IAudioSource> out;
    if (track->GetOutputStream(out.Put()) != BO_OK) return kinds;
    // Asks the output for its effect interface. When the chain holds no effects the output is a
    // plain source, the pointer stays empty and the result is an empty list.
    InterfacePtr<IAudioEffect> effect(out);
    while (effect) {
      ULONG kind = 0;
      effect->GetEffectType(&kind);
      // The walk starts at the output, so each kind goes to the front. The finished list reads
      // from the effect next to the source up to the one that delivers the output.
      kinds.insert(kinds.begin(), kind);
      InterfacePtr<IAudioStream> before;
      if (effect->GetSource(before.Put()) != BO_OK) break;
      // The source at the bottom is no effect, which leaves the pointer empty and ends the loop.
      effect = InterfacePtr<IAudioEffect>(before);
    }
    return kinds;
  }

  audiotest::DefaultLanguageScope language{9};
  InterfacePtr<IAudioTrackInternal> track;
  CAudioTrack* raw = nullptr;
  InterfacePtr<IAttributeContainer> layoutObject;
  CFakeAudioLayout* layout = nullptr;
};

// ------------------------------------------------------------------------------------------
// Source list

TEST_F(AudioTrackTest, InsertPositionsAndOwners) {
  auto list = List();
  auto a = Source(10), b = Source(20), c = Source(30);
  // The rows run in order on one list, and count is the size after the row. 0xFFFFFFFF appends.
  // Otherwise a position may be at most the current size: 1 is refused on the empty list but
  // accepted once a is in, and 4 is refused with three entries.
  struct Case {
    ULONG position;
    IAudioSource* source;
    HRESULT expected;
    ULONG count;
  } cases[] = {
      {0, nullptr, E_FAIL, 0}, {1, a.Get(), E_FAIL, 0}, {0xFFFFFFFF, a.Get(), BO_OK, 1},
      {1, b.Get(), BO_OK, 2},      {0, c.Get(), BO_OK, 3},      {4, c.Get(), E_FAIL, 3},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(list->Insert(k.position, k.source), k.expected) << k.position;
    ULONG count = 0;
    list->GetCount(&count);
    EXPECT_EQ(count, k.count);
  }
  // c, a, b: source 0 feeds the chain.
  EXPECT_EQ(OutputLength(), 30u);
  InterfacePtr<IAudioStream> item;
  // With three sources the valid items are 0 to 2. Insert would accept 3 as a position, GetItem
  // does not.
  EXPECT_EQ(list->GetItem(3, item.Put()), E_FAIL);
  EXPECT_EQ(list->GetItem(0, nullptr), E_FAIL);
  EXPECT_EQ(list->Move(0, 0xFFFFFFFF), BO_OK);  // a, b, c
  EXPECT_EQ(OutputLength(), 10u) << "a move changes which source plays";
  EXPECT_FALSE(InterfacePtr<IAttributeContainer>(track)->GetBool(AttrLevelsAnalysed));
  // Both ends of a move must name an existing entry. Only the append value 0xFFFFFFFF goes beyond
  // that, as the target above.
  EXPECT_EQ(list->Move(3, 0), E_FAIL);
  EXPECT_EQ(list->Move(0, 3), E_FAIL);
}

TEST_F(AudioTrackTest, RemovingTheLastSourceDropsTheOutputAndUnlinks) {
  auto list = List();
  auto source = Source(10);
  ASSERT_EQ(list->Insert(0, source.Get()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectGap, nullptr), BO_OK);
  auto* memory = static_cast<CMemorySource*>(source.Get());
  // Taken while the test, the list and the chain all hold the source, so that the drop after the
  // removal can be measured.
  LONG held = memory->RefCount();
  ASSERT_EQ(list->RemoveAt(0), BO_OK);
  EXPECT_EQ(list->RemoveAt(0), E_FAIL);
  InterfacePtr<IAudioSource> out;
  // The gap effect is still on the track, but without a source there is nothing to deliver. The
  // layout is set, so the answer is BO_E_NOTFOUND and not the BO_E_BUSY of a track without a
  // layout.
  EXPECT_EQ(track->GetOutputStream(out.Put()), BO_E_NOTFOUND);
  // Removal from the list alone would lower the count by one. A value below held - 1 needs a
  // second release, the one by the effect that read from the source.
  EXPECT_LT(memory->RefCount(), held - 1) << "the gap effect let the removed source go";
}

TEST_F(AudioTrackTest, ASourceTakenOverByAnotherTrackKeepsThatOwner) {
  InterfacePtr<IAudioTrackInternal> other;
  ASSERT_EQ(Make<CAudioTrack>(&other), BO_OK);
  InterfacePtr<IAudioSource> stream;
  // A file that can't be opened leaves the out pointer empty as well as returning an error.
  EXPECT_EQ(track->AddSourceFromFile(u"Z:\\missing.wav", stream.Put()), BO_E_WRITEFAILED);
  EXPECT_FALSE(stream);
  InterfacePtr<CSourceStream> real;
  ASSERT_EQ(MakeObject<CSourceStream>(real.Put()), BO_OK);
  IAudioSource* asSource = static_cast<IAudioSource*>(real.Get());
  ASSERT_EQ(List()->Insert(0, asSource), BO_OK);
  // The second insert makes other the owner, although the source is still in the first track's
  // list as well. The removal that follows must therefore leave the owner alone, since it no
  // longer names the track doing the removing.
  ASSERT_EQ(InterfacePtr<IAudioStreamList>(other)->Insert(0, asSource), BO_OK);
  ASSERT_EQ(List()->RemoveAt(0), BO_OK);
  InterfacePtr<IBoUnknown> owner;
  ASSERT_EQ(asSource->GetOwner(owner.Put()), BO_OK);
  // Both sides go through IBoUnknown because pointers to different interfaces of one object may
  // differ in address. Only the identity interface can be compared.
  EXPECT_EQ(InterfacePtr<IBoUnknown>(owner).Get(), InterfacePtr<IBoUnknown>(other).Get());
}

// ------------------------------------------------------------------------------------------
// Effects and chain

TEST_F(AudioTrackTest, ChainOrderFollowsKindsWhateverTheOrderAdded) {
  // The temporary InterfacePtr releases the source at the end of the statement. From then on the
  // references taken by the track keep it alive.
  ASSERT_EQ(List()->Insert(0, Source(100).Get()), BO_OK);
  for (ULONG kind : {kEffectNormalization, kEffectGap, kEffectFade}) ASSERT_EQ(track->AddEffect(kind, nullptr), BO_OK);
  // Added as normalization, gap, fade, but linked as fade, gap, normalization: the fade reads the
  // source and the normalization delivers the output.
  EXPECT_EQ(ChainKinds(), (std::vector<ULONG>{kEffectFade, kEffectGap, kEffectNormalization}));
  InterfacePtr<IAudioEffect> first, again;
  // A track has at most one effect of a kind. Adding a gap again returns the one already there, so
  // both pointers match and the chain still has three effects.
  ASSERT_EQ(track->AddEffect(kEffectGap, first.Put()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectGap, again.Put()), BO_OK);
  EXPECT_EQ(first.Get(), again.Get());
  EXPECT_EQ(ChainKinds().size(), 3u);
  ASSERT_EQ(track->RemoveEffect(kEffectGap), BO_OK);
  EXPECT_EQ(ChainKinds(), (std::vector<ULONG>{kEffectFade, kEffectNormalization}));
}

TEST_F(AudioTrackTest, FactoryAndLookupResults) {
  InterfacePtr<IAudioEffect> effect;
  // Types 0 and 8 are refused as unsupported even with a valid out pointer, while type 4 is
  // refused only for its null out pointer.
  struct Case {
    ULONG type;
    bool out;
    HRESULT expected;
  } cases[] = {{0, true, BO_E_NOTSUPPORTED}, {8, true, BO_E_NOTSUPPORTED}, {4, false, BO_E_INVALIDARG},
               {kEffectGap, true, BO_OK},         {kEffectFade, true, BO_OK}};
  for (const auto& k : cases) {
    effect = nullptr;
    EXPECT_EQ(track->CreateEffect(k.type, k.out ? effect.Put() : nullptr), k.expected) << k.type;
  }
  // CreateEffect hands out an effect without putting it into the track, so a lookup by kind
  // doesn't find it. AddEffect does both.
  EXPECT_EQ(track->FindEffect(kEffectFade, nullptr), BO_E_CLIENTNOTREGISTERED) << "created, not inserted";
  // The layout's counter shows whether a call had consequences. Removing a kind that isn't there
  // succeeds but must not start an update.
  int before = layout->taoUpdates;
  EXPECT_EQ(track->RemoveEffect(kEffectTruncate), BO_OK);
  EXPECT_EQ(layout->taoUpdates, before) << "nothing removed, nothing rebuilt";
  EXPECT_EQ(track->AddEffect(0, nullptr), BO_E_NOTSUPPORTED);
}

TEST_F(AudioTrackTest, ParameterChangeRebuildsAndTellsTheEngineTrack) {
  ASSERT_EQ(List()->Insert(0, Source(100).Get()), BO_OK);
  InterfacePtr<IAttributeContainer> engine;
  ASSERT_EQ(Make<CFakeEngineTrack>(&engine), BO_OK);
  ASSERT_EQ(track->Attach(engine.Get()), BO_OK);
  // Attach itself already writes the current length to the engine track, with no call to Refresh
  // in between.
  EXPECT_EQ(engine->GetLong(ATTR_LENGTH_IN_BLOCKS), 100u);
  InterfacePtr<IAudioEffect> effect;
  ASSERT_EQ(track->AddEffect(kEffectGap, effect.Put()), BO_OK);
  InterfacePtr<IGapEffect> gap(effect);
  ASSERT_EQ(gap->SetLeadingGap(75), BO_OK);
  // The setter only marks the chain stale. The rebuild waits for the next GetOutputStream, so
  // several changes in a row need not cost a rebuild each.
  EXPECT_TRUE(raw->ChainStale());
  // 75 blocks of leading gap and 100 of source make 175. The request inside OutputLength does the
  // rebuild, which also passes the new length to the engine track and clears the mark.
  EXPECT_EQ(OutputLength(), 175u);
  EXPECT_EQ(engine->GetLong(ATTR_LENGTH_IN_BLOCKS), 175u);
  EXPECT_FALSE(raw->ChainStale());
  // The track and the engine track hold each other after Attach. Without this call neither would
  // be freed when the test ends.
  track->Detach();
}

TEST_F(AudioTrackTest, PreparedProjectReadsTheChainAsBuilt) {
  ASSERT_EQ(List()->Insert(0, Source(100).Get()), BO_OK);
  InterfacePtr<IAudioEffect> effect;
  ASSERT_EQ(track->AddEffect(kEffectGap, effect.Put()), BO_OK);
  // AttrValid on the layout freezes the chain. It is set after AddEffect, so a finished chain
  // exists, and before the gap changes, so the change arrives while frozen. GetOutputStream then
  // still succeeds, with the chain as it stood.
  layoutObject->SetBool(AttrValid, true);
  ASSERT_EQ(InterfacePtr<IGapEffect>(effect)->SetLeadingGap(10), BO_OK);
  InterfacePtr<IAudioSource> out;
  ASSERT_EQ(track->GetOutputStream(out.Put()), BO_OK);
  EXPECT_TRUE(raw->ChainStale()) << "not rebuilt while prepared";
}

TEST_F(AudioTrackTest, ValidateAsksEffectsThenTheLayout) {
  bool valid = false;
  // A limit the layout reports comes back as the return code, with valid false. An effect that
  // refuses shows only in valid, while the call itself returns BO_OK, as the last part of this
  // test shows. Callers have to look at both.
  layout->limitCode = BO_E_TOOLONG;
  EXPECT_EQ(track->Validate(&valid), BO_E_TOOLONG);
  EXPECT_FALSE(valid);
  EXPECT_EQ(track->Validate(nullptr), BO_E_INVALIDARG);
  layout->limitCode = BO_OK;
  auto source = Source(100);
  ASSERT_EQ(List()->Insert(0, source.Get()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectNormalization, nullptr), BO_OK);
  EXPECT_EQ(track->Validate(&valid), BO_OK);
  EXPECT_TRUE(valid);
  static_cast<CMemorySource*>(source.Get())->SetLength(0);  // an empty chain is no track
  // Effects are asked first. With the source at length 0 the normalization refuses, and the
  // unchanged counter proves that the layout was not asked after it.
  int checks = layout->limitChecks;
  EXPECT_EQ(track->Validate(&valid), BO_OK);
  EXPECT_FALSE(valid);
  EXPECT_EQ(layout->limitChecks, checks) << "an effect that refuses ends the asking";
}

TEST_F(AudioTrackTest, CopyEffectsTakesFourKindsWithTheirValues) {
  InterfacePtr<IAudioTrackInternal> other;
  ASSERT_EQ(Make<CAudioTrack>(&other), BO_OK);
  other->SetLayout(layoutObject.Get());
  ASSERT_EQ(InterfacePtr<IAudioStreamList>(other)->Insert(0, Source(1000).Get()), BO_OK);
  ASSERT_EQ(List()->Insert(0, Source(1000).Get()), BO_OK);
  InterfacePtr<IAudioEffect> gap, norm;
  ASSERT_EQ(other->AddEffect(kEffectGap, gap.Put()), BO_OK);
  // Two different values, 30 and 40, so that a copy with the leading and trailing gap exchanged
  // would fail.
  ASSERT_EQ(InterfacePtr<IGapEffect>(gap)->SetLeadingGap(30), BO_OK);
  ASSERT_EQ(InterfacePtr<IGapEffect>(gap)->SetTrailingGap(40), BO_OK);
  ASSERT_EQ(other->AddEffect(kEffectNormalization, norm.Put()), BO_OK);
  EXPECT_EQ(track->CopyEffects(other.Get()), BO_OK);
  InterfacePtr<IAudioEffect> copied;
  ASSERT_EQ(track->FindEffect(kEffectGap, copied.Put()), BO_OK);
  ULONG lead = 0, trail = 0;
  InterfacePtr<IGapEffect>(copied)->GetLeadingGap(&lead);
  InterfacePtr<IGapEffect>(copied)->GetTrailingGap(&trail);
  EXPECT_EQ(lead, 30u);
  EXPECT_EQ(trail, 40u);
  // Normalization is not among the kinds copied, although the other track has it.
  EXPECT_EQ(track->FindEffect(kEffectNormalization, nullptr), BO_E_CLIENTNOTREGISTERED);
  EXPECT_EQ(track->CopyEffects(nullptr), BO_E_INVALIDARG);
}

// ------------------------------------------------------------------------------------------
// PushData

TEST_F(AudioTrackTest, PushDataHandsOnEachRun) {
  // Ten blocks through a buffer of four give runs of 4, 4 and 2. The last run is short and carries
  // only what is left.
  ASSERT_EQ(List()->Insert(0, Source(10).Get()), BO_OK);
  // The sink's answer steers the loop. 0 accepts the run; 10 has the same run offered again, so
  // {10, 10, 0} sees the first four blocks three times and still takes ten in all. 7 ends the
  // transfer with BO_E_CANCELLED. Another code such as 3 ends it and is returned unchanged, here
  // after one accepted run of four blocks.
  struct Case {
    // Used up one per run offered. Once they are gone the sink accepts, which is why the empty
    // list takes the whole source.
    std::vector<HRESULT> answers;
    HRESULT expected;
    std::vector<ULONG> runs;
    size_t takenBlocks;
  } cases[] = {
      {{}, BO_OK, {4, 4, 2}, 10},
      {{10, 10, 0}, 0, {4, 4, 4, 4, 2}, 10},
      {{7}, BO_E_CANCELLED, {4}, 0},
      {{0, 3}, 3, {4, 4}, 4},
  };
  for (const auto& k : cases) {
    InterfacePtr<CFakeDataSink> sink;
    sink.Assign(new CFakeDataSink);
    for (HRESULT a : k.answers) sink->answers.push_back(a);
    std::vector<BYTE> buffer(4 * kAudioBlockBytes);
    EXPECT_EQ(track->PushData(77, 0, 0, buffer.data(), 4, sink.Get()), k.expected);
    std::vector<ULONG> runs;
    for (const auto& run : sink->runs) {
      runs.push_back(run.blocks);
      EXPECT_EQ(run.cookie, 77u);
    }
    EXPECT_EQ(runs, k.runs);
    EXPECT_EQ(sink->taken.size(), k.takenBlocks * kAudioBlockBytes);
    InterfacePtr<IAudioStream> item;
    List()->GetItem(0, item.Put());
    auto* memory = static_cast<CMemorySource*>(item.Get());
    // The rows share one source, so the counters add up over them. They must match after each row,
    // including those that stop early.
    EXPECT_EQ(memory->opens, memory->closes) << "closed on every path";
  }
}

TEST_F(AudioTrackTest, PushDataBlocksArriveInOrderThroughSwappedBuffers) {
  ASSERT_EQ(List()->Insert(0, Source(9).Get()), BO_OK);
  std::vector<BYTE> a(2 * kAudioBlockBytes), b(2 * kAudioBlockBytes);
  InterfacePtr<CFakeDataSink> sink;
  sink.Assign(new CFakeDataSink);
  // The sink answers each run by exchanging the two buffers, so the next blocks have to be read
  // into the buffer it handed back and not into the one passed to PushData.
  sink->swapFrom = a.data();
  sink->swapTo = b.data();
  ASSERT_EQ(track->PushData(1, 0, 0, a.data(), 2, sink.Get()), BO_OK);
  // Nine blocks in pairs make runs of 2, 2, 2, 2 and 1. They lie in a, b, a, b and a in turn.
  ASSERT_EQ(sink->runs.size(), 5u);
  EXPECT_EQ(sink->runs[1].buffer, b.data());
  EXPECT_EQ(sink->runs[2].buffer, a.data());
  CMemorySource reference(9);
  std::vector<BYTE> expected(9 * kAudioBlockBytes);
  // Rebuilds the content block by block from its index. Comparing all the bytes catches lost,
  // repeated and reordered blocks as well as data left over in the wrong buffer.
  for (ULONG i = 0; i < 9; ++i) reference.FillBlock(expected.data() + i * kAudioBlockBytes, i);
  EXPECT_EQ(sink->taken, expected);
}

TEST_F(AudioTrackTest, PushDataRefusesBadArguments) {
  ASSERT_EQ(List()->Insert(0, Source(9).Get()), BO_OK);
  InterfacePtr<CFakeDataSink> sink;
  sink.Assign(new CFakeDataSink);
  std::vector<BYTE> buffer(kAudioBlockBytes);
  EXPECT_EQ(track->PushData(0, 0, 0, nullptr, 1, sink.Get()), BO_E_INVALIDARG);
  EXPECT_EQ(track->PushData(0, 0, 0, buffer.data(), 1, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(track->PushData(0, 0, 0, buffer.data(), 0, sink.Get()), BO_E_INVALIDARG);
  // The layout goes last, so the refusals above can only come from the arguments. Without a layout
  // even valid arguments give BO_E_BUSY.
  track->SetLayout(nullptr);
  EXPECT_EQ(track->PushData(0, 0, 0, buffer.data(), 1, sink.Get()), BO_E_BUSY);
  EXPECT_TRUE(sink->runs.empty());
}

// ------------------------------------------------------------------------------------------
// Layout, engine track, numbers

TEST_F(AudioTrackTest, SmallResults) {
  // This track never gets a layout, an engine track or a source, so the codes below are those of a
  // bare track. Refresh without an engine track is an error, while Detach without one succeeds and
  // may be called at any time.
  InterfacePtr<IAudioTrackInternal> lone;
  ASSERT_EQ(Make<CAudioTrack>(&lone), BO_OK);
  InterfacePtr<IBoUnknown> out;
  EXPECT_EQ(lone->GetLayout(out.Put()), BO_E_BUSY);
  EXPECT_EQ(lone->GetLayout(nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(lone->Refresh(), BO_E_NOTREADY);
  EXPECT_EQ(lone->GetTrackNumber(nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(lone->Attach(nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(lone->Detach(), BO_OK);
  EXPECT_EQ(lone->AppendSources(nullptr), BO_E_INVALIDARG);
  InterfacePtr<IAudioSource> source;
  EXPECT_EQ(lone->AddSourceFromFile(nullptr, source.Put()), BO_E_INVALIDARG);
  EXPECT_EQ(lone->AddSourceFromFile(u"Z:\\x.wav", nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(lone->GetOutputStream(source.Put()), BO_E_BUSY);
  EXPECT_EQ(InterfacePtr<IAttributeContainer>(lone)->AddInterface(IAudioSource::kIid, nullptr, false), BO_E_INVALIDARG);
  // The identity interface must be the same pointer whichever interface it is asked through. Here
  // it also shares its address with IAudioTrackInternal.
  InterfacePtr<IBoUnknown> a(lone), b;
  b.QueryFrom(InterfacePtr<ICdTextContainer>(lone).Get());
  EXPECT_EQ(a.Get(), b.Get()) << "one identity";
  EXPECT_EQ(static_cast<void*>(a.Get()), static_cast<void*>(lone.Get()));
}

TEST_F(AudioTrackTest, AttachMakesACycleThatDetachBreaks) {
  ASSERT_EQ(List()->Insert(0, Source(30).Get()), BO_OK);
  InterfacePtr<IAttributeContainer> engine;
  ASSERT_EQ(Make<CFakeEngineTrack>(&engine), BO_OK);
  auto* fake = static_cast<CFakeEngineTrack*>(engine.Get());
  LONG before = raw->RefCount();
  ASSERT_EQ(track->Attach(engine.Get()), BO_OK);
  // The added reference is the one the engine track keeps on its registered client.
  EXPECT_EQ(raw->RefCount(), before + 1);
  EXPECT_EQ(engine->GetLong(ATTR_LENGTH_IN_BLOCKS), 30u);
  EXPECT_EQ(track->Refresh(), BO_OK);
  ASSERT_EQ(track->Detach(), BO_OK);
  EXPECT_EQ(raw->RefCount(), before);
  EXPECT_FALSE(fake->registered);
  // Only the test's own pointer is left, so the track has released the engine track too and both
  // halves of the cycle are gone.
  EXPECT_EQ(fake->RefCount(), 1);
}

// ------------------------------------------------------------------------------------------
// CD-Text

TEST_F(AudioTrackTest, FirstSourceFillsEmptyTitleFromItsFileName) {
  // The title is the file name up to its last dot, so "a.b.flac" gives "a.b", and a name without a
  // dot is taken whole.
  struct Case {
    const char16_t* name;
    const char16_t* title;
  } cases[] = {{u"Song.mp3", u"Song"}, {u"a.b.flac", u"a.b"}, {u"plain", u"plain"}};
  for (const auto& k : cases) {
    InterfacePtr<IAudioTrackInternal> fresh;
    ASSERT_EQ(Make<CAudioTrack>(&fresh), BO_OK);
    InterfacePtr<IAudioStreamList> list(fresh);
    ASSERT_EQ(list->Insert(0, Source(5, k.name).Get()), BO_OK);
    // By now the title is filled, so the second source must not replace it.
    ASSERT_EQ(list->Insert(1, Source(5, u"Other.wav").Get()), BO_OK);
    InterfacePtr<IAttributeContainer> attributes(fresh);
    EXPECT_EQ(ReadString(attributes.Get(), ATTR_TITLE).value_or(u"?"), k.title);
  }
}

TEST_F(AudioTrackTest, TitleIsMirroredOntoASoleSource) {
  // The source has no file name, so the title seen on it can only come from the track.
  auto one = Source(5);
  ASSERT_EQ(List()->Insert(0, one.Get()), BO_OK);
  InterfacePtr<IAttributeContainer> attributes(track);
  ASSERT_EQ(attributes->SetString(ATTR_TITLE, u"Solo"), BO_OK);
  EXPECT_EQ(ReadString(one.Get(), ATTR_TITLE).value_or(u""), u"Solo");
  auto two = Source(5);
  ASSERT_EQ(List()->Insert(1, two.Get()), BO_OK);
  // With two sources the title belongs to the track alone. The first source keeps "Solo" from the
  // time it was the only one.
  ASSERT_EQ(attributes->SetString(ATTR_TITLE, u"Duo"), BO_OK);
  EXPECT_EQ(ReadString(one.Get(), ATTR_TITLE).value_or(u""), u"Solo");
}

// Fills the first number field, including its width and flags: "%02d" with 7 gives "07", and
// "%-3d" with 5 gives "5" and two spaces. A later field, a "%s" or a lone "%" stays as it is, and
// "%%" becomes "%". The text thus never acts as a format string that asks for further arguments.
TEST(SubstituteTrackNumber, PutsTheNumberIntoItsFieldOnly) {
  struct Case {
    const char16_t* text;
    ULONG number;
    const char16_t* expected;
  } cases[] = {
      {u"Track %d", 7, u"Track 7"},       {u"Track %02d", 7, u"Track 07"}, {u"%u%%", 12, u"12%"},
      {u"Titel %s %d", 3, u"Titel %s 3"}, {u"%d and %d", 1, u"1 and %d"},  {u"no field", 5, u"no field"},
      {u"%", 5, u"%"},                    {u"%-3d|", 5, u"5  |"},
  };
  for (const auto& k : cases) EXPECT_EQ(SubstituteTrackNumber(k.text, k.number), k.expected);
}

// ------------------------------------------------------------------------------------------
// Edit guard and lifetimes

TEST_F(AudioTrackTest, EditsAreRefusedWhileTheLayoutIsNotModifiable) {
  auto kept = Source(50);
  ASSERT_EQ(List()->Insert(0, kept.Get()), BO_OK);
  ASSERT_EQ(List()->Insert(1, Source(60).Get()), BO_OK);
  InterfacePtr<IAudioEffect> gap, norm, fade;
  ASSERT_EQ(track->AddEffect(kEffectGap, gap.Put()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectNormalization, norm.Put()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectFade, fade.Put()), BO_OK);
  InterfacePtr<IAudioTrackInternal> other;
  ASSERT_EQ(Make<CAudioTrack>(&other), BO_OK);
  // Switched off only after the sources and effects are in, since adding them would be refused as
  // well.
  layout->modifiable = false;
  auto list = List();
  const HRESULT refused = BO_E_NOTMODIFIABLE;
  EXPECT_EQ(list->Insert(0, Source(5).Get()), refused);
  EXPECT_EQ(list->RemoveAt(0), refused);
  EXPECT_EQ(list->Move(0, 1), refused);
  EXPECT_EQ(track->AddEffect(kEffectTruncate, nullptr), refused);
  EXPECT_EQ(track->RemoveEffect(kEffectGap), refused);
  EXPECT_EQ(track->AddSourceCopy(other.Get()), refused);
  // The effects' own setters are refused too. They follow the layout's state through the track
  // that owns them.
  EXPECT_EQ(InterfacePtr<IGapEffect>(gap)->SetLeadingGap(10), refused);
  EXPECT_EQ(InterfacePtr<INormalization>(norm)->SetFactor(0.5), refused);
  EXPECT_EQ(InterfacePtr<IFadeInFadeOut>(fade)->SetExponent(2.0), refused);
  EXPECT_EQ(InterfacePtr<IFadeInFadeOut>(fade)->SetFadeInLength(3), refused);
  EXPECT_EQ(track->AddEffect(kEffectGap, nullptr), BO_OK) << "an existing effect is only looked up";
  // A refusal must come before any change. The rest of the test reads back the count, the first
  // source, the chain and the effects' values to show that nothing was half done.
  ULONG count = 0;
  list->GetCount(&count);
  EXPECT_EQ(count, 2u);
  InterfacePtr<IAudioStream> first;
  list->GetItem(0, first.Put());
  EXPECT_EQ(first.Get(), static_cast<IAudioStream*>(kept.Get()));
  EXPECT_EQ(ChainKinds(), (std::vector<ULONG>{kEffectFade, kEffectGap, kEffectNormalization}));
  // Starts at 1, so the 0 read below must have been written by the getter.
  ULONG lead = 1;
  InterfacePtr<IGapEffect>(gap)->GetLeadingGap(&lead);
  EXPECT_EQ(lead, 0u);
  double factor = 0;
  InterfacePtr<INormalization>(norm)->GetFactor(&factor);
  EXPECT_EQ(factor, 1.0);
}

TEST_F(AudioTrackTest, OrphanEffectsAndSourcesOutliveTheirTrack) {
  InterfacePtr<IAudioEffect> orphan, inserted;
  ASSERT_EQ(List()->Insert(0, Source(50).Get()), BO_OK);
  ASSERT_EQ(track->CreateEffect(kEffectGap, orphan.Put()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectFade, inserted.Put()), BO_OK);
  InterfacePtr<CSourceStream> unbound;
  ASSERT_EQ(MakeObject<CSourceStream>(unbound.Put()), BO_OK);
  // Only the owner is set here, without inserting the stream into the list. The end of the track
  // must reach such a stream too, not just the entries of its list.
  static_cast<IAudioSource*>(unbound.Get())->SetOwner(static_cast<IAudioTrackInternal*>(track.Get()));
  // Ends the track while the test still holds effects and a stream. An owner link must neither
  // keep the track alive nor be followed once it is gone.
  track = nullptr;
  raw = nullptr;
  InterfacePtr<IBoUnknown> owner;
  EXPECT_EQ(InterfacePtr<IAudioSource>(orphan)->GetOwner(owner.Put()), BO_E_NOTFOUND);
  EXPECT_EQ(InterfacePtr<IGapEffect>(orphan)->SetLeadingGap(5), BO_E_BUSY) << "no owner any more";
  // Unlike the gap's setter, the fade's works without an owner.
  EXPECT_EQ(InterfacePtr<IFadeInFadeOut>(inserted)->SetExponent(3.0), BO_OK);
  EXPECT_EQ(static_cast<IAudioSource*>(unbound.Get())->GetOwner(owner.Put()), BO_E_NOTFOUND);
}

TEST_F(AudioTrackTest, ReadersAndTheClientAskTheOutputAtOnce) {
  ASSERT_EQ(List()->Insert(0, Source(2000).Get()), BO_OK);
  ASSERT_EQ(track->AddEffect(kEffectGap, nullptr), BO_OK);
  InterfacePtr<IAudioSource> out;
  ASSERT_EQ(track->GetOutputStream(out.Put()), BO_OK);
  // The reader pulls all blocks on its own thread while the main thread keeps asking for the
  // output. Each request must find a complete chain and must not disturb the reading.
  std::thread reader([&] {
    InterfacePtr<IAudioSource> mine;
    ASSERT_EQ(track->GetOutputStream(mine.Put()), BO_OK);
    ASSERT_EQ(mine->Open(), BO_OK);
    std::vector<BYTE> buffer(27 * kAudioBlockBytes);
    bool end = false;
    ULONG total = 0;
    while (!end) {
      // Count is the wish on the way in and the blocks delivered on the way out, so it is set anew
      // for each read. 2000 blocks need 74 full reads of 27 and a last one of 2.
      ULONG count = 27;
      ASSERT_EQ(mine->Read(buffer.data(), &count, &end), BO_OK);
      total += count;
      // Keeps the loop from running on forever if no more blocks come but the end is never
      // reported.
      if (count == 0) break;
    }
    mine->Close();
    EXPECT_EQ(total, 2000u);
  });
  for (int i = 0; i < 200; ++i) {
    InterfacePtr<IAudioSource> again;
    ASSERT_EQ(track->GetOutputStream(again.Put()), BO_OK);
    ULONG length = 0;
    again->GetLength(&length);
    EXPECT_EQ(length, 2000u);
  }
  // The thread uses the fixture and locals by reference, so it has to finish before the test
  // leaves this scope.
  reader.join();
}

}  // namespace

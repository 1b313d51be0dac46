// The audio layout over the engine stand-in's module: the kinds, the track list in step with
// the engine project's (edits, refusals, limits, rollback), the derived track state, the
// CD-Text routing and language order, the editing operations, the levelling run and the
// layout record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>
#include <vector>

#include "audio/AudioUnits.h"
#include "audiolayout/AudioLayout.h"
#include "engine/EngineDevices.h"
#include "framework/PersistKeys.h"
#include "orvath/OrvathObjects.h"
#include "platform/Apartment.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/ClassIds.h"
#include "runtime/Enumerator.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ReadAttribute.h"
#include "support/AudioTestDoubles.h"
#include "support/ProgressErrors.h"

namespace {

// Drives a real audio layout and checks that its track list and the engine project's list still
// agree after edits, refusals and failures. The Layout struct makes one through a class factory
// and keeps pointers to both lists; tests edit through it and compare with ExpectInStep. All
// fixtures build on one that fixes the default CD-Text language, and others add engine faults, the
// submission file or a virtual recorder. The language source, registry values and clock are shared
// by the whole process, so the fixtures clear them when a test ends.
ULONG g_defaultLanguage = kLanguageEnglish;
// The source is registered as a plain function pointer without a context argument, so the language
// it answers has to come from the global.
HRESULT TestDefaultLanguage(ULONG* language) {
  *language = g_defaultLanguage;
  return BO_OK;
}

// The default CD-Text language new containers start from, for one test.
struct DefaultLanguage {
  explicit DefaultLanguage(ULONG language) {
    g_defaultLanguage = language;
    SetCdTextDefaultLanguageSource(&TestDefaultLanguage);
  }
  // Removes the source altogether instead of restoring an earlier one. Where a test nests a second
  // object inside the fixture's, no source is registered after the inner one ends, until another
  // is made.
  ~DefaultLanguage() { SetCdTextDefaultLanguageSource(nullptr); }
};

template <class I, class Src>
InterfacePtr<I> As(Src* object) {
  // A null object and a refused query both give an empty pointer. Callers that put an arrow
  // straight behind the call therefore rely on the interface being there.
  InterfacePtr<I> out;
  if (object) out.QueryFrom(object);
  return out;
}

ULONG SourceCount(IAudioTrack* track) {
  ULONG count = 0;
  As<IAudioStreamList>(track)->GetCount(&count);
  return count;
}


InterfacePtr<IAudioSource> Memory(ULONG length) {
  InterfacePtr<IAudioSource> source;
  source.Assign(new audiotest::CMemorySource(length));
  return source;
}

// A layout of a kind as the class factory makes it, with the concrete object at hand.
struct Layout {
  explicit Layout(ULONG kind = 2) {
    HRESULT (*make)(REFIID, void**) = kind == 2 ? &CreateAudioLayout2 : kind == 3 ? &CreateAudioLayout3 : &CreateAudioLayout4;
    // The check is an EXPECT because the ASSERT macros return from the function, which a
    // constructor doesn't allow.
    EXPECT_EQ(make(IAudioLayout::kIid, main.PutVoid()), BO_OK);
    object = static_cast<CAudioLayout*>(main.Get());
    list = As<IAudioTrackList>(main.Get());
    engine = As<IEngineTrackList>(Engine().Get());
  }
  InterfacePtr<IProjectEngine> Engine() {
    InterfacePtr<IProjectEngine> project;
    object->GetEngineProject(project.Put());
    return project;
  }
  // A track of one memory source of length blocks.
  InterfacePtr<IAudioTrack> Track(ULONG length) {
    InterfacePtr<IAudioTrack> track;
    // CreateTrack only makes the track. It has no place in either list until Insert is called with
    // it, which lets tests keep spare tracks aside.
    EXPECT_EQ(main->CreateTrack(track.Put(), nullptr), BO_OK);
    As<IAudioStreamList>(track.Get())->Insert(kListEnd, Memory(length).Get());
    return track;
  }
  HRESULT Add(ULONG length, ULONG position = kListEnd) { return list->Insert(position, Track(length).Get()); }
  // Appends a track of one memory source of length blocks whose every frame holds (left,
  // right); `during` runs after each block is filled. The source stays owned by its track.
  audiotest::CMemorySource* AddLevel(int16_t left, int16_t right, ULONG length, std::function<void()> during = {}) {
    auto* source = new audiotest::CMemorySource(length);
    source->fill = [left, right, during](BYTE* p, ULONG) {
      // A frame takes four bytes, the left sample first: frame 1 has its left sample at byte 4 and
      // its right one at byte 6.
      for (ULONG f = 0; f < kFramesPerBlock; ++f) {
        WriteSample16(left, p + f * 4);
        WriteSample16(right, p + f * 4 + 2);
      }
      // This runs on whichever thread reads the source, so a callback that waits here holds up
      // that reader. The cancel test depends on it.
      if (during) during();
    };
    InterfacePtr<IAudioSource> held;
    held.Assign(source);
    InterfacePtr<IAudioTrack> track;
    EXPECT_EQ(main->CreateTrack(track.Put(), nullptr), BO_OK);
    As<IAudioStreamList>(track.Get())->Insert(kListEnd, held.Get());
    EXPECT_EQ(list->Insert(kListEnd, track.Get()), BO_OK);
    return source;
  }
  ULONG Count() {
    ULONG count = 0;
    list->GetCount(&count);
    return count;
  }
  InterfacePtr<IAudioTrack> At(ULONG index) {
    InterfacePtr<IBoUnknown> item;
    list->GetItem(index, item.Put());
    return As<IAudioTrack>(item.Get());
  }
  // Measures what the track plays, after its effects, and not the sum of its sources: a gap makes
  // it longer, and a second source counts only with a merge effect. A track that gives no output
  // answers 0xDEAD, so a failure shows as a wrong length and not as an empty track.
  static ULONG LengthOf(IAudioTrack* track) {
    InterfacePtr<IAudioSource> out;
    if (track->GetOutputStream(out.Put()) != BO_OK) return 0xDEAD;
    ULONG length = 0;
    out->GetLength(&length);
    return length;
  }
  std::vector<ULONG> Lengths() {
    std::vector<ULONG> lengths;
    for (ULONG i = 0; i < Count(); ++i) lengths.push_back(LengthOf(At(i).Get()));
    return lengths;
  }
  // The engine's tracks as the layout told them: their lengths in order.
  std::vector<ULONG> EngineLengths() {
    std::vector<ULONG> lengths;
    if (!engine) return lengths;
    for (ULONG i = 0; i < engine->GetTrackCount(); ++i) {
      InterfacePtr<IAttributeContainer> track;
      engine->GetTrack(i, track.Put());
      // An engine track that can't be fetched still takes a place in the result, so the positions
      // of the others stay comparable.
      lengths.push_back(track ? track->GetLong(ATTR_LENGTH_IN_BLOCKS) : 0xDEAD);
    }
    return lengths;
  }
  // Layout and engine agree, and every track's index is its position.
  void ExpectInStep(const std::vector<ULONG>& lengths) {
    EXPECT_EQ(Lengths(), lengths);
    EXPECT_EQ(EngineLengths(), lengths);
    for (ULONG i = 0; i < Count(); ++i) {
      EXPECT_EQ(As<IAttributeContainer>(At(i).Get())->GetLong(AttrTrackIndex), i);
      ULONG number = 0xDEAD;
      // The internal call must agree with the attribute, and both count from 0: the first track
      // answers 0.
      As<IAudioTrackInternal>(At(i).Get())->GetTrackNumber(&number);
      EXPECT_EQ(number, i);
    }
  }
  // The proxy sits on the track behind the overlapping one, so an overlap on track 0 is looked for
  // at index 1.
  bool HasProxy(ULONG index) { return At(index)->FindEffect(kEffectOverlapProxy, nullptr) == BO_OK; }

  InterfacePtr<IAudioLayout> main;
  CAudioLayout* object = nullptr;  // not owned: main holds it
  InterfacePtr<IAudioTrackList> list;
  InterfacePtr<IEngineTrackList> engine;
};

class AudioLayoutTest : public ::testing::Test {
 protected:
  // As a member it is constructed before SetUp and the test body run, so each layout a test makes
  // already starts from English.
  DefaultLanguage language{kLanguageEnglish};
};

// ------------------------------------------------------------------------------------------
// Kinds and interfaces

TEST_F(AudioLayoutTest, EveryKindServesItsInterfaceMapAndEngineObject) {
  struct Case {
    HRESULT (*make)(REFIID, void**);
    ULONG kind;
    // Kind 2 has no data part to hand out and answers BO_E_NOTFOUND with the pointer left null.
    // Only this answer differs between the kinds; the interfaces in the loop below must be there
    // for all three.
    HRESULT engineObject;
  } cases[] = {{&CreateAudioLayout2, 2, BO_E_NOTFOUND}, {&CreateAudioLayout3, 3, BO_OK}, {&CreateAudioLayout4, 4, BO_OK}};
  for (const Case& c : cases) {
    InterfacePtr<IAudioLayout> layout;
    ASSERT_EQ(c.make(IAudioLayout::kIid, layout.PutVoid()), BO_OK) << c.kind;
    for (const IID& iid : {IBoUnknown::kIid, ISharedAllocator::kIid, ICallbackRegistration::kIid, IAttributeContainer::kIid,
                           IPrepareCallback::kIid, INotifyCallback::kIid, IAudioTrackList::kIid, ILayoutProject::kIid,
                           IProjectEngine::kIid, IAudioLayout::kIid, IAudioLayoutInternal::kIid, IPersistItem::kIid,
                           ICdTextContainer::kIid}) {
      InterfacePtr<IBoUnknown> answer;
      EXPECT_EQ(layout->QueryInterface(iid, answer.PutVoid()), BO_OK) << c.kind;
    }
    EXPECT_EQ(layout->GetLong(ATTR_PROJECT_TYPE), c.kind);
    InterfacePtr<IBoUnknown> inner;
    EXPECT_EQ(layout->GetEngineObject(inner.Put()), c.engineObject) << c.kind;
    EXPECT_EQ(inner.Get() != nullptr, c.engineObject == BO_OK) << c.kind;
    EXPECT_EQ(layout->GetEngineObject(nullptr), BO_E_INVALIDARG);
  }
  InterfacePtr<CAudioLayout> wrong;
  // A kind outside 2 to 4 is refused. In these tests BO_E_BUSY doesn't mean that something is in
  // use: it also answers for a track without a layout, a language without a block and a failing
  // engine call.
  EXPECT_EQ(MakeObject<CAudioLayout>(wrong.Put(), 5u), BO_E_BUSY);
}

// ------------------------------------------------------------------------------------------
// Track list

TEST_F(AudioLayoutTest, InsertRemoveMoveKeepLayoutAndEngineInStep) {
  Layout layout;
  // The steps share one layout and run in order, so each expected list builds on the step before
  // it. Adding or removing a step changes the lists of those that follow.
  struct Step {
    const char* what;
    std::function<HRESULT(Layout&)> run;
    HRESULT expected;
    std::vector<ULONG> lengths;
  } steps[] = {
      {"append", [](Layout& l) { return l.Add(10); }, BO_OK, {10}},
      {"append again", [](Layout& l) { return l.Add(20); }, BO_OK, {10, 20}},
      {"insert at the front", [](Layout& l) { return l.Add(30, 0); }, BO_OK, {30, 10, 20}},
      {"insert in the middle", [](Layout& l) { return l.Add(40, 2); }, BO_OK, {30, 10, 40, 20}},
      {"insert beyond the end", [](Layout& l) { return l.Add(50, 9); }, BO_E_INVALIDARG, {30, 10, 40, 20}},
      {"move the first to the end", [](Layout& l) { return l.list->Move(0, kListEnd); }, BO_OK, {10, 40, 20, 30}},
      {"move the last to the front", [](Layout& l) { return l.list->Move(3, 0); }, BO_OK, {30, 10, 40, 20}},
      {"move to a position beyond", [](Layout& l) { return l.list->Move(0, 4); }, BO_E_INVALIDARG, {30, 10, 40, 20}},
      {"move from beyond", [](Layout& l) { return l.list->Move(4, 0); }, E_FAIL, {30, 10, 40, 20}},
      {"remove the second", [](Layout& l) { return l.list->RemoveAt(1); }, BO_OK, {30, 40, 20}},
      {"remove beyond", [](Layout& l) { return l.list->RemoveAt(3); }, E_FAIL, {30, 40, 20}},
      {"a null track", [](Layout& l) { return l.list->Insert(0, nullptr); }, BO_E_INVALIDARG, {30, 40, 20}},
      {"no track at all", [](Layout& l) { return l.list->Insert(0, Memory(5).Get()); }, BO_E_INVALIDARG, {30, 40, 20}},
      {"a listed track again", [](Layout& l) { return l.list->Insert(0, l.At(0).Get()); }, BO_E_INVALIDARG, {30, 40, 20}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.run(layout), step.expected) << step.what;
    // The comparison runs after refused steps too, so an edit that was refused but had already
    // changed one of the two lists is caught. A bad target position or track answers
    // BO_E_INVALIDARG, a bad index to take from answers E_FAIL.
    layout.ExpectInStep(step.lengths);
  }
  ULONG total = 0;
  EXPECT_EQ(layout.main->GetTotalLength(&total), BO_OK);
  EXPECT_EQ(total, 90u);
  std::u16string text;
  EXPECT_EQ(layout.object->GetTrackLengthsText(&text), BO_OK);
  // The text starts at 150 and adds one track length at a time: 150, 150+30=180, 180+40=220,
  // 220+20=240. Three tracks give four numbers, the last being the end of the last track.
  EXPECT_EQ(text, u"150 180 220 240");
  EXPECT_EQ(layout.object->GetTrackLengthsText(nullptr), BO_E_INVALIDARG);
}

TEST_F(AudioLayoutTest, AnotherLayoutsTrackIsRefused) {
  Layout a, b;
  ASSERT_EQ(a.Add(10), BO_OK);
  EXPECT_EQ(b.list->Insert(kListEnd, a.At(0).Get()), BO_E_INVALIDARG);
  b.ExpectInStep({});
  a.ExpectInStep({10});
  // Once removed, the track belongs to no layout and may go to another.
  InterfacePtr<IAudioTrack> moved = a.At(0);
  // The list gives up its reference here. The track lives on because moved took one of its own
  // beforehand.
  ASSERT_EQ(a.list->RemoveAt(0), BO_OK);
  InterfacePtr<IBoUnknown> owner;
  EXPECT_EQ(moved->GetLayout(owner.Put()), BO_E_BUSY);
  EXPECT_EQ(b.list->Insert(kListEnd, moved.Get()), BO_OK);
  b.ExpectInStep({10});
}

TEST_F(AudioLayoutTest, LimitsRefuseAndLeaveBothListsAsTheyWere) {
  struct Case {
    ULONG kind;
    ULONG fits;  // tracks a layout of the kind takes
  } cases[] = {{2, 99}, {3, 98}, {4, 98}};
  // The kinds with a data part take one audio track fewer, 98 instead of 99. The engine's count is
  // compared with the same number, so the data part isn't among the tracks it counts.
  for (const Case& c : cases) {
    Layout layout(c.kind);
    for (ULONG i = 0; i < c.fits; ++i) ASSERT_EQ(layout.Add(1), BO_OK) << c.kind << " " << i;
    EXPECT_EQ(layout.Add(1), BO_E_TOOMANYTRACKS) << c.kind;
    EXPECT_EQ(layout.Count(), c.fits);
    EXPECT_EQ(layout.engine->GetTrackCount(), c.fits);
  }
  // A track that takes the total to the disc's length is taken back whole.
  Layout layout;
  ASSERT_EQ(layout.Add(kMaxAudioBlocks - 100), BO_OK);
  ASSERT_EQ(layout.Add(50), BO_OK);
  // The total would be (max - 100) + 50 + 50, exactly the limit, and reaching it is already too
  // long. The track goes in at the front, so taking it back must also restore the positions of the
  // two behind it.
  EXPECT_EQ(layout.Add(50, 0), BO_E_TOOLONG);
  layout.ExpectInStep({kMaxAudioBlocks - 100, 50});
  // One block less stays just under the limit: (max - 100) + 50 + 49 is max - 1.
  EXPECT_EQ(layout.Add(49, 1), BO_OK);
  layout.ExpectInStep({kMaxAudioBlocks - 100, 49, 50});
}

TEST_F(AudioLayoutTest, OverlapProxiesFollowTheOrder) {
  Layout layout;
  for (ULONG length : {100u, 200u, 300u}) ASSERT_EQ(layout.Add(length), BO_OK);
  ASSERT_EQ(layout.At(0)->AddEffect(kEffectOverlap, nullptr), BO_OK);
  // The effect was added straight to a listed track, and Update follows before the proxies are
  // looked at. The moves and the removal further down bring the proxies up to date without such a
  // call.
  ASSERT_EQ(layout.object->Update(), BO_OK);
  EXPECT_EQ((std::vector<bool>{layout.HasProxy(0), layout.HasProxy(1), layout.HasProxy(2)}),
            (std::vector<bool>{false, true, false}));
  // A, B, C to B, C, A: the overlap is on the last track now, and stays unconnected.
  ASSERT_EQ(layout.list->Move(0, kListEnd), BO_OK);
  layout.ExpectInStep({200, 300, 100});
  EXPECT_EQ((std::vector<bool>{layout.HasProxy(0), layout.HasProxy(1), layout.HasProxy(2)}),
            (std::vector<bool>{false, false, false}));
  // Back to the front: B follows it again.
  ASSERT_EQ(layout.list->Move(2, 0), BO_OK);
  EXPECT_TRUE(layout.HasProxy(1));
  // Removing the overlapping track takes the proxy with it.
  ASSERT_EQ(layout.list->RemoveAt(0), BO_OK);
  EXPECT_FALSE(layout.HasProxy(0));
}

TEST_F(AudioLayoutTest, GapsOverlapsAndLevellingDisableTrackAtOnce) {
  Layout layout;
  ASSERT_EQ(layout.Add(100), BO_OK);
  ASSERT_EQ(layout.Add(100), BO_OK);
  auto tao = [&] { return layout.main->GetBool(ATTR_DISABLE_TRACK_AT_ONCE_RECORDING_OPTION); };
  EXPECT_FALSE(tao());
  // The steps come in pairs, one that gives a reason to disable the option and one that takes it
  // away, so a flag that stays set is noticed. Effects reach the flag through the track alone,
  // while the two levelling steps call UpdateDisableTao themselves after setting the attribute.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool expected;
  } steps[] = {
      {"a gap", [&] { layout.At(1)->AddEffect(kEffectGap, nullptr); }, true},
      {"the gap gone", [&] { layout.At(1)->RemoveEffect(kEffectGap); }, false},
      {"an overlap", [&] { layout.At(0)->AddEffect(kEffectOverlap, nullptr); }, true},
      {"the overlap gone", [&] { layout.At(0)->RemoveEffect(kEffectOverlap); }, false},
      {"levelling", [&] { layout.main->SetBool(AttrNormalizeTracks, true), layout.object->UpdateDisableTao(); }, true},
      {"no levelling", [&] { layout.main->SetBool(AttrNormalizeTracks, false), layout.object->UpdateDisableTao(); }, false},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(tao(), step.expected) << step.what;
  }
}

TEST_F(AudioLayoutTest, EditsAreRefusedWhilePlayingOrPrepared) {
  for (ULONG flag : {AttrPlaying, AttrValid}) {
    Layout layout;
    ASSERT_EQ(layout.Add(10), BO_OK);
    ASSERT_EQ(layout.Add(20), BO_OK);
    InterfacePtr<IAudioTrack> spare = layout.Track(5);
    // Splitting a track with a single source succeeds without changing anything. The second source
    // gives the split real work, so its refusal must come from the flag.
    ASSERT_EQ(As<IAudioStreamList>(layout.At(0).Get())->Insert(kListEnd, Memory(7).Get()), BO_OK);
    layout.main->SetBool(flag, true);
    KflContainer record;
    // Load also refuses a record of another type, with BO_E_INVALIDARG. The right type makes sure
    // that the flag is what stops it here.
    record.SetRecordType(kRecordAudioLayout);
    IPlaylist* playlist = nullptr;
    IProgress* progress = nullptr;
    struct Case {
      const char* what;
      std::function<HRESULT()> run;
    } cases[] = {
        {"insert", [&] { return layout.list->Insert(kListEnd, spare.Get()); }},
        {"remove", [&] { return layout.list->RemoveAt(0); }},
        {"move", [&] { return layout.list->Move(0, 1); }},
        {"load", [&] { return As<IPersistItem>(layout.main.Get())->Load(&record); }},
        {"playlist", [&] { return layout.main->CreatePlaylist(&playlist); }},
        {"join", [&] { return layout.main->JoinTracks(0, 1); }},
        {"merge", [&] { return layout.main->MergeTracks(0, 1); }},
        {"split", [&] { return layout.main->SplitTrack(0); }},
        {"levelling", [&] { return layout.main->Normalize(&progress); }},
        {"an effect on a track", [&] { return layout.At(1)->AddEffect(kEffectFade, nullptr); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), BO_E_NOTMODIFIABLE) << c.what << " " << std::hex << flag;
    layout.main->SetBool(flag, false);
    // Track 0 holds sources of 10 and 7 blocks but still plays 10, because without a merge effect
    // only its first source is heard.
    layout.ExpectInStep({10, 20});
    EXPECT_EQ(SourceCount(layout.At(0).Get()), 2u);
  }
}

TEST_F(AudioLayoutTest, TracksOutlivingTheirLayoutAreLetGo) {
  InterfacePtr<IAudioTrack> kept, spare;
  {
    Layout layout;
    ASSERT_EQ(layout.Add(10), BO_OK);
    ASSERT_EQ(layout.At(0)->AddEffect(kEffectOverlap, nullptr), BO_OK);
    ASSERT_EQ(layout.Add(20), BO_OK);
    kept = layout.At(1);
    spare = layout.Track(30);  // made, never inserted
    layout.main->SetBool(AttrValid, true);  // removals would be refused now
  }
  InterfacePtr<IBoUnknown> owner;
  // The layout was marked as prepared when it went, a state in which RemoveAt is refused. Letting
  // its tracks go must therefore not depend on the normal removal.
  EXPECT_EQ(kept->GetLayout(owner.Put()), BO_E_BUSY);
  EXPECT_EQ(spare->GetLayout(owner.Put()), BO_E_BUSY);
  EXPECT_NE(kept->FindEffect(kEffectOverlapProxy, nullptr), BO_OK);
  // A track of a prepared layout refuses this call. That it succeeds shows that the track no
  // longer consults the layout that is gone.
  EXPECT_EQ(kept->AddEffect(kEffectFade, nullptr), BO_OK);
}

TEST_F(AudioLayoutTest, EnumSourcesListsEveryTracksSourcesInOrder) {
  Layout layout;
  ASSERT_EQ(layout.Add(10), BO_OK);
  ASSERT_EQ(layout.Add(20), BO_OK);
  As<IAudioStreamList>(layout.At(1).Get())->Insert(kListEnd, Memory(30).Get());
  InterfacePtr<IBoUnknown> made;
  ASSERT_EQ(layout.object->EnumSources(made.Put()), BO_OK);
  auto enumerator = As<IEnumerator>(made.Get());
  ASSERT_TRUE(enumerator);
  std::vector<ULONG> lengths;
  enumerator->Reset();
  InterfacePtr<IBoUnknown> item;
  // Current reads the item without moving on, and Next advances. Past the last item Current stops
  // answering BO_OK, which ends the loop.
  while (enumerator->Current(item.Put()) == BO_OK) {
    ULONG length = 0;
    As<IAudioStream>(item.Get())->GetLength(&length);
    lengths.push_back(length);
    enumerator->Next();
  }
  // Track 1 has no merge effect, yet both of its sources are listed: the enumeration goes by what
  // a track holds, not by what it plays.
  EXPECT_EQ(lengths, (std::vector<ULONG>{10, 20, 30}));
  EXPECT_EQ(layout.object->EnumSources(nullptr), BO_E_INVALIDARG);
}

// ------------------------------------------------------------------------------------------
// CD-Text

TEST_F(AudioLayoutTest, CdTextGoesToTheCurrentLanguagesBlock) {
  Layout layout;
  // A dash stands for a title that isn't there, which keeps it apart from one that is present but
  // empty.
  auto text = [&](ULONG id) { return ReadString(layout.main.Get(), id).value_or(u"-"); };
  ASSERT_EQ(layout.main->SetString(ATTR_TITLE, u"English title"), BO_OK);
  ASSERT_EQ(As<ICdTextContainer>(layout.main.Get())->AddLanguageBlock(0x0C, nullptr), BO_OK);
  ASSERT_EQ(layout.main->SetLong(AttrCdTextLanguage, 0x040C), BO_OK);
  // Only the primary language is kept. In a Windows language id that is the low ten bits, so
  // French (France), 0x040C, reads back as 0x0C.
  EXPECT_EQ(layout.main->GetLong(AttrCdTextLanguage), 0x0Cu);
  EXPECT_EQ(text(ATTR_TITLE), u"-");
  ASSERT_EQ(layout.main->SetString(ATTR_TITLE, u"Titre"), BO_OK);
  ASSERT_EQ(layout.main->SetLong(ATTR_CD_TEXT_GENRE_CODE, 7), BO_OK);
  layout.main->SetLong(AttrCdTextLanguage, kLanguageEnglish);
  EXPECT_EQ(text(ATTR_TITLE), u"English title");
  // The 7 was written while French was current. English answering 0 shows that numbers are stored
  // per language just like texts.
  EXPECT_EQ(layout.main->GetLong(ATTR_CD_TEXT_GENRE_CODE), 0u);
  // A language without a block: reads answer nothing, writes 1.
  layout.main->SetLong(AttrCdTextLanguage, 0x11);
  EXPECT_EQ(layout.main->SetString(ATTR_TITLE, u"x"), BO_E_BUSY);
  EXPECT_EQ(layout.main->SetLong(ATTR_CD_TEXT_GENRE_CODE, 1), BO_E_BUSY);
  // Other ids go to the engine project.
  EXPECT_EQ(layout.main->SetLong(ATTR_WRITE_METHOD, kWriteMethodDiscAtOnce), BO_OK);
  EXPECT_EQ(layout.Engine()->GetLong(ATTR_WRITE_METHOD), kWriteMethodDiscAtOnce);
}

std::vector<ULONG> LanguagesOf(IAttributeContainer* object) {
  AllocatorBlock<ULONG> values(object);
  ULONG count = 0;
  // The values are copied into the result while the block that received them still exists; it goes
  // at the end of this function.
  if (object->GetLongArray(AttrCdTextLanguages, values.Put(), &count) != BO_OK) return {};
  return std::vector<ULONG>(values.Get(), values.Get() + count);
}

TEST_F(AudioLayoutTest, TheLanguageListMakesAndRemovesBlocksOnLayoutAndTracks) {
  Layout layout;
  ASSERT_EQ(layout.Add(10), BO_OK);
  auto track = As<IAttributeContainer>(layout.At(0).Get());
  const ULONG first[] = {0x0C, 0x07};
  ASSERT_EQ(layout.main->SetLongArray(AttrCdTextLanguages, first, 2), BO_OK);
  // The list was set as 0x0C, 0x07 but reads back in ascending order. The order given still
  // matters once: with English gone, the current language becomes 0x0C, the first one listed and
  // not the first one stored.
  EXPECT_EQ(LanguagesOf(layout.main.Get()), (std::vector<ULONG>{0x07, 0x0C}));
  EXPECT_EQ(LanguagesOf(track.Get()), (std::vector<ULONG>{0x07, 0x0C}));
  EXPECT_EQ(layout.main->GetLong(AttrCdTextLanguage), 0x0Cu) << "English went: the first listed is current";
  // A track inserted later gets the layout's blocks besides its own.
  ASSERT_EQ(layout.Add(20), BO_OK);
  EXPECT_EQ(LanguagesOf(As<IAttributeContainer>(layout.At(1).Get()).Get()), (std::vector<ULONG>{0x07, 0x09, 0x0C}));
  EXPECT_EQ(layout.main->SetLongArray(AttrCdTextLanguages, nullptr, 2), BO_E_INVALIDARG);
}

TEST_F(AudioLayoutTest, LanguageOrderPutsThePreferredFirstAndHandsEightBlocksOver) {
  struct Case {
    const char* what;
    ULONG defaultLanguage;
    std::vector<ULONG> blocks;  // made besides the default ones
    std::vector<ULONG> order;   // AttrCdTextLanguageOrder after the hand-over
    ULONG handedOver;
  } cases[] = {
      {"English by default", kLanguageEnglish, {0x07, 0x0C}, {0x09, 0x07, 0x0C}, 3},
      {"Japanese by default: by EBU code only", 0x11, {0x07}, {0x07, 0x09, 0x11}, 3},
      {"nine languages", kLanguageEnglish, {0x07, 0x0C, 0x10, 0x0A, 0x13, 0x1D, 0x06, 0x16}, {}, kMaxCdTextBlocks},
  };
  for (const Case& c : cases) {
    DefaultLanguage scope(c.defaultLanguage);
    Layout layout;
    layout.Engine()->SetLong(ATTR_DEFAULT_LANGUAGE_ID, c.defaultLanguage);
    // These come on top of the blocks a new layout starts with. English as the default gives one
    // such block, Japanese gives two, since English is there as well, so adding 0x07 makes three.
    for (ULONG id : c.blocks) As<ICdTextContainer>(layout.main.Get())->AddLanguageBlock(id, nullptr);
    ASSERT_EQ(layout.object->SyncTrackAttributes(), BO_OK) << c.what;
    // The engine takes kMaxCdTextBlocks at most. In the last case eight added languages and
    // English make nine, so one of them isn't handed over.
    EXPECT_EQ(layout.Engine()->GetLong(ATTR_CD_TEXT_BLOCK_COUNT), c.handedOver) << c.what;
    AllocatorBlock<ULONG> order(layout.main.Get());
    // The zero matters if the call fails: the copy is then empty, and the check for an empty list
    // reports it.
    ULONG count = 0;
    layout.main->GetLongArray(AttrCdTextLanguageOrder, order.Put(), &count);
    std::vector<ULONG> got(order.Get(), order.Get() + count);
    // An empty expected order means that the exact list isn't compared. Such a case is checked
    // only for its first language and for the sorting behind it.
    if (!c.order.empty()) {
      EXPECT_EQ(got, c.order) << c.what;
    }
    ASSERT_FALSE(got.empty());
    if (c.defaultLanguage == kLanguageEnglish) {
      EXPECT_EQ(got.front(), kLanguageEnglish) << c.what;
    }
    // The loop starts at 2 to leave the preferred language at the front out of the sorting. For
    // 0x09, 0x07, 0x0C only the last two are compared, so English may stand before a language with
    // a lower EBU code.
    for (size_t i = 2; i < got.size(); ++i) EXPECT_LE(LangIdToEbu(got[i - 1]), LangIdToEbu(got[i])) << c.what;
  }
}

TEST_F(AudioLayoutTest, TrackTextsReachTheEngineTracksOfEveryBlock) {
  Layout layout;
  ASSERT_EQ(layout.Add(10), BO_OK);
  ASSERT_EQ(layout.Add(20), BO_OK);
  auto cdText = As<ICdTextContainer>(layout.main.Get());
  cdText->AddLanguageBlock(0x0C, nullptr);
  layout.main->SetString(ATTR_TITLE, u"Album");
  for (ULONG t = 0; t < 2; ++t) {
    auto track = As<ICdTextContainer>(layout.At(t).Get());
    InterfacePtr<IAttributeContainer> french;
    // AddLanguageBlock hands back the block it made, so the French title can be written directly
    // while the track's current language stays as it is.
    ASSERT_EQ(track->AddLanguageBlock(0x0C, french.Put()), BO_OK);
    french->SetString(ATTR_TITLE, t == 0 ? u"Un" : u"Deux");
  }
  ASSERT_EQ(layout.object->SyncTrackAttributes(), BO_OK);
  auto engine = layout.Engine();
  // The engine answers text reads from its current block, so the index has to be chosen before
  // each group of reads. English comes first as the preferred language, which puts French at index
  // 1.
  ASSERT_EQ(engine->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, 1), BO_OK);
  EXPECT_EQ(engine->GetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE), LangIdToEbu(0x0C));
  InterfacePtr<IAttributeContainer> second;
  ASSERT_EQ(layout.engine->GetTrack(1, second.Put()), BO_OK);
  EXPECT_EQ(ReadString(second.Get(), ATTR_TITLE).value_or(u""), u"Deux");
  engine->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, 0);
  EXPECT_EQ(ReadString(engine.Get(), ATTR_TITLE).value_or(u""), u"Album");
}

// ------------------------------------------------------------------------------------------
// Join, merge, split

std::vector<ULONG> SourceLengths(IAudioTrack* track) {
  std::vector<ULONG> lengths;
  auto list = As<IAudioStreamList>(track);
  ULONG count = 0;
  list->GetCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IAudioStream> source;
    list->GetItem(i, source.Put());
    ULONG length = 0;
    source->GetLength(&length);
    lengths.push_back(length);
  }
  return lengths;
}

TEST_F(AudioLayoutTest, JoinMergeAndSplit) {
  struct Case {
    const char* what;
    std::function<HRESULT(Layout&)> run;
    HRESULT expected;
    std::vector<std::vector<ULONG>> sources;  // per track after the edit
  } cases[] = {
      {"join 0..2", [](Layout& l) { return l.main->JoinTracks(0, 2); }, BO_OK, {{10, 20, 30}}},
      {"join 1..2", [](Layout& l) { return l.main->JoinTracks(1, 2); }, BO_OK, {{10}, {20, 30}}},
      {"join 2..2", [](Layout& l) { return l.main->JoinTracks(2, 2); }, BO_E_INVALIDARG, {{10}, {20}, {30}}},
      {"join 3..2", [](Layout& l) { return l.main->JoinTracks(3, 2); }, BO_E_INVALIDARG, {{10}, {20}, {30}}},
      {"join 0..count", [](Layout& l) { return l.main->JoinTracks(0, 3); }, BO_E_INVALIDARG, {{10}, {20}, {30}}},
      {"merge 0 into 2", [](Layout& l) { return l.main->MergeTracks(2, 0); }, BO_OK, {{20}, {30, 10}}},
      {"merge 2 into 0", [](Layout& l) { return l.main->MergeTracks(0, 2); }, BO_OK, {{10, 30}, {20}}},
      {"merge into itself", [](Layout& l) { return l.main->MergeTracks(1, 1); }, BO_E_INVALIDARG, {{10}, {20}, {30}}},
      {"merge from beyond", [](Layout& l) { return l.main->MergeTracks(1, 3); }, BO_E_INVALIDARG, {{10}, {20}, {30}}},
      {"split one source", [](Layout& l) { return l.main->SplitTrack(1); }, BO_OK, {{10}, {20}, {30}}},
      {"join then split back",
       [](Layout& l) {
         HRESULT hr = l.main->JoinTracks(0, 2);
         return hr == BO_OK ? l.main->SplitTrack(0) : hr;
       },
       BO_OK,
       {{10}, {20}, {30}}},
      {"split beyond", [](Layout& l) { return l.main->SplitTrack(3); }, E_FAIL, {{10}, {20}, {30}}},
  };
  for (const Case& c : cases) {
    // Unlike the step table of the insert test, each case starts from a new layout of 10, 20 and
    // 30 blocks, so cases can be added or reordered freely.
    Layout layout;
    for (ULONG length : {10u, 20u, 30u}) ASSERT_EQ(layout.Add(length), BO_OK);
    // The first argument of MergeTracks is the track that receives, the second the one that is
    // used up. Merging 0 into 2 appends 10 behind 30 and removes track 0, so the receiver ends at
    // index 1: {20}, {30, 10}.
    EXPECT_EQ(c.run(layout), c.expected) << c.what;
    ASSERT_EQ(layout.Count(), c.sources.size()) << c.what;
    std::vector<ULONG> lengths;
    for (ULONG i = 0; i < layout.Count(); ++i) {
      EXPECT_EQ(SourceLengths(layout.At(i).Get()), c.sources[i]) << c.what << " track " << i;
      ULONG sum = 0;
      for (ULONG s : c.sources[i]) sum += s;
      lengths.push_back(sum);
      // A merge effect must be there exactly when a track has several sources. Join and merge have
      // to add it, or the track would play only its first source, and a split has to leave it off
      // its pieces.
      const bool merged = c.sources[i].size() > 1;
      EXPECT_EQ(layout.At(i)->FindEffect(kEffectMerge, nullptr) == BO_OK, merged) << c.what << " track " << i;
    }
    layout.ExpectInStep(lengths);
  }
}

TEST_F(AudioLayoutTest, SplitPiecesTakeTheTracksEffects) {
  Layout layout;
  for (ULONG length : {100u, 200u, 300u}) ASSERT_EQ(layout.Add(length), BO_OK);
  auto middle = layout.At(1);
  auto list = As<IAudioStreamList>(middle.Get());
  list->Insert(kListEnd, Memory(210).Get());
  list->Insert(kListEnd, Memory(220).Get());
  middle->AddEffect(kEffectMerge, nullptr);
  InterfacePtr<IAudioEffect> effect;
  ASSERT_EQ(middle->AddEffect(kEffectGap, effect.Put()), BO_OK);
  As<IGapEffect>(effect.Get())->SetLeadingGap(5);
  ASSERT_EQ(middle->AddEffect(kEffectFade, effect.Put()), BO_OK);
  As<IFadeInFadeOut>(effect.Get())->SetFadeInLength(3);
  ASSERT_EQ(layout.main->SplitTrack(1), BO_OK);
  // The middle track held 200, 210 and 220 blocks behind a leading gap of 5. Each piece gets the
  // gap as well, which gives 205, 215 and 225.
  layout.ExpectInStep({100, 205, 215, 225, 300});
  for (ULONG i = 1; i <= 3; ++i) {
    InterfacePtr<IAudioEffect> fade;
    ASSERT_EQ(layout.At(i)->FindEffect(kEffectFade, fade.Put()), BO_OK) << i;
    ULONG in = 0;
    As<IFadeInFadeOut>(fade.Get())->GetFadeInLength(&in);
    EXPECT_EQ(in, 3u) << i;
  }
}

TEST_F(AudioLayoutTest, SplitThatCannotFitChangesNothing) {
  // The limit is tested for every piece before anything changes: 98 tracks and a split into
  // three would make 100.
  Layout layout;
  for (ULONG i = 0; i < 98; ++i) ASSERT_EQ(layout.Add(1), BO_OK);
  auto last = layout.At(97);
  for (ULONG length : {2u, 3u}) As<IAudioStreamList>(last.Get())->Insert(kListEnd, Memory(length).Get());
  last->AddEffect(kEffectMerge, nullptr);
  EXPECT_EQ(layout.main->SplitTrack(97), BO_E_TOOMANYTRACKS);
  EXPECT_EQ(layout.Count(), 98u);
  EXPECT_EQ(layout.engine->GetTrackCount(), 98u);
  EXPECT_EQ(SourceLengths(layout.At(97).Get()), (std::vector<ULONG>{1, 2, 3}));
  // Into two it fits.
  As<IAudioStreamList>(last.Get())->RemoveAt(2);
  // The 97 untouched tracks and two pieces make 99, exactly what a layout of kind 2 takes.
  EXPECT_EQ(layout.main->SplitTrack(97), BO_OK);
  EXPECT_EQ(layout.Count(), 99u);
}

// Engine failures in the middle of an edit: the layout and the engine project end as they
// were, nothing is lost, and the first failure is answered.
class EngineFailures : public AudioLayoutTest {
 protected:
  // The key is cleared before a test too, because registry values outlive a run that stopped
  // before its TearDown.
  void SetUp() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey); }
  void TearDown() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey); }
  static void Fail(const char* fault, DWORD count) {
    // The cases pass a count of 1 so that the undo can succeed. When the insert of a move fails,
    // the track must be inserted again at its old place, and that call goes to the same engine
    // function.
    plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, fault, count);
  }
};

TEST_F(EngineFailures, EditsLeaveBothListsAsTheyWere) {
  struct Case {
    const char* what;
    const char* fault;
    DWORD count;
    std::function<HRESULT(Layout&)> run;
  } cases[] = {
      {"insert", orvath::kInsertTrackFailCount, 1, [](Layout& l) { return l.Add(40, 1); }},
      {"remove", orvath::kRemoveTrackFailCount, 1, [](Layout& l) { return l.list->RemoveAt(0); }},
      {"move: the removal", orvath::kRemoveTrackFailCount, 1, [](Layout& l) { return l.list->Move(0, 2); }},
      {"move: the insert", orvath::kInsertTrackFailCount, 1, [](Layout& l) { return l.list->Move(0, 2); }},
      {"join: a removal", orvath::kRemoveTrackFailCount, 1, [](Layout& l) { return l.main->JoinTracks(0, 2); }},
      {"merge: the removal", orvath::kRemoveTrackFailCount, 1, [](Layout& l) { return l.main->MergeTracks(0, 2); }},
      {"split: a piece", orvath::kInsertTrackFailCount, 1, [](Layout& l) { return l.main->SplitTrack(0); }},
  };
  for (const Case& c : cases) {
    Layout layout;
    for (ULONG length : {10u, 20u, 30u}) ASSERT_EQ(layout.Add(length), BO_OK);
    // Track 0 plays two sources, and overlaps the next track.
    As<IAudioStreamList>(layout.At(0).Get())->Insert(kListEnd, Memory(5).Get());
    // With the merge effect both sources of track 0 play, 10 + 5 = 15 blocks. That gives the split
    // two pieces to make, so the insert of a piece can fail.
    ASSERT_EQ(layout.At(0)->AddEffect(kEffectMerge, nullptr), BO_OK);
    ASSERT_EQ(layout.At(0)->AddEffect(kEffectOverlap, nullptr), BO_OK);
    ASSERT_EQ(layout.object->Update(), BO_OK);
    layout.ExpectInStep({15, 20, 30});
    std::vector<IBoUnknown*> before;
    // Only the addresses are kept, without references, which is enough to compare identity while
    // the list holds the tracks.
    for (ULONG i = 0; i < 3; ++i) before.push_back(As<IBoUnknown>(layout.At(i).Get()).Get());
    Fail(c.fault, c.count);
    EXPECT_EQ(c.run(layout), BO_E_BUSY) << c.what;
    // The fault is cleared before anything is checked, so the checks can't run into what is left
    // of it.
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    layout.ExpectInStep({15, 20, 30});
    ASSERT_EQ(layout.Count(), 3u) << c.what;
    for (ULONG i = 0; i < 3; ++i) {
      // The very same objects must be back in place. A rollback that built equal new tracks would
      // leave callers holding tracks that are no longer listed.
      EXPECT_EQ(As<IBoUnknown>(layout.At(i).Get()).Get(), before[i]) << c.what << " track " << i;
    }
    EXPECT_EQ(SourceLengths(layout.At(0).Get()), (std::vector<ULONG>{10, 5})) << c.what;
    EXPECT_EQ(SourceLengths(layout.At(2).Get()), (std::vector<ULONG>{30})) << c.what;
    // The overlap on track 0 has to be connected to track 1 again, even after a case that had
    // already taken one of them out.
    EXPECT_TRUE(layout.HasProxy(1)) << c.what;
    EXPECT_FALSE(layout.HasProxy(2)) << c.what;
    for (ULONG i = 0; i < 3; ++i) {
      InterfacePtr<IBoUnknown> owner;
      // A track that was removed and put back must know its layout again, since a removal clears
      // that link.
      EXPECT_EQ(layout.At(i)->GetLayout(owner.Put()), BO_OK) << c.what << " track " << i;
    }
  }
}

// ------------------------------------------------------------------------------------------
// Preview and the disc-metadata submission

TEST_F(AudioLayoutTest, APlaylistsPreviewLocksTheList) {
  Layout layout;
  ASSERT_EQ(layout.Add(10), BO_OK);
  ASSERT_EQ(layout.Add(20), BO_OK);
  InterfacePtr<IPlaylist> playlist;
  ASSERT_EQ(layout.main->CreatePlaylist(playlist.Put()), BO_OK);
  ULONG count = 0;
  EXPECT_EQ(playlist->GetTrackCount(&count), BO_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(layout.main->CreatePlaylist(nullptr), BO_E_INVALIDARG);
  auto owner = As<IPlaylistOwner>(layout.main.Get());
  ASSERT_TRUE(owner);
  // Preview and recording shut each other out. BeginPreview sets AttrPlaying, which refuses edits
  // and a prepare until EndPreview, and while AttrValid is set BeginPreview itself is refused.
  ASSERT_EQ(owner->BeginPreview(), BO_OK);
  EXPECT_TRUE(layout.main->GetBool(AttrPlaying));
  EXPECT_EQ(layout.Add(30), BO_E_NOTMODIFIABLE);
  InterfacePtr<IProgress> slot;
  EXPECT_EQ(layout.main->PrepareForRecording(slot.Put()), BO_E_NOTMODIFIABLE);
  EXPECT_EQ(owner->EndPreview(), BO_OK);
  EXPECT_FALSE(layout.main->GetBool(AttrPlaying));
  EXPECT_EQ(layout.Add(30), BO_OK);
  // Prepared: no preview starts.
  layout.main->SetBool(AttrValid, true);
  EXPECT_EQ(owner->BeginPreview(), BO_E_NOTMODIFIABLE);
  layout.main->SetBool(AttrValid, false);
}

std::string ReadText(const std::string& path) {
  // A file that doesn't exist gives an empty string, so the cases that expect no submission need
  // no extra check for it.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SubmissionTest : public AudioLayoutTest {
 protected:
  void SetUp() override {
    plat::reg::DeleteValue(plat::reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue);
    const char* data = std::getenv("XDG_DATA_HOME");
    m_records = std::string(data ? data : "/tmp") + "/tallowmere/disc-metadata/submissions.txt";
    // The old file is removed first, because a start list from an earlier run would make a missing
    // submission look like a success.
    std::remove(m_records.c_str());
  }
  void TearDown() override {
    plat::reg::DeleteValue(plat::reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue);
    // A fake clock is a local variable of the test body and is gone by now, so the pointer to it
    // must not stay registered.
    plat::SetClock(nullptr);
  }
  std::string m_records;
};

TEST_F(SubmissionTest, TheEndOfAWriteSubmitsTheStartListOnlyForDiscAtOnce) {
  struct Case {
    const char* what;
    bool submit;
    ULONG method;
    bool recorded;
  } cases[] = {{"switch off", false, kWriteMethodDiscAtOnce, false},
               {"another write method", true, 0, false},
               {"disc at once", true, kWriteMethodDiscAtOnce, true}};
  // The submission file isn't emptied between the cases. The one that records has to stay last, or
  // the cases after it would still find its start list.
  for (const Case& c : cases) {
    Layout layout;
    ASSERT_EQ(layout.Add(10), BO_OK);
    ASSERT_EQ(layout.Add(20), BO_OK);
    layout.main->SetString(ATTR_TITLE, u"Album");
    layout.main->SetBool(AttrSubmitDiscInfo, c.submit);
    layout.main->SetLong(ATTR_WRITE_METHOD, c.method);
    ASSERT_EQ(plat::ApartmentDepth(), 0);
    EXPECT_EQ(layout.object->Notify(kNotifyWriteBegins, nullptr), BO_OK) << c.what;
    EXPECT_EQ(plat::ApartmentDepth(), 1);
    EXPECT_EQ(layout.object->Notify(kNotifyWriteEnds, nullptr), BO_OK) << c.what;
    EXPECT_EQ(plat::ApartmentDepth(), 0) << c.what;
    const std::string records = ReadText(m_records);
    // The start list follows the same sums as the lengths text: 150, 150+10=160, 160+20=180.
    EXPECT_EQ(records.find("start-list: 150 160 180") != std::string::npos, c.recorded) << c.what << "\n" << records;
    if (c.recorded) {
      EXPECT_NE(records.find("Album"), std::string::npos) << records;
    }
  }
}

TEST_F(SubmissionTest, OnlyAnApartmentTheWriteEnteredIsLeft) {
  Layout layout;
  // An apartment of the other kind is not entered, so its end leaves nothing.
  ASSERT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED), S_OK);
  // COM refuses to enter a thread's apartment again with another threading model, and a refused
  // entry must not be balanced by a leave. The layout therefore has to remember whether its own
  // entry worked; leaving regardless would take the depth from 1 to 0 here.
  EXPECT_EQ(layout.object->Notify(kNotifyWriteBegins, nullptr), BO_OK);
  EXPECT_EQ(layout.object->Notify(kNotifyWriteEnds, nullptr), BO_OK);
  EXPECT_EQ(plat::ApartmentDepth(), 1);
  plat::CoUninitialize();
  // An end without a beginning leaves nothing either.
  EXPECT_EQ(layout.object->Notify(kNotifyWriteEnds, nullptr), BO_OK);
  EXPECT_EQ(plat::ApartmentDepth(), 0);
  // A notification code the layout has no use for is accepted and not treated as an error.
  EXPECT_EQ(layout.object->Notify(4711, nullptr), BO_OK);
}

TEST_F(SubmissionTest, AServiceThatStaysPendingIsGivenUp) {
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue, 1);
  // The clock is declared before the layout, so it is destroyed after it and is still there for
  // whatever the layout does at its end.
  plat::FakeClock clock;
  plat::SetClock(&clock);
  Layout layout;
  ASSERT_EQ(layout.Add(10), BO_OK);
  layout.main->SetBool(AttrSubmitDiscInfo, true);
  layout.main->SetLong(ATTR_WRITE_METHOD, kWriteMethodDiscAtOnce);
  layout.object->Notify(kNotifyWriteBegins, nullptr);
  EXPECT_EQ(layout.object->Notify(kNotifyWriteEnds, nullptr), BO_E_NOTREADY);
  EXPECT_GE(clock.SleptMs(), kSubmitWaitMs);
  // The upper bound keeps the waiting from going far past the limit: less than one second more may
  // be slept. The sleeping is counted on the fake clock, not waited for in real time.
  EXPECT_LT(clock.SleptMs(), kSubmitWaitMs + 1000);
  // The apartment entered at the beginning is left even though the submission failed.
  EXPECT_EQ(plat::ApartmentDepth(), 0);
}

// ------------------------------------------------------------------------------------------
// Recording road over a virtual recorder

class FlowTest : public AudioLayoutTest {
 protected:
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    const char* home = std::getenv("TM_TEST_HOME");
    m_folder = std::string(home && *home ? home : "/tmp/tm-audio-layout") + "/flow/B";
    // The folder is emptied before the recorder is added, so a disc.bin from an earlier run can't
    // pass for the output of this one.
    std::filesystem::remove_all(m_folder);
    ASSERT_TRUE(plat::AddRecorder(u'B', "CD-R", m_folder));
  }
  void TearDown() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey); }
  // An ASSERT that fails in here leaves only this helper. The test that called it goes on and
  // fails later for want of a recorder.
  void Target(Layout& layout) {
    InterfacePtr<IDevice> device;
    ASSERT_EQ(GetDeviceForDrive(u'B', device.Put()), BO_OK);
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(layout.main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
  }
  // Runs a recording call on a progress object of its own (the layout reports on it) and
  // waits for it: the step's result. One object per step, so the end of one step never ends
  // the wait for the next.
  static HRESULT Run(const std::function<HRESULT(IProgress**)>& call, std::vector<ULONG>* errors = nullptr) {
    InterfacePtr<IProgress> own;
    if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, own.Put()); hr != BO_OK) return hr;
    IProgress* slot = own.Get();
    slot->AddRef();  // the slot's reference, which the caller owns (the in/out rule)
    HRESULT hr = call(&slot);
    InterfacePtr<IProgress> progress;
    // The slot is read again because the call may have put another object into it. Assign takes a
    // reference of its own, so the slot's is released next, and both happen before the result is
    // looked at so that a failed call leaks nothing.
    progress.Assign(slot);
    if (slot) slot->Release();
    if (hr != BO_OK) return hr;
    if (!progress) return BO_E_NOTFOUND;
    // This blocks until the step has ended, and the errors are read only after that, when the list
    // is complete.
    HRESULT status = progress->GetStatus(INFINITE);
    if (errors) *errors = tmtest::ProgressErrors(progress.Get());
    return status;
  }
  std::string m_folder;
};

TEST_F(FlowTest, AFailedPrepareIsRetriedInFullAndTheWriteFollowsOnlyASuccess) {
  Layout layout;
  Target(layout);
  // With this flag the layout reports on the progress object it is given, which is the one Run
  // waits for.
  layout.main->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  ASSERT_EQ(layout.Add(100), BO_OK);
  ASSERT_EQ(layout.Add(50), BO_OK);
  auto prepare = [&](IProgress** slot) { return layout.main->PrepareForRecording(slot); };
  auto write = [&](IProgress** slot) { return layout.main->WriteToTargets(slot); };
  // The engine refuses a UPC of 12 digits.
  layout.main->SetString(ATTR_UPC, u"123456789012");
  // (The engine ends the progress before the layout's step is over: the step's own state is
  // looked at only after a finish, which waits for the worker.)
  EXPECT_EQ(Run(prepare), BO_E_INVALIDARG);
  std::vector<ULONG> errors;
  EXPECT_EQ(Run(write, &errors), BO_E_BUSY) << "no write after a failed prepare";
  EXPECT_EQ(layout.main->RecordFinish(), BO_OK);
  // The retry runs in full.
  layout.main->SetString(ATTR_UPC, u"1234567890123");
  EXPECT_EQ(Run(prepare), BO_OK) << "the retry runs in full";
  EXPECT_EQ(Run(prepare), BO_OK) << "a second prepare only closes its progress";
  // The write may change this flag on the engine project for its own use. Remembering it here lets
  // the test check that the engine gets its old value back.
  const bool reuseBefore = layout.Engine()->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE);
  EXPECT_EQ(Run(write), BO_OK);
  // The finish waits for the worker, whose write step is over then.
  EXPECT_EQ(layout.main->RecordFinish(), BO_OK);
  EXPECT_EQ(layout.Engine()->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE), reuseBefore);
  // After the finish nothing of the prepare remains: no passes are counted and AttrValid is
  // cleared, so the track list can be edited again.
  EXPECT_EQ(layout.object->PreparePasses(), 0u);
  EXPECT_FALSE(layout.main->GetBool(AttrValid));
  EXPECT_EQ(std::filesystem::file_size(m_folder + "/disc.bin"), 150u * kAudioBlockBytes);
  auto medium = plat::ReadMedium(u'B');
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->tracks.size(), 2u);
  EXPECT_EQ(medium->tracks[0].length, 100u);
  EXPECT_EQ(medium->tracks[1].length, 50u);
}

// With levelling switched on the prepare levels the tracks itself: the written disc holds a
// quiet and a loud track at one level, both raised.
TEST_F(FlowTest, ThePrepareLevelsTheTracksWhenLevellingIsOn) {
  Layout layout;
  Target(layout);
  layout.main->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  for (int16_t level : {int16_t(2000), int16_t(8000)}) layout.AddLevel(level, int16_t(-level), 30);
  layout.main->SetBool(AttrNormalizeTracks, true);
  ASSERT_EQ(Run([&](IProgress** slot) { return layout.main->PrepareForRecording(slot); }), BO_OK);
  ASSERT_EQ(Run([&](IProgress** slot) { return layout.main->WriteToTargets(slot); }), BO_OK);
  ASSERT_EQ(layout.main->RecordFinish(), BO_OK);
  std::ifstream in(m_folder + "/disc.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 60u * kAudioBlockBytes);
  // Samples are 16 bits with the low byte first, and the cast to int16_t restores the sign: the
  // bytes 0x30 and 0xF8 are 0xF830, which is -2000.
  auto sampleAt = [&](size_t block, size_t channel) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + block * kAudioBlockBytes + channel * 2);
    return int(int16_t(p[0] | (p[1] << 8)));
  };
  // Each track has 30 blocks, so blocks 0 to 29 belong to the quiet one and 30 to 59 to the loud
  // one. Blocks 10 and 40 lie well inside each.
  const int quiet = sampleAt(10, 0), loud = sampleAt(40, 0);
  // The quiet track must end above 8000, the level the loud one had before, which shows that both
  // went up and not merely the quiet one to meet the other. The small tolerances allow for
  // rounding.
  EXPECT_GT(quiet, 8000);
  EXPECT_NEAR(quiet, loud, 2);
  EXPECT_NEAR(sampleAt(10, 1), -quiet, 1);
}

TEST_F(FlowTest, AFailureDuringTheWriteLeavesTheMediumBlank) {
  Layout layout;
  Target(layout);
  layout.main->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  ASSERT_EQ(layout.Add(200), BO_OK);
  auto prepare = [&](IProgress** slot) { return layout.main->PrepareForRecording(slot); };
  auto write = [&](IProgress** slot) { return layout.main->WriteToTargets(slot); };
  ASSERT_EQ(Run(prepare), BO_OK);
  // The fault is set only after the prepare has succeeded, so it strikes in the write, with 40 of
  // the 200 blocks done.
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, orvath::kAudioFailAfterBlocks, 40);
  EXPECT_EQ(Run(write), ENGINE_E_WRITE_FAILED);
  EXPECT_EQ(layout.main->RecordFinish(), BO_OK);
  auto medium = plat::ReadMedium(u'B');
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::Blank);
  // What had been written before the failure is thrown away: the medium counts as blank again and
  // no partial disc file stays behind.
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/disc.bin"));
}

TEST_F(AudioLayoutTest, LevellingFollowsTheWorkedExampleAndLeavesSilenceOut) {
  Layout layout;
  struct Track {
    int16_t left, right;
    double factor;
    audiotest::CMemorySource* source;  // not owned: its track holds it
  } tracks[] = {
      {16384, -8192, 20000.0 / 12288, nullptr},  // average 12288, peak 16384: could reach 24575
      {32767, 7233, 1.0, nullptr},               // average 20000, peak 32767: 20000, the target
      {0, 0, 1.0, nullptr},                      // silence: left out of the target, factor 1.0
  };
  // The average runs over both channels: (16384+8192)/2 = 12288, which may rise to
  // 12288*32767/16384, about 24575, before clipping. Track 1 is at full scale and can't go above
  // its average of 20000. The lowest reach becomes the target, so track 0 gets 20000/12288, about
  // 1.63.
  for (Track& t : tracks) t.source = layout.AddLevel(t.left, t.right, 100);
  auto run = [&] {
    InterfacePtr<IProgress> progress;
    HRESULT hr = layout.main->Normalize(progress.Put());
    if (hr != BO_OK) return hr;
    return progress->GetStatus(INFINITE);
  };
  auto factors = [&] {
    std::vector<double> out;
    for (ULONG i = 0; i < layout.Count(); ++i) {
      InterfacePtr<IAudioEffect> effect;
      // A factor of -1 means that the track has no normalization effect, which no real factor can
      // be mistaken for.
      double factor = -1;
      if (layout.At(i)->FindEffect(kEffectNormalization, effect.Put()) == BO_OK) As<INormalization>(effect.Get())->GetFactor(&factor);
      out.push_back(factor);
    }
    return out;
  };
  ASSERT_EQ(run(), BO_OK);
  auto first = factors();
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(first[i], tracks[i].factor, 1e-9) << i;
  EXPECT_EQ(As<IAttributeContainer>(layout.At(0).Get())->GetLong(AttrAverageLevel), 12288u);
  EXPECT_EQ(As<IAttributeContainer>(layout.At(0).Get())->GetLong(AttrPeakLevel), 16384u);
  // A second run reads nothing and sets the same factors; a run after a parameter change
  // measures the audio before the normalization effect, so the factors stay too.
  std::vector<int> opens;
  for (const Track& t : tracks) opens.push_back(t.source->opens);
  ASSERT_EQ(run(), BO_OK);
  // The measured levels are kept on the track, marked by AttrLevelsAnalysed, so the second run
  // needn't open a source. Clearing the mark on track 0 below makes the next run read it again.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tracks[i].source->opens, opens[i]) << i;
  EXPECT_EQ(factors(), first);
  As<IAttributeContainer>(layout.At(0).Get())->SetBool(AttrLevelsAnalysed, false);
  ASSERT_EQ(run(), BO_OK);
  EXPECT_GT(tracks[0].source->opens, opens[0]);
  // If the effect's output were measured instead, track 0 would now average 20000 and get 1.0, and
  // the gain of the first run would be lost.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(factors()[i], tracks[i].factor, 1e-9) << i;
  IProgress** none = nullptr;
  EXPECT_EQ(layout.main->Normalize(none), BO_E_INVALIDARG);
}

// While a levelling run reads, a second run is refused (12) and the track list keeps still; a
// cancel asked for on the run's progress ends it with 7 and no factor changes; the next run
// starts again and completes.
TEST_F(AudioLayoutTest, ASecondLevellingIsRefusedAndACancelEndsTheRun) {
  Layout layout;
  // Both flags are shared with the worker thread, hence atomic. The source sets reading and then
  // waits for release, which holds the run inside its first block for as long as the test needs.
  std::atomic<bool> reading{false}, release{false};
  layout.AddLevel(8000, -8000, 400, [&] {
    reading = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto factor = [&] {
    InterfacePtr<IAudioEffect> effect;
    double value = -1;
    if (layout.At(0)->FindEffect(kEffectNormalization, effect.Put()) == BO_OK) As<INormalization>(effect.Get())->GetFactor(&value);
    return value;
  };

  InterfacePtr<IProgress> progress;
  ASSERT_EQ(layout.main->Normalize(progress.Put()), BO_OK);
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  InterfacePtr<IProgress> second;
  // The test has waited until the worker was reading, so the first run is certain to be under way
  // when the second is asked for.
  EXPECT_EQ(layout.main->Normalize(second.Put()), BO_E_NOTREADY);
  InterfacePtr<IAudioTrack> other;
  ASSERT_EQ(layout.main->CreateTrack(other.Put(), nullptr), BO_OK);
  EXPECT_NE(layout.list->Insert(kListEnd, other.Get()), BO_OK);
  EXPECT_EQ(layout.Count(), 1u);
  // The cancel is set before the source is released. The other way round the worker might get
  // through all 400 blocks before it could see the request.
  progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
  release = true;
  EXPECT_EQ(progress->GetStatus(INFINITE), BO_E_CANCELLED);
  EXPECT_FALSE(As<IAttributeContainer>(layout.At(0).Get())->GetBool(AttrLevelsAnalysed));

  InterfacePtr<IProgress> again;
  ASSERT_EQ(layout.main->Normalize(again.Put()), BO_OK);
  // release stays true, so this run isn't held up. It measures from the start, because the
  // cancelled run didn't mark the track as analysed.
  EXPECT_EQ(again->GetStatus(INFINITE), BO_OK);
  // The only track may rise until its peak reaches full scale.
  EXPECT_NEAR(factor(), 32767.0 / 8000, 1e-9);
  EXPECT_TRUE(As<IAttributeContainer>(layout.At(0).Get())->GetBool(AttrLevelsAnalysed));
  // The insert refused during the first run goes through now, so the list is open again once a run
  // has ended.
  EXPECT_EQ(layout.list->Insert(kListEnd, other.Get()), BO_OK);
}

TEST_F(AudioLayoutTest, AccumulateLevelsCountsPartialFramesAndRefusesNullOutputs) {
  BYTE data[10] = {};
  WriteSample16(-32768, data);
  WriteSample16(100, data + 2);
  WriteSample16(-5, data + 4);
  WriteSample16(7, data + 6);
  WriteSample16(9, data + 8);  // the left half of a third frame
  double left = 0, right = 0;
  ULONGLONG frames = 0;
  ULONG leftPeak = 0, rightPeak = 0;
  EXPECT_EQ(CAudioLayout::AccumulateLevels(data, 10, &left, &right, &frames, &leftPeak, &rightPeak), BO_OK);
  // The left sum takes the magnitudes of three samples, 32768+5+9, the last from the frame that
  // has no right half. The right sum is 100+7.
  EXPECT_EQ(left, 32768.0 + 5 + 9);
  EXPECT_EQ(right, 107.0);
  EXPECT_EQ(frames, 3u);
  // The magnitude of -32768 doesn't fit into 16 bits, so it must be formed in a wider type;
  // otherwise the peak would come out negative.
  EXPECT_EQ(leftPeak, 32768u);
  EXPECT_EQ(rightPeak, 100u);
  EXPECT_EQ(CAudioLayout::AccumulateLevels(nullptr, 10, &left, &right, &frames, &leftPeak, &rightPeak), BO_OK);
  // Null data adds nothing even with a size of 10. The totals stay as they were because the
  // function adds to its outputs and doesn't reset them, so one track can be fed block by block.
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(CAudioLayout::AccumulateLevels(data, 10, nullptr, &right, &frames, &leftPeak, &rightPeak), BO_E_INVALIDARG);
}


TEST_F(AudioLayoutTest, TheLayoutRecordRoundTripsAndAnUnreadableTrackIsPassedOver) {
  Layout source;
  source.main->SetBool(AttrNormalizeTracks, true);
  source.main->SetString(ATTR_TITLE, u"Album");
  As<ICdTextContainer>(source.main.Get())->AddLanguageBlock(0x07, nullptr);  // no texts: not written
  KflContainer record;
  ASSERT_EQ(As<IPersistItem>(source.main.Get())->Save(&record), BO_OK);
  EXPECT_EQ(record.RecordType(), kRecordAudioLayout);
  // An empty layout saves no track records, so the CD-Text record is the only child.
  ASSERT_EQ(record.Children().size(), 1u);
  const KflContainer& cdText = record.Children().back();
  EXPECT_EQ(cdText.RecordType(), kRecordProjectCdText);
  ASSERT_EQ(cdText.Children().size(), 1u) << "a block without title or performer is not written";
  // A track record that cannot be loaded between two empty ones.
  KflContainer good;
  good.SetRecordType(kRecordTrack);
  KflContainer bad = good;
  KflContainer badChild;
  badChild.SetRecordType(kRecordOverlapEffect);  // a split beyond the overlap: refused
  badChild.SetLong(key::kOverlapLength, 10);
  badChild.SetLong(key::kOverlapSplit, 20);
  bad.AppendChild(badChild);
  // The track records go in front of the CD-Text record, so the title read back later also shows
  // that loading went on past the bad one.
  record.Children().insert(record.Children().begin(), {good, bad, good});
  Layout target;
  ASSERT_EQ(As<IPersistItem>(target.main.Get())->Load(&record), BO_OK);
  // Only the record with the refused overlap is dropped. Load still answers BO_OK, and the engine
  // must have two tracks as well, so nothing of the third may remain there.
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(target.engine->GetTrackCount(), 2u);
  EXPECT_TRUE(target.main->GetBool(AttrNormalizeTracks));
  EXPECT_EQ(ReadString(target.main.Get(), ATTR_TITLE).value_or(u""), u"Album");
  KflContainer wrong;
  wrong.SetRecordType(kRecordTrack);
  // A track record is refused at the top level, although the same type is accepted as a child of a
  // layout record.
  EXPECT_EQ(As<IPersistItem>(target.main.Get())->Load(&wrong), BO_E_INVALIDARG);
  EXPECT_EQ(As<IPersistItem>(target.main.Get())->Save(nullptr), BO_E_INVALIDARG);
}

}  // namespace

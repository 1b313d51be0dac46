// What every effect shares: identity, links to owner and source, forwarding, the format
// record and the checked change of a parameter.
#include <gtest/gtest.h>

#include "support/AudioTestDoubles.h"
#include "audio/GapEffect.h"
#include "audio/Normalization.h"
#include "runtime/MakeObject.h"

namespace {

using audiotest::CFakeTrack;
using audiotest::CMemorySource;

// An effect can be reached as IGapEffect, as stream, as source and as persistent item, and these
// views share one object and one set of attributes. The attribute container itself is deliberately
// not answered by a query, although its methods are callable through the others.
TEST(EffectBase, AnswersItsInterfacesButNotTheAttributeContainerId) {
  InterfacePtr<CGapEffect> made;
  ASSERT_EQ(MakeObject<CGapEffect>(made.Put()), BO_OK);
  InterfacePtr<IGapEffect> gap = made;
  InterfacePtr<IAudioSource> source;
  EXPECT_EQ(source.QueryFrom(gap), BO_OK);
  InterfacePtr<IPersistItem> persist;
  EXPECT_EQ(persist.QueryFrom(gap), BO_OK);
  InterfacePtr<IAudioStream> stream;
  EXPECT_EQ(stream.QueryFrom(gap), BO_OK);
  // The cast and the query must lead to the same pointer, so that streams can be compared by
  // address.
  EXPECT_EQ(static_cast<IAudioStream*>(gap.Get()), stream.Get());
  InterfacePtr<IAttributeContainer> attributes;
  EXPECT_EQ(attributes.QueryFrom(gap), E_NOINTERFACE);
  // The attribute methods still work through a stream interface.
  EXPECT_EQ(stream->SetLong(0x12400099, 5), BO_OK);
  // Written through the stream and read through the source interface, which shows that both reach
  // the same storage.
  EXPECT_EQ(source->GetLong(0x12400099), 5u);
  ULONG type = 0;
  EXPECT_EQ(gap->GetEffectType(&type), BO_OK);
  EXPECT_EQ(type, 6u);
}

TEST(EffectBase, OwnerAndSourceLinks) {
  InterfacePtr<CNormalization> effect;
  ASSERT_EQ(MakeObject<CNormalization>(effect.Put()), BO_OK);
  InterfacePtr<IAudioSource> asSource;
  ASSERT_EQ(asSource.QueryFrom(effect), BO_OK);
  EXPECT_EQ(asSource->GetOwner(nullptr), BO_E_INVALIDARG);
  // A made-up address that is never followed. It only shows that a failed GetOwner clears the
  // caller's pointer instead of leaving it as it was.
  IBoUnknown* owner = reinterpret_cast<IBoUnknown*>(1);
  EXPECT_EQ(asSource->GetOwner(&owner), BO_E_NOTFOUND);
  EXPECT_EQ(owner, nullptr);

  InterfacePtr<IAudioStream> got;
  EXPECT_EQ(effect->GetSource(got.Put()), BO_E_NOTFOUND);
  InterfacePtr<CMemorySource> memory;
  ASSERT_EQ(MakeObject<CMemorySource>(memory.Put(), 10u), BO_OK);
  EXPECT_EQ(effect->SetSource(memory.Get()), BO_OK);
  // The count is taken once the effect holds its reference. Setting the same source again must
  // leave it unchanged, or the source would leak or be freed early.
  LONG held = static_cast<CMemorySource*>(memory.Get())->RefCount();
  EXPECT_EQ(effect->SetSource(memory.Get()), BO_OK);
  EXPECT_EQ(static_cast<CMemorySource*>(memory.Get())->RefCount(), held);
  EXPECT_EQ(effect->GetSource(got.Put()), BO_OK);
  EXPECT_EQ(got.Get(), static_cast<IAudioStream*>(memory.Get()));
  // The reference GetSource handed out has to go first, or the count below would come to held
  // instead of held - 1.
  got = nullptr;
  EXPECT_EQ(effect->SetSource(nullptr), BO_OK);
  EXPECT_EQ(static_cast<CMemorySource*>(memory.Get())->RefCount(), held - 1);
}

// Without a source this effect answers BO_E_BUSY to Open but BO_OK to Close. The gap effect has
// answers of its own, tested with the gap effects.
TEST(EffectBase, WithoutSourceTheTemplateAnswersItsDefaults) {
  InterfacePtr<CNormalization> effect;
  ASSERT_EQ(MakeObject<CNormalization>(effect.Put()), BO_OK);
  InterfacePtr<IAudioSource> asSource;
  ASSERT_EQ(asSource.QueryFrom(effect), BO_OK);
  EXPECT_EQ(effect->Open(), BO_E_BUSY);
  EXPECT_EQ(effect->Close(), BO_OK);
  ULONG position = 0;
  EXPECT_EQ(effect->GetPosition(&position), E_FAIL);
  BYTE buffer[kAudioBlockBytes];
  ULONG blocks = 1;
  bool end = false;
  EXPECT_EQ(effect->Read(buffer, &blocks, &end), E_FAIL);
  ULONGLONG bytes = 0;
  EXPECT_EQ(asSource->GetSizeInBytes(&bytes), E_FAIL);

  InterfacePtr<CAttributeContainerConcreate> target;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(target.Put()), BO_OK);
  // A value to be overwritten: with no source the format must state a length of 0, not leave what
  // was there.
  target->SetLong(ATTR_LENGTH_IN_BLOCKS, 99);
  EXPECT_EQ(asSource->GetFormat(target.Get()), BO_OK);
  EXPECT_EQ(target->GetLong(ATTR_LENGTH_IN_BLOCKS), 0u);
  EXPECT_EQ(target->GetLong(ATTR_SOURCE_TYPE), 3u);
  EXPECT_EQ(target->GetLong(ATTR_ACCESS_MODE), 2352u);
  EXPECT_EQ(target->GetLong(ATTR_DATA_MODE), 10u);
  bool valid = true;
  EXPECT_EQ(asSource->IsValid(&valid), BO_OK);
  // Without a source the effect reports itself invalid, although the call itself succeeds.
  EXPECT_FALSE(valid);
}

// A gap effect, a source of 100 blocks and a track that lists the effect, but not yet linked: each
// test sets owner and source itself, so that the checks for missing links can be seen one at a
// time.
struct CheckedFixture : ::testing::Test {
  void SetUp() override {
    InterfacePtr<CGapEffect> madeGap;
    ASSERT_EQ(MakeObject<CGapEffect>(madeGap.Put()), BO_OK);
    gap = madeGap;
    ASSERT_EQ(asSource.QueryFrom(gap), BO_OK);
    InterfacePtr<CMemorySource> madeSource;
    ASSERT_EQ(MakeObject<CMemorySource>(madeSource.Put(), 100u), BO_OK);
    source = madeSource;
    track.Attach(new CFakeTrack);
    track->AddRef();
    track->effects.push_back(asSource.Get());
  }
  InterfacePtr<IGapEffect> gap;
  InterfacePtr<IAudioSource> asSource;
  InterfacePtr<IAudioSource> source;
  InterfacePtr<CFakeTrack> track;
};

TEST_F(CheckedFixture, ParameterNeedsOwnerThenSource) {
  // The owner is checked before the source. With neither link the answer is BO_E_BUSY, and with an
  // owner alone it is BO_E_NOTREADY.
  EXPECT_EQ(gap->SetLeadingGap(10), BO_E_BUSY);
  asSource->SetOwner(static_cast<IAudioTrackInternal*>(track.Get()));
  EXPECT_EQ(gap->SetLeadingGap(10), BO_E_NOTREADY);
  ULONG value = 7;
  gap->GetLeadingGap(&value);
  // The refused calls stored nothing.
  EXPECT_EQ(value, 0u);
  gap->SetSource(source.Get());
  // Raised by hand so that the next change can be seen to clear it: levels measured before the
  // change no longer fit the new output.
  track->SetBool(AttrLevelsAnalysed, true);
  EXPECT_EQ(gap->SetLeadingGap(10), BO_OK);
  gap->GetLeadingGap(&value);
  EXPECT_EQ(value, 10u);
  EXPECT_FALSE(track->GetBool(AttrLevelsAnalysed));
}

TEST_F(CheckedFixture, RefusedValuesLeaveTheOldValueAndTheLevelsFlag) {
  asSource->SetOwner(static_cast<IAudioTrackInternal*>(track.Get()));
  gap->SetSource(source.Get());
  // 4499 is the longest leading gap accepted; 4500 is refused below.
  ASSERT_EQ(gap->SetLeadingGap(4499), BO_OK);
  track->SetBool(AttrLevelsAnalysed, true);
  EXPECT_EQ(gap->SetLeadingGap(4500), BO_E_INVALIDARG);
  ULONG value = 0;
  gap->GetLeadingGap(&value);
  EXPECT_EQ(value, 4499u);
  // A refused change leaves the output as it was, so the analysed levels still hold.
  EXPECT_TRUE(track->GetBool(AttrLevelsAnalysed));
  // The project's own code passes through.
  track->limitCode = BO_E_TOOLONG;
  // The value 5 is within the limits of the effect, so the refusal comes from the track, and its
  // code reaches the caller unchanged. The trailing gap stays 0.
  EXPECT_EQ(gap->SetTrailingGap(5), BO_E_TOOLONG);
  gap->GetTrailingGap(&value);
  EXPECT_EQ(value, 0u);
}

}  // namespace

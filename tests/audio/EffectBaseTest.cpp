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

TEST(EffectBase, AnswersItsInterfacesButNotTheAttributeContainerId) {
  InterfacePtr<CGapEffect> made;
  ASSERT_EQ(MakeObject<CGapEffect>(made.Put()), 0u);
  InterfacePtr<IGapEffect> gap = made;
  InterfacePtr<IAudioSource> source;
  EXPECT_EQ(source.QueryFrom(gap), 0u);
  InterfacePtr<IPersistItem> persist;
  EXPECT_EQ(persist.QueryFrom(gap), 0u);
  InterfacePtr<IAudioStream> stream;
  EXPECT_EQ(stream.QueryFrom(gap), 0u);
  EXPECT_EQ(static_cast<IAudioStream*>(gap.Get()), stream.Get());
  InterfacePtr<IAttributeContainer> attributes;
  EXPECT_EQ(attributes.QueryFrom(gap), E_NOINTERFACE);
  // The attribute methods still work through a stream interface.
  EXPECT_EQ(stream->SetLong(0x12400099, 5), 0u);
  EXPECT_EQ(source->GetLong(0x12400099), 5u);
  ULONG type = 0;
  EXPECT_EQ(gap->GetEffectType(&type), 0u);
  EXPECT_EQ(type, 6u);
}

TEST(EffectBase, OwnerAndSourceLinks) {
  InterfacePtr<CNormalization> effect;
  ASSERT_EQ(MakeObject<CNormalization>(effect.Put()), 0u);
  InterfacePtr<IAudioSource> asSource;
  ASSERT_EQ(asSource.QueryFrom(effect), 0u);
  EXPECT_EQ(asSource->GetOwner(nullptr), 4u);
  IBoUnknown* owner = reinterpret_cast<IBoUnknown*>(1);
  EXPECT_EQ(asSource->GetOwner(&owner), 3u);
  EXPECT_EQ(owner, nullptr);

  InterfacePtr<IAudioStream> got;
  EXPECT_EQ(effect->GetSource(got.Put()), 3u);
  InterfacePtr<CMemorySource> memory;
  ASSERT_EQ(MakeObject<CMemorySource>(memory.Put(), 10u), 0u);
  EXPECT_EQ(effect->SetSource(memory.Get()), 0u);
  LONG held = static_cast<CMemorySource*>(memory.Get())->RefCount();
  EXPECT_EQ(effect->SetSource(memory.Get()), 0u);
  EXPECT_EQ(static_cast<CMemorySource*>(memory.Get())->RefCount(), held);
  EXPECT_EQ(effect->GetSource(got.Put()), 0u);
  EXPECT_EQ(got.Get(), static_cast<IAudioStream*>(memory.Get()));
  got = nullptr;
  EXPECT_EQ(effect->SetSource(nullptr), 0u);
  EXPECT_EQ(static_cast<CMemorySource*>(memory.Get())->RefCount(), held - 1);
}

TEST(EffectBase, WithoutSourceTheTemplateAnswersItsDefaults) {
  InterfacePtr<CNormalization> effect;
  ASSERT_EQ(MakeObject<CNormalization>(effect.Put()), 0u);
  InterfacePtr<IAudioSource> asSource;
  ASSERT_EQ(asSource.QueryFrom(effect), 0u);
  EXPECT_EQ(effect->Open(), 1u);
  EXPECT_EQ(effect->Close(), 0u);
  ULONG position = 0;
  EXPECT_EQ(effect->GetPosition(&position), E_FAIL);
  BYTE buffer[kAudioBlockBytes];
  ULONG blocks = 1;
  bool end = false;
  EXPECT_EQ(effect->Read(buffer, &blocks, &end), E_FAIL);
  ULONGLONG bytes = 0;
  EXPECT_EQ(asSource->GetSizeInBytes(&bytes), E_FAIL);

  InterfacePtr<CAttributeContainerConcreate> target;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(target.Put()), 0u);
  target->SetLong(ATTR_LENGTH_IN_BLOCKS, 99);
  EXPECT_EQ(asSource->GetFormat(target.Get()), 0u);
  EXPECT_EQ(target->GetLong(ATTR_LENGTH_IN_BLOCKS), 0u);
  EXPECT_EQ(target->GetLong(ATTR_SOURCE_TYPE), 3u);
  EXPECT_EQ(target->GetLong(ATTR_ACCESS_MODE), 2352u);
  EXPECT_EQ(target->GetLong(ATTR_DATA_MODE), 10u);
  bool valid = true;
  EXPECT_EQ(asSource->IsValid(&valid), 0u);
  EXPECT_FALSE(valid);
}

struct CheckedFixture : ::testing::Test {
  void SetUp() override {
    InterfacePtr<CGapEffect> madeGap;
    ASSERT_EQ(MakeObject<CGapEffect>(madeGap.Put()), 0u);
    gap = madeGap;
    ASSERT_EQ(asSource.QueryFrom(gap), 0u);
    InterfacePtr<CMemorySource> madeSource;
    ASSERT_EQ(MakeObject<CMemorySource>(madeSource.Put(), 100u), 0u);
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
  EXPECT_EQ(gap->SetLeadingGap(10), 1u);
  asSource->SetOwner(static_cast<IAudioTrackInternal*>(track.Get()));
  EXPECT_EQ(gap->SetLeadingGap(10), 12u);
  ULONG value = 7;
  gap->GetLeadingGap(&value);
  EXPECT_EQ(value, 0u);
  gap->SetSource(source.Get());
  track->SetBool(AttrLevelsAnalysed, true);
  EXPECT_EQ(gap->SetLeadingGap(10), 0u);
  gap->GetLeadingGap(&value);
  EXPECT_EQ(value, 10u);
  EXPECT_FALSE(track->GetBool(AttrLevelsAnalysed));
}

TEST_F(CheckedFixture, RefusedValuesLeaveTheOldValueAndTheLevelsFlag) {
  asSource->SetOwner(static_cast<IAudioTrackInternal*>(track.Get()));
  gap->SetSource(source.Get());
  ASSERT_EQ(gap->SetLeadingGap(4499), 0u);
  track->SetBool(AttrLevelsAnalysed, true);
  EXPECT_EQ(gap->SetLeadingGap(4500), 4u);
  ULONG value = 0;
  gap->GetLeadingGap(&value);
  EXPECT_EQ(value, 4499u);
  EXPECT_TRUE(track->GetBool(AttrLevelsAnalysed));
  // The project's own code passes through.
  track->limitCode = 0x3300000A;
  EXPECT_EQ(gap->SetTrailingGap(5), 0x3300000Au);
  gap->GetTrailingGap(&value);
  EXPECT_EQ(value, 0u);
}

}  // namespace

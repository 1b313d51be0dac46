// The gap, truncate, normalization and fade effects over an in-memory source.
#include <gtest/gtest.h>

#include <cmath>

#include "support/AudioTestDoubles.h"
#include "audio/FadeInFadeOut.h"
#include "audio/GapEffect.h"
#include "audio/Normalization.h"
#include "audio/TruncateEffect.h"
#include "framework/KflContainer.h"
#include "runtime/MakeObject.h"

namespace {

using audiotest::CFakeTrack;
using audiotest::CMemorySource;
using audiotest::ExpectReadContract;
using audiotest::IsSilent;
using audiotest::ReadBlocks;
using audiotest::SourceSample;

// An effect of class E linked to a source of the given length and owned by a fake track.
template <class E, class I>
struct Chain {
  // Builds the effect with both links in place, since setters such as SetLeadingGap refuse to work
  // without an owner and a source. Tests then set parameters on effect and steer the source
  // through memory.
  explicit Chain(ULONG length) {
    InterfacePtr<E> madeEffect;
    EXPECT_EQ(MakeObject<E>(madeEffect.Put()), BO_OK);
    effect = madeEffect;
    EXPECT_EQ(asSource.QueryFrom(effect), BO_OK);
    // The plain pointer gives access to the test hooks of the source, such as SetLength and
    // readFailure. The interface pointer source keeps the object alive.
    memory = new CMemorySource(length);
    source.Assign(memory);
    track.Attach(new CFakeTrack);
    track->AddRef();
    track->effects.push_back(asSource.Get());
    asSource->SetOwner(static_cast<IAudioTrackInternal*>(track.Get()));
    effect->SetSource(source.Get());
  }
  InterfacePtr<I> effect;
  InterfacePtr<IAudioSource> asSource;
  CMemorySource* memory;  // held by source
  InterfacePtr<IAudioSource> source;
  InterfacePtr<CFakeTrack> track;
};

// The first sample of a block, enough to tell which source block landed there when compared with
// SourceSample.
int16_t FirstSample(const std::vector<BYTE>& blocks, size_t block) { return ReadSample16(&blocks[block * kAudioBlockBytes]); }

// --- gap ---

TEST(GapEffect, LengthPositionsAndContract) {
  Chain<CGapEffect, IGapEffect> c(1000);
  ASSERT_EQ(c.effect->SetLeadingGap(150), BO_OK);
  ASSERT_EQ(c.effect->SetTrailingGap(75), BO_OK);
  ULONG length = 0;
  ASSERT_EQ(c.effect->GetLength(&length), BO_OK);
  // 150 + 1000 + 75 = 1225 blocks: the gaps are added around the source and replace none of it.
  EXPECT_EQ(length, 1225u);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  bool end = false;
  auto blocks = ReadBlocks(c.effect.Get(), 1225, &end);
  ASSERT_EQ(blocks.size(), 1225u * kAudioBlockBytes);
  EXPECT_TRUE(end);
  // The checks sit on both sides of each border: block 149 is the last of the leading gap, 150 to
  // 1149 carry the source, and 1150 is the first of the trailing gap.
  EXPECT_TRUE(IsSilent(&blocks[149 * kAudioBlockBytes]));
  EXPECT_EQ(FirstSample(blocks, 150), SourceSample(0, 0, 0));
  EXPECT_EQ(FirstSample(blocks, 1149), SourceSample(999, 0, 0));
  EXPECT_TRUE(IsSilent(&blocks[1150 * kAudioBlockBytes]));
  EXPECT_TRUE(IsSilent(&blocks[1224 * kAudioBlockBytes]));
  ExpectReadContract(c.effect.Get(), 1225);
}

TEST(GapEffect, ReadsThatStartInTheLeadingGap) {
  Chain<CGapEffect, IGapEffect> c(750);
  ASSERT_EQ(c.effect->SetLeadingGap(75), BO_OK);
  ASSERT_EQ(c.effect->SetTrailingGap(150), BO_OK);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  bool end = false;
  // All 27 blocks lie inside the leading gap of 75, so the result is silence alone.
  auto first = ReadBlocks(c.effect.Get(), 27, &end);
  ASSERT_EQ(first.size(), 27 * kAudioBlockBytes);
  for (size_t b = 0; b < 27; ++b) EXPECT_TRUE(IsSilent(&first[b * kAudioBlockBytes]));
  // From block 60 the read crosses the border: 15 silent blocks, 60 to 74, then source block 0 at
  // index 15 and source block 11 at index 26.
  ASSERT_EQ(c.effect->Seek(60), BO_OK);
  auto second = ReadBlocks(c.effect.Get(), 27, &end);
  ASSERT_EQ(second.size(), 27 * kAudioBlockBytes);
  EXPECT_TRUE(IsSilent(&second[14 * kAudioBlockBytes]));
  EXPECT_EQ(FirstSample(second, 15), SourceSample(0, 0, 0));
  EXPECT_EQ(FirstSample(second, 26), SourceSample(11, 0, 0));
  EXPECT_FALSE(end);
}

// One read that covers leading gap, source and trailing gap delivers all three.
TEST(GapEffect, OneReadOverTheWholeTimelineKeepsTheTrailingGap) {
  Chain<CGapEffect, IGapEffect> c(5);
  ASSERT_EQ(c.effect->SetLeadingGap(10), BO_OK);
  ASSERT_EQ(c.effect->SetTrailingGap(10), BO_OK);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  bool end = false;
  // The timeline is 10 + 5 + 10 = 25 blocks, so a request of 27 takes it in whole and still comes
  // back two blocks short, with the end flag set.
  auto blocks = ReadBlocks(c.effect.Get(), 27, &end);
  ASSERT_EQ(blocks.size(), 25 * kAudioBlockBytes);
  EXPECT_TRUE(end);
  EXPECT_EQ(FirstSample(blocks, 10), SourceSample(0, 0, 0));
  EXPECT_EQ(FirstSample(blocks, 14), SourceSample(4, 0, 0));
  for (size_t b = 15; b < 25; ++b) EXPECT_TRUE(IsSilent(&blocks[b * kAudioBlockBytes])) << b;
}

TEST(GapEffect, SourceEndDoesNotEndTheGapAndSeeksMapOntoTheSource) {
  Chain<CGapEffect, IGapEffect> c(750);
  ASSERT_EQ(c.effect->SetLeadingGap(75), BO_OK);
  ASSERT_EQ(c.effect->SetTrailingGap(150), BO_OK);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  // Position 80 is past the leading gap of 75, so the source has to stand at 80 - 75 = 5.
  ASSERT_EQ(c.effect->Seek(80), BO_OK);
  ULONG sourcePosition = 0;
  c.source->GetPosition(&sourcePosition);
  EXPECT_EQ(sourcePosition, 5u);
  ASSERT_EQ(c.effect->Seek(700), BO_OK);
  bool end = false;
  auto blocks = ReadBlocks(c.effect.Get(), 125, &end);  // to the source's end exactly
  EXPECT_EQ(blocks.size(), 125 * kAudioBlockBytes);
  // Blocks 700 to 824 reach the end of the source at 75 + 750 = 825. The source is finished there,
  // but 150 blocks of trailing gap follow, so the effect must not pass on an end.
  EXPECT_FALSE(end);
  // A seek past the end stops at the total of 975, and the source is held at its own end of 750.
  ASSERT_EQ(c.effect->Seek(5000), BO_OK);
  ULONG position = 0;
  c.effect->GetPosition(&position);
  EXPECT_EQ(position, 975u);
  c.source->GetPosition(&sourcePosition);
  EXPECT_EQ(sourcePosition, 750u);
  blocks = ReadBlocks(c.effect.Get(), 10, &end);
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(end);
}

// A source that shrinks under an open effect leaves the position past the total: nothing is
// read and the end is reported, instead of a count wrapped around.
TEST(GapEffect, PositionPastAShortenedTotal) {
  // No gap is set, so the total of the effect is the length of the source.
  Chain<CGapEffect, IGapEffect> c(100);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  ASSERT_EQ(c.effect->Seek(90), BO_OK);
  // The position stays at 90 while the total drops to 20. In unsigned arithmetic 20 - 90 would be
  // a huge count of blocks left.
  c.memory->SetLength(20);
  bool end = false;
  auto blocks = ReadBlocks(c.effect.Get(), 10, &end);
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(end);
}

TEST(GapEffect, WithoutSourceAnswers12AndSavesAndLoads) {
  InterfacePtr<CGapEffect> gap;
  ASSERT_EQ(MakeObject<CGapEffect>(gap.Put()), BO_OK);
  // The gap effect answers BO_E_NOTREADY to all three calls, Close included, unlike the
  // normalization effect.
  EXPECT_EQ(gap->Open(), BO_E_NOTREADY);
  EXPECT_EQ(gap->Close(), BO_E_NOTREADY);
  EXPECT_EQ(gap->Seek(3), BO_E_NOTREADY);
  InterfacePtr<IPersistItem> persist;
  ASSERT_EQ(persist.QueryFrom(gap), BO_OK);
  KflContainer record;
  record.SetRecordType(kRecordGapEffect);
  record.SetLong(0x2300009, 30);
  // Load works with neither owner nor source, so a project can be read before its effects are
  // linked. The setters would refuse at this point.
  ASSERT_EQ(persist->Load(&record), BO_OK);
  ULONG value = 0;
  gap->GetLeadingGap(&value);
  EXPECT_EQ(value, 30u);
  KflContainer saved;
  ASSERT_EQ(persist->Save(&saved), BO_OK);
  EXPECT_EQ(saved.RecordType(), kRecordGapEffect);
  // Numbers are kept in the record as decimal text.
  EXPECT_EQ(*saved.Find(0x2300009), u"30");
  // A gap of zero is written too, not left out.
  EXPECT_EQ(*saved.Find(0x230000A), u"0");
  // Records are held to the limits of the setters; a wrong record changes nothing.
  KflContainer tooLong;
  tooLong.SetRecordType(kRecordGapEffect);
  // The same limit as in the setter, where 4500 is the first value refused.
  tooLong.SetLong(0x230000A, 4500);
  EXPECT_EQ(persist->Load(&tooLong), BO_E_INVALIDARG);
  KflContainer other;
  other.SetRecordType(kRecordFadeEffect);
  EXPECT_EQ(persist->Load(&other), BO_E_INVALIDARG);
  EXPECT_EQ(persist->Load(nullptr), BO_E_INVALIDARG);
  gap->GetTrailingGap(&value);
  // Still 0 after the three refused loads.
  EXPECT_EQ(value, 0u);
}

// --- truncate ---

TEST(TruncateEffect, WindowOfTheSource) {
  Chain<CTruncateEffect, ITruncateEffect> c(1000);
  ASSERT_EQ(c.effect->SetStartTrim(75), BO_OK);
  ASSERT_EQ(c.effect->SetEndTrim(150), BO_OK);
  ULONG length = 0;
  ASSERT_EQ(c.effect->GetLength(&length), BO_OK);
  // 1000 - 75 - 150 = 775 blocks are left between the trims.
  EXPECT_EQ(length, 775u);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  bool end = false;
  // Reading 765 of 775 stops ten blocks before the end, so the end flag stays down. The first
  // block is source block 75.
  auto blocks = ReadBlocks(c.effect.Get(), 765, &end);
  EXPECT_EQ(FirstSample(blocks, 0), SourceSample(75, 0, 0));
  EXPECT_FALSE(end);
  blocks = ReadBlocks(c.effect.Get(), 27, &end);
  // Of the 27 blocks asked for, ten are left. The last is source block 75 + 774 = 849, although
  // the source itself goes on to 999.
  ASSERT_EQ(blocks.size(), 10 * kAudioBlockBytes);
  EXPECT_EQ(FirstSample(blocks, 9), SourceSample(849, 0, 0));
  EXPECT_TRUE(end);
  ASSERT_EQ(c.effect->Seek(700), BO_OK);
  ULONG position = 0;
  c.effect->GetPosition(&position);
  EXPECT_EQ(position, 700u);
  // A seek past the end stops at the trimmed length, not at that of the source.
  ASSERT_EQ(c.effect->Seek(1000), BO_OK);
  c.effect->GetPosition(&position);
  EXPECT_EQ(position, 775u);
  ExpectReadContract(c.effect.Get(), 775);
}

TEST(TruncateEffect, TrimsThatFillOrOverflowTheSource) {
  Chain<CTruncateEffect, ITruncateEffect> c(100);
  ASSERT_EQ(c.effect->SetStartTrim(60), BO_OK);
  // Trims of 60 and 40 use up the whole source of 100. That is allowed and gives an empty effect
  // that opens and reports its end at once.
  ASSERT_EQ(c.effect->SetEndTrim(40), BO_OK);
  ULONG length = 9;
  c.effect->GetLength(&length);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  bool end = false;
  EXPECT_TRUE(ReadBlocks(c.effect.Get(), 5, &end).empty());
  EXPECT_TRUE(end);
  // 60 + 41 is one more than the source has, so the call is refused and the old trim of 40 stays.
  EXPECT_EQ(c.effect->SetEndTrim(41), BO_E_INVALIDARG);
  ULONG trim = 0;
  c.effect->GetEndTrim(&trim);
  EXPECT_EQ(trim, 40u);
  // A record whose trims do not fit the source is refused.
  InterfacePtr<IPersistItem> persist;
  ASSERT_EQ(persist.QueryFrom(c.effect), BO_OK);
  KflContainer record;
  record.SetRecordType(kRecordTruncateEffect);
  // The two trims are chosen to wrap: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, a sum of 16 that would
  // seem to fit a source of 100. The check must not be fooled by it.
  record.SetLong(0x2300003, 0xFFFFFFF0u);
  record.SetLong(0x2300004, 0x20);
  EXPECT_EQ(persist->Load(&record), BO_E_INVALIDARG);
  c.effect->GetStartTrim(&trim);
  // The start trim of 60 survives the refused record.
  EXPECT_EQ(trim, 60u);
}

TEST(TruncateEffect, EmptySource) {
  Chain<CTruncateEffect, ITruncateEffect> c(0);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  // With no blocks at all the read contract still has to hold.
  ExpectReadContract(c.effect.Get(), 0);
}

// --- normalization ---

TEST(Normalization, FactorsAndSaturation) {
  // The results are cut towards zero, so 0.5 x 3 = 1.5 gives 1 and 0.5 x -3 gives -1. Values
  // outside 16 bits are clamped, not wrapped: 2 x 16384 = 32768 becomes 32767, and -1 x -32768
  // does as well. The rows on either side of each limit pin the border.
  struct Case {
    double factor;
    int16_t in, out;
  } cases[] = {{0.5, 3, 1},          {0.5, -3, -1},         {2.0, 16383, 32766}, {2.0, 16384, 32767},
               {2.0, -16384, -32768}, {2.0, -16385, -32768}, {0.0, 1234, 0},      {-1.0, -32768, 32767},
               {-1.0, 100, -100},     {1.0, -32768, -32768}};
  for (const Case& k : cases) {
    Chain<CNormalization, INormalization> c(1);
    // The source gives the input value in each sample, so one block tests the whole loop.
    c.memory->fill = [&](BYTE* p, ULONG) {
      for (ULONG i = 0; i < kFramesPerBlock * 2; ++i) WriteSample16(k.in, p + 2 * i);
    };
    ASSERT_EQ(c.effect->SetFactor(k.factor), BO_OK);
    ASSERT_EQ(c.effect->Open(), BO_OK);
    bool end = false;
    auto blocks = ReadBlocks(c.effect.Get(), 1, &end);
    ASSERT_EQ(blocks.size(), kAudioBlockBytes);
    EXPECT_EQ(ReadSample16(&blocks[0]), k.out) << k.factor << " x " << k.in;
    // The last sample of the block shows that the scaling runs to the end of the buffer.
    EXPECT_EQ(ReadSample16(&blocks[kAudioBlockBytes - 2]), k.out) << k.factor << " x " << k.in;
  }
}

TEST(Normalization, FactorOneIsBitExactAndFailedReadsAreLeftAlone) {
  // No factor is set: the effect starts at 1, which must hand the source through byte for byte.
  Chain<CNormalization, INormalization> c(10);
  ASSERT_EQ(c.effect->Open(), BO_OK);
  bool end = false;
  auto blocks = ReadBlocks(c.effect.Get(), 10, &end);
  std::vector<BYTE> expected(10 * kAudioBlockBytes);
  for (ULONG b = 0; b < 10; ++b) c.memory->FillBlock(&expected[b * kAudioBlockBytes], b);
  EXPECT_EQ(blocks, expected);
  c.effect->SetFactor(1.5);
  ExpectReadContract(c.effect.Get(), 10);

  c.effect->SetFactor(0.5);
  c.memory->readFailure = BO_E_SOURCEREAD;
  HRESULT hr = BO_OK;
  // The buffer starts at zero, so the 0x5A found below was put there by the source. Scaling it by
  // 0.5 would have changed it.
  std::vector<BYTE> buffer(kAudioBlockBytes, 0);
  ULONG count = 1;
  EXPECT_EQ(c.effect->Read(buffer.data(), &count, &end), BO_E_SOURCEREAD);
  EXPECT_EQ(buffer[0], 0x5A);  // what the failed read left, untransformed
  (void)hr;

  // A source that claims more blocks than asked is cut to the request.
  c.memory->readFailure = BO_OK;
  c.effect->Seek(0);
  c.memory->extraBlocks = 3;
  // There is room for two blocks only. A larger count passed on to the caller would have it use
  // data past the end of the buffer.
  buffer.assign(2 * kAudioBlockBytes, 0);
  count = 2;
  EXPECT_EQ(c.effect->Read(buffer.data(), &count, &end), BO_OK);
  EXPECT_EQ(count, 2u);
}

TEST(Normalization, SavesWithSixDecimalsAndLoads) {
  InterfacePtr<CNormalization> effect;
  ASSERT_EQ(MakeObject<CNormalization>(effect.Put()), BO_OK);
  // The effects in Chain always have an owner; this one shows that the factor, unlike a gap, can
  // be set without one.
  EXPECT_EQ(effect->SetFactor(0.8), BO_OK);  // no owner needed
  InterfacePtr<IPersistItem> persist;
  ASSERT_EQ(persist.QueryFrom(effect), BO_OK);
  KflContainer record;
  ASSERT_EQ(persist->Save(&record), BO_OK);
  // The text has a fixed six decimals, which is enough to bring 0.8 back as the same double.
  EXPECT_EQ(*record.Find(0x2600002), u"0.800000");
  InterfacePtr<CNormalization> other;
  ASSERT_EQ(MakeObject<CNormalization>(other.Put()), BO_OK);
  InterfacePtr<IPersistItem> otherPersist;
  ASSERT_EQ(otherPersist.QueryFrom(other), BO_OK);
  ASSERT_EQ(otherPersist->Load(&record), BO_OK);
  double factor = 0;
  other->GetFactor(&factor);
  EXPECT_DOUBLE_EQ(factor, 0.8);
}

// --- fade ---

using FadeChain = Chain<CFadeInFadeOut, IFadeInFadeOut>;

// A constant source turns each output sample into a direct reading of the gain: with 1000, a
// sample of 500 means a gain of one half.
void ConstantSamples(FadeChain& c, int16_t value) {
  c.memory->fill = [value](BYTE* p, ULONG) {
    for (ULONG i = 0; i < kFramesPerBlock * 2; ++i) WriteSample16(value, p + 2 * i);
  };
}

// Counts in frames, where FirstSample counts in blocks, so that points inside a fade can be read.
int16_t SampleAt(const std::vector<BYTE>& blocks, size_t frame) { return ReadSample16(&blocks[frame * kFrameBytes]); }

TEST(FadeInFadeOut, LinearFades) {
  FadeChain in(10);
  ConstantSamples(in, 1000);
  // Two blocks are 1176 frames. The gain is frame / 1176: 0 at the start, 588 / 1176 = 0.5 after
  // one block, and full from frame 1176 on.
  ASSERT_EQ(in.effect->SetFadeInLength(2), BO_OK);
  ASSERT_EQ(in.effect->Open(), BO_OK);
  bool end = false;
  auto blocks = ReadBlocks(in.effect.Get(), 10, &end);
  EXPECT_EQ(SampleAt(blocks, 0), 0);
  EXPECT_EQ(SampleAt(blocks, 588), 500);
  EXPECT_EQ(SampleAt(blocks, 1176), 1000);

  FadeChain out(10);
  ConstantSamples(out, 1000);
  // The fade covers the last block, frames 5292 to 5879, with a gain of (588 - i) / 588 at its
  // frame i. It starts at full level, halves at i = 294 and ends at 1 / 588, so it comes close to
  // zero without reaching it.
  ASSERT_EQ(out.effect->SetFadeOutLength(1), BO_OK);
  ASSERT_EQ(out.effect->Open(), BO_OK);
  blocks = ReadBlocks(out.effect.Get(), 10, &end);
  EXPECT_EQ(SampleAt(blocks, 9 * 588 - 1), 1000);
  EXPECT_EQ(SampleAt(blocks, 9 * 588), 1000);
  EXPECT_EQ(SampleAt(blocks, 9 * 588 + 294), 500);
  EXPECT_EQ(SampleAt(blocks, 10 * 588 - 1), 1);  // 1000 / 588
  ExpectReadContract(out.effect.Get(), 10);
}

TEST(FadeInFadeOut, EqPowerTables) {
  // With exponent 1 the gain is the fraction of the fade passed: 10 / 50 = 0.2 and 30 / 50 = 0.6.
  // A fade of 76 blocks is already at full level in block 75, not at 75 / 76. The fade out of 50
  // starts at block 50; with exponent 2, block 75 is halfway and has 1 - 0.5 x 0.5 = 0.75.
  struct Case {
    ULONG fadeIn, fadeOut;
    double exponent;
    ULONG block;
    double gain;
  } cases[] = {{50, 0, 1.0, 10, 0.2}, {50, 0, 1.0, 30, 0.6}, {50, 0, 1.0, 50, 1.0},
               {76, 0, 1.0, 75, 1.0}, {0, 50, 2.0, 50, 1.0}, {0, 50, 2.0, 75, 0.75}};
  for (const Case& k : cases) {
    FadeChain c(100);
    ConstantSamples(c, 10000);
    ASSERT_EQ(c.effect->SetCurveType(kCurveEqPower), BO_OK);
    ASSERT_EQ(c.effect->SetFadeInLength(k.fadeIn), BO_OK);
    ASSERT_EQ(c.effect->SetFadeOutLength(k.fadeOut), BO_OK);
    ASSERT_EQ(c.effect->SetExponent(k.exponent), BO_OK);
    ASSERT_EQ(c.effect->Open(), BO_OK);
    bool end = false;
    auto blocks = ReadBlocks(c.effect.Get(), 100, &end);
    // Frame 5 of the block shows that the gain comes in steps. A gain computed for each frame
    // would be 5885 / 29400 in the first case and give 2001, while the table gives 2000.
    EXPECT_EQ(SampleAt(blocks, k.block * 588 + 5), static_cast<int16_t>(10000 * k.gain))
        << k.fadeIn << "/" << k.fadeOut << " block " << k.block;
  }
}

// Short EQPower fades get one table step; exponents of 0 or less give gains within [0, 1].
TEST(FadeInFadeOut, ShortFadesAndOddExponentsStayInRange) {
  for (ULONG length : {1u, 2u, 24u}) {
    for (double exponent : {1.0, 0.0, -2.0}) {
      FadeChain c(60);
      // The most negative sample makes a bad gain visible: a negative gain would turn it positive,
      // which the check for s <= 0 catches.
      ConstantSamples(c, -32768);
      ASSERT_EQ(c.effect->SetCurveType(kCurveEqPower), BO_OK);
      ASSERT_EQ(c.effect->SetFadeInLength(length), BO_OK);
      ASSERT_EQ(c.effect->SetFadeOutLength(length), BO_OK);
      ASSERT_EQ(c.effect->SetExponent(exponent), BO_OK);
      ASSERT_EQ(c.effect->Open(), BO_OK);
      bool end = false;
      auto blocks = ReadBlocks(c.effect.Get(), 60, &end);
      ASSERT_EQ(blocks.size(), 60 * kAudioBlockBytes);
      for (size_t i = 0; i < blocks.size(); i += 2) {
        int16_t s = ReadSample16(&blocks[i]);
        ASSERT_LE(s, 0) << length << " " << exponent;
      }
      // Block 30 lies outside both fades even at 24 blocks, which leave 24 to 35 untouched, so it
      // has to pass at full level.
      EXPECT_EQ(SampleAt(blocks, 30 * 588), -32768);
    }
  }
  FadeChain c(30);
  // NaN compares false with everything and would slip through a plain range check. It is refused,
  // and the default of 1 stays.
  EXPECT_EQ(c.effect->SetExponent(std::nan("")), BO_E_INVALIDARG);
  double exponent = 0;
  c.effect->GetExponent(&exponent);
  EXPECT_EQ(exponent, 1.0);
}

TEST(FadeInFadeOut, ValidationAndRecords) {
  FadeChain c(120);
  // The fade of 200 blocks is longer than the source of 120.
  EXPECT_EQ(c.effect->SetFadeInLength(200), BO_E_INVALIDARG);
  InterfacePtr<IPersistItem> persist;
  ASSERT_EQ(persist.QueryFrom(c.effect), BO_OK);
  KflContainer record;
  c.effect->SetCurveType(kCurveEqPower);
  c.effect->SetFadeOutLength(30);
  ASSERT_EQ(persist->Save(&record), BO_OK);
  // The curve is saved by name and the exponent as text with six decimals.
  EXPECT_EQ(*record.Find(0x2500002), u"EQPower");
  EXPECT_EQ(*record.Find(0x2600001), u"1.000000");
  KflContainer lower;
  lower.SetRecordType(kRecordFadeEffect);
  // The name is matched by exact case. An unknown spelling does not fail the load but gives the
  // linear curve, replacing the EQPower set before.
  lower.SetString(0x2500002, u"eqpower");
  ASSERT_EQ(persist->Load(&lower), BO_OK);
  ULONG curve = 9;
  c.effect->GetCurveType(&curve);
  EXPECT_EQ(curve, kCurveLinear);
  KflContainer tooLong;
  tooLong.SetRecordType(kRecordFadeEffect);
  // The record meets the same limit as the setter above: 200 blocks do not fit into 120.
  tooLong.SetLong(0x2300001, 200);
  EXPECT_EQ(persist->Load(&tooLong), BO_E_INVALIDARG);
  KflContainer nan;
  nan.SetRecordType(kRecordFadeEffect);
  // Text that parses as NaN is refused like the NaN passed to SetExponent.
  nan.SetString(0x2600001, u"nan");
  EXPECT_EQ(persist->Load(&nan), BO_E_INVALIDARG);
}

}  // namespace

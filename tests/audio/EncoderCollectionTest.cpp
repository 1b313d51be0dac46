// The encoder collection and its properties: what a writer's format records are listed as,
// over a fake writer and a fake codec module, and over the real codec module; the encoder's
// choice among a writer's formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/ResultCodes.h"
#include "TestModules.h"
#include "audio/AudioEncoder.h"
#include "audio/AudioEncoderCollection.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"

namespace {

// One format as the fake writer reports it. The tables below fill it by position, in the order
// channels, rate, bytes per second, bits, flags, so reordering the fields would change their
// meaning without a compile error where the types allow it.
struct Format {
  ULONG channels;
  ULONG rate;
  // In bytes, while the property's bit rates are in bits: 16000 here is listed as 128000.
  ULONG bytesPerSecond;
  ULONG bits;
  BYTE flags;
};

// Only the format questions and the two texts carry data. The file operations succeed without
// doing anything, so a test can hand this writer to code that reads its formats and needs no file
// on disk.
class CFakeWriter : public CAttributeForwarder<CFakeWriter, IAudioFileWriter> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeWriter";
  // The two attributes are what GetWriterString1 and GetWriterString3 of the property are expected
  // to give back.
  explicit CFakeWriter(std::vector<Format> formats) : m_formats(std::move(formats)) {
    SetString(AttrWriterName, u"Fake");
    SetString(AttrWriterExtension, u".fake");
  }
  HRESULT OpenFile(const char16_t*, ULONG) override { return BO_OK; }
  HRESULT Write(const BYTE*, ULONG, ULONG*) override { return BO_OK; }
  HRESULT CloseFile() override { return BO_OK; }
  HRESULT SetAudioFormat(ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT AddTags(IAttributeContainer*) override { return BO_OK; }
  HRESULT GetTagContainer(IAttributeContainer**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT SetFileFormatByIndex(ULONG) override { return BO_OK; }
  HRESULT GetFormatCount(ULONG* count) override {
    *count = static_cast<ULONG>(m_formats.size());
    return BO_OK;
  }
  // The record is cleared before it is filled, so fields the table has no value for are zero. The
  // name is a fresh allocation that goes to the caller. An index at or past the format count makes
  // at() throw, so callers have to stay below GetFormatCount.
  HRESULT GetFormat(ULONG index, CodecFormatRecord* record, char16_t** name) override {
    const Format& f = m_formats.at(index);
    *record = {};
    record->channels = static_cast<WORD>(f.channels);
    record->framesPerSecond = f.rate;
    record->avgBytesPerSecond = f.bytesPerSecond;
    record->bitsPerSample = static_cast<WORD>(f.bits);
    record->flags = f.flags;
    *name = static_cast<char16_t*>(Alloc(8));
    // Eight bytes are the three UTF-16 letters and their terminator, which is just what was
    // allocated.
    std::memcpy(*name, u"fmt", 8);
    return BO_OK;
  }

 private:
  std::vector<Format> m_formats;
};

// A codec module of count writers; writer failAt cannot be made.
class CFakeCodec : public CObject<CFakeCodec, IAudioCodecManager> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeCodec";
  // A failAt outside the range of writers means that none fails; the tests use 99 with at most
  // four writers.
  CFakeCodec(ULONG count, ULONG failAt) : m_count(count), m_failAt(failAt) {}
  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }
  HRESULT GetDecoder(const char16_t*, IAudioDecoder**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT GetWriterCount(ULONG* count) override {
    *count = m_count;
    return BO_OK;
  }
  // The output is null on each failure path, because it is cleared before the failing writer is
  // checked.
  HRESULT CreateFile(ULONG writer, IAudioFileWriter** out) override {
    *out = nullptr;
    if (writer == m_failAt) return BO_E_OUTOFMEMORY;
    InterfacePtr<CFakeWriter> made;
    // The byte rate carries the writer's number, so that a test can tell which writer an item
    // stands for: writer 0 has 16000 B/s, listed as 128000 bit/s, and writer 1 has 17000 B/s,
    // listed as 136000.
    HRESULT hr = MakeObject<CFakeWriter>(made.Put(), std::vector<Format>{{2, 44100, 16000 + writer * 1000, 16, 0}});
    // Detach passes the reference on to the caller; without it the local pointer would release the
    // writer on return.
    if (hr == BO_OK) *out = made.Detach();
    return hr;
  }

 private:
  ULONG m_count, m_failAt;
};

// Makes a property over a fake writer with the given formats. The local writer reference ends on
// return, so what the tests then ask of the property must not depend on the caller keeping the
// writer. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
InterfacePtr<CEncoderProperty> PropertyOf(std::vector<Format> formats) {
  InterfacePtr<CFakeWriter> writer;
  EXPECT_EQ(MakeObject<CFakeWriter>(writer.Put(), std::move(formats)), BO_OK);
  InterfacePtr<CEncoderProperty> property;
  EXPECT_EQ(MakeObject<CEncoderProperty>(property.Put(), static_cast<IAudioFileWriter*>(writer.Get())), BO_OK);
  return property;
}

// A list method's values, freed through the property.
using ListMethod = HRESULT (IEncoderProperty::*)(ULONG*, ULONG**);
// Calls one list method and copies its values into a vector before the block gives the memory
// back. A list without values is expected as a null pointer with a count of 0, which becomes an
// empty vector here.
std::vector<ULONG> List(IEncoderProperty* property, ListMethod method, HRESULT* result = nullptr) {
  // A start value other than 0 makes the check for an empty list prove that the method wrote the
  // count.
  ULONG count = 99;
  AllocatorBlock<ULONG> list(property);
  HRESULT hr = (property->*method)(&count, list.Put());
  if (result) *result = hr;
  if (!list) {
    EXPECT_EQ(count, 0u);
    return {};
  }
  return {list.Get(), list.Get() + count};
}

// The counterpart of List for GetBitRates, which takes a query as well. A null list becomes an
// empty vector whatever the result was, so the caller has to check the result to tell a refused
// query from others.
std::vector<ULONG> BitRates(IEncoderProperty* property, ULONG channels, ULONG rate, ULONG bits, BOOL variable,
                            HRESULT* result) {
  ULONG count = 99;
  AllocatorBlock<ULONG> list(property);
  *result = property->GetBitRates(channels, rate, bits, variable, &count, list.Put());
  if (!list) return {};
  return {list.Get(), list.Get() + count};
}

// The formats of one writer, one query against them, and the expected result and rates in bits per
// second.
struct BitRateCase {
  const char* name;
  std::vector<Format> formats;
  ULONG channels, rate, bits;
  BOOL variable;
  HRESULT result;
  std::vector<ULONG> rates;
};

// A byte rate is rounded before it is multiplied by 8, which also decides what counts as a
// duplicate and what is too high. A query that no format matches is an invalid argument, not an
// empty success.
TEST(EncoderPropertyTest, BitRatesByThousandsOfBytesPerSecond) {
  // 48040 rounds to 48000, so it gives the same 384000 bit/s as its neighbour. 383960 rounds up to
  // 384000 B/s and is dropped with it, leaving 24000 * 8 = 192000. A query for variable formats
  // leaves out the fixed ones: of 16000 variable and 24000 fixed only 128000 is listed.
  const BitRateCase cases[] = {
      {"16025 B/s rounds to 16000", {{2, 44100, 16025, 16, 0}}, 2, 44100, 16, 0, BO_OK, {128000}},
      {"48000 and 48040 listed once", {{2, 44100, 48000, 16, 0}, {2, 44100, 48040, 16, 0}}, 2, 44100, 16, 0, BO_OK,
       {384000}},
      {"384000 B/s and more never", {{2, 44100, 384000, 16, 0}, {2, 44100, 383960, 16, 0}, {2, 44100, 24000, 16, 0}},
       2, 44100, 16, 0, BO_OK, {192000}},
      {"ascending whatever the writer's order",
       {{2, 44100, 40000, 16, 0}, {2, 44100, 16000, 16, 0}, {2, 44100, 24000, 16, 0}}, 2, 44100, 16, 0, BO_OK,
       {128000, 192000, 320000}},
      {"variable formats only when asked",
       {{2, 44100, 16000, 16, kCodecFormatVariable}, {2, 44100, 24000, 16, 0}}, 2, 44100, 16, 1, BO_OK, {128000}},
      {"channels, rate and size must match",
       {{1, 44100, 16000, 16, 0}, {2, 48000, 16000, 16, 0}, {2, 44100, 16000, 24, 0}}, 2, 44100, 16, 0,
       BO_E_INVALIDARG, {}},
      {"no format at all", {}, 2, 44100, 16, 0, BO_E_INVALIDARG, {}},
  };
  for (const BitRateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto property = PropertyOf(c.formats);
    HRESULT hr = BO_OK;
    EXPECT_EQ(BitRates(property.Get(), c.channels, c.rate, c.bits, c.variable, &hr), c.rates);
    EXPECT_EQ(hr, c.result);
  }
}

// The method is a member pointer, so one loop can drive the list methods that share this
// signature.
struct ListCase {
  const char* name;
  std::vector<Format> formats;
  ListMethod method;
  std::vector<ULONG> values;
};

// The order comes from the property's candidates and not from the writer: 8000 Hz is the first
// format's rate but ends up last. A value that several formats share is listed once.
TEST(EncoderPropertyTest, ListsInCandidateOrder) {
  // The six-channel format is the only one with 22050 Hz, and that rate is still expected, so
  // ignoring a channel count does not drop the format from the other lists. Likewise 48000 Hz
  // comes only from the variable format.
  const std::vector<Format> mixed = {{2, 8000, 32000, 16, 0}, {1, 44100, 88200, 8, 0}, {6, 22050, 8000, 24, 0},
                                     {2, 44100, 176400, 16, 0}, {1, 48000, 9000, 24, kCodecFormatVariable}};
  const ListCase cases[] = {
      {"channels 1 and 2, six ignored", mixed, &IEncoderProperty::GetChannelCounts, {1, 2}},
      {"8000 Hz is a candidate", mixed, &IEncoderProperty::GetSampleRates, {48000, 44100, 22050, 8000}},
      {"rates not among the candidates are left out", {{2, 44100, 1, 16, 0}, {2, 96000, 1, 16, 0}},
       &IEncoderProperty::GetSampleRates, {44100}},
      {"sample sizes", mixed, &IEncoderProperty::GetSampleSizes, {8, 16, 24}},
      {"fixed value", {}, &IEncoderProperty::GetFixedValues, {kEncoderFixedValue}},
      {"variable bit rate offered", mixed, &IEncoderProperty::GetVbrValues, {1}},
      {"no variable bit rate", {{2, 44100, 1, 16, 0}}, &IEncoderProperty::GetVbrValues, {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto property = PropertyOf(c.formats);
    // Starts as a failure, so BO_OK must come from the method. This holds for the empty list too:
    // having no variable bit rate is a success without values, unlike a bit rate query without a
    // match.
    HRESULT hr = BO_E_BUSY;
    EXPECT_EQ(List(property.Get(), c.method, &hr), c.values);
    EXPECT_EQ(hr, BO_OK);
  }
}

// The list methods are tried with each output missing in turn, the other being valid, so either
// check alone has to refuse the call.
TEST(EncoderPropertyTest, NullOutputsAnswerInvalidArgument) {
  auto property = PropertyOf({{2, 44100, 16000, 16, 0}});
  ULONG count = 0;
  ULONG* list = nullptr;
  for (ListMethod method : {&IEncoderProperty::GetChannelCounts, &IEncoderProperty::GetSampleRates,
                            &IEncoderProperty::GetSampleSizes, &IEncoderProperty::GetFixedValues,
                            &IEncoderProperty::GetVbrValues}) {
    EXPECT_EQ((property.Get()->*method)(nullptr, &list), BO_E_INVALIDARG);
    EXPECT_EQ((property.Get()->*method)(&count, nullptr), BO_E_INVALIDARG);
  }
  // The query itself matches the format above, so the refusal can only come from the missing list.
  EXPECT_EQ(property->GetBitRates(2, 44100, 16, 0, &count, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(property->GetWriterString1(nullptr), BO_E_INVALIDARG);
  InterfacePtr<CEncoderProperty> none;
  // A property without a writer is refused while it is being made, through the result of
  // MakeObject.
  EXPECT_EQ(MakeObject<CEncoderProperty>(none.Put(), static_cast<IAudioFileWriter*>(nullptr)), BO_E_INVALIDARG);
}

// One format without the lossless flag is enough to turn the attribute off. A writer without
// formats has none that lacks the flag, so it counts as true.
TEST(EncoderPropertyTest, AllFormatsFlaggedAndWriterTexts) {
  struct Case {
    std::vector<Format> formats;
    bool all;
  };
  const Case cases[] = {
      {{{2, 44100, 1, 16, kCodecFormatLossless}, {1, 44100, 1, 16, kCodecFormatLossless}}, true},
      {{{2, 44100, 1, 16, kCodecFormatLossless}, {1, 44100, 1, 16, kCodecFormatVariable}}, false},
      {{}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PropertyOf(c.formats)->GetBool(AttrAllFormatsFlagged), c.all);
  auto property = PropertyOf({});
  // Both texts are allocated for the caller and are freed through the property, so the property
  // has to outlive the two blocks; it is declared first for that.
  AllocatorBlock<char16_t> name(property.Get()), extension(property.Get());
  ASSERT_EQ(property->GetWriterString1(name.Put()), BO_OK);
  ASSERT_EQ(property->GetWriterString3(extension.Put()), BO_OK);
  EXPECT_EQ(std::u16string(name.Get()), u"Fake");
  EXPECT_EQ(std::u16string(extension.Get()), u".fake");
}

// The number of writers the module claims, the one that fails, and the number of items expected.
struct CollectionCase {
  const char* name;
  ULONG writers;
  ULONG failAt;
  ULONG count;
};

// A writer that cannot be made ends the list but is not an error: with writer 2 of 4 failing,
// items 0 and 1 stay, writer 3 gets no item although it could be made, and InitializeFrom answers
// BO_OK. Item numbers therefore equal writer numbers, without gaps.
TEST(EncoderCollectionTest, ItemsPerWriterUpToTheFirstThatCannotBeMade) {
  const CollectionCase cases[] = {
      {"no writers", 0, 99, 0},
      {"four writers", 4, 99, 4},
      {"writer 2 of 4 cannot be made", 4, 2, 2},
  };
  for (const CollectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    InterfacePtr<CFakeCodec> codec;
    ASSERT_EQ(MakeObject<CFakeCodec>(codec.Put(), c.writers, c.failAt), BO_OK);
    InterfacePtr<CAudioEncoderCollection> collection;
    ASSERT_EQ(MakeObject<CAudioEncoderCollection>(collection.Put()), BO_OK);
    // A second call counts anew and leaves the same items, not twice as many.
    for (int call = 0; call < 2; ++call) {
      ULONG count = 99;
      ASSERT_EQ(collection->InitializeFrom(codec.Get(), &count), BO_OK);
      EXPECT_EQ(count, c.count);
    }
    for (ULONG i = 0; i < c.count; ++i) {
      InterfacePtr<IEncoderProperty> item;
      ASSERT_EQ(collection->GetItem(i, item.Put()), BO_OK);
      HRESULT hr = BO_OK;
      // The expected rate follows from the fake codec's formula, so item i is shown to describe
      // writer i and no other.
      EXPECT_EQ(BitRates(item.Get(), 2, 44100, 16, 0, &hr), std::vector<ULONG>{8 * (16000 + i * 1000)});
      InterfacePtr<IAudioEncoder> encoder;
      ASSERT_EQ(collection->CreateEncoder(i, encoder.Put()), BO_OK);
      // The writer number is asked of the concrete class, so the cast relies on the collection
      // making CAudioEncoder objects.
      EXPECT_EQ(static_cast<CAudioEncoder*>(encoder.Get())->WriterNumber(), i);
    }
    InterfacePtr<IEncoderProperty> beyond;
    // The count itself is the first index out of range; for a module without writers that is index
    // 0.
    EXPECT_EQ(collection->GetItem(c.count, beyond.Put()), BO_E_INVALIDARG);
    EXPECT_FALSE(beyond);
    InterfacePtr<IAudioEncoder> none;
    EXPECT_EQ(collection->CreateEncoder(c.count, none.Put()), BO_E_INVALIDARG);
    // With no writers, index 0 is out of range as well, so it is the cases with writers that show
    // the null check on its own.
    EXPECT_EQ(collection->GetItem(0, nullptr), BO_E_INVALIDARG);
    EXPECT_EQ(collection->CreateEncoder(0, nullptr), BO_E_INVALIDARG);
    EXPECT_EQ(collection->Initialize(nullptr), BO_E_INVALIDARG);
  }
}

// A property outlives the collection that made it.
TEST(EncoderCollectionTest, PropertyOutlivesItsCollection) {
  InterfacePtr<CFakeCodec> codec;
  ASSERT_EQ(MakeObject<CFakeCodec>(codec.Put(), 1, 99), BO_OK);
  // Declared outside the block so that it is still held when the collection's only reference here
  // goes away at the closing brace.
  InterfacePtr<IEncoderProperty> item;
  {
    InterfacePtr<CAudioEncoderCollection> collection;
    ASSERT_EQ(MakeObject<CAudioEncoderCollection>(collection.Put()), BO_OK);
    ULONG count = 0;
    ASSERT_EQ(collection->InitializeFrom(codec.Get(), &count), BO_OK);
    ASSERT_EQ(collection->GetItem(0, item.Put()), BO_OK);
  }
  EXPECT_EQ(List(item.Get(), &IEncoderProperty::GetChannelCounts), std::vector<ULONG>{2});
}

// Over the codec module: one item per writer with its name, extension and lists.
TEST(EncoderCollectionTest, WritersOfTheCodecModule) {
  // The modules are registered outside this test; without the codec there is nothing to list, and
  // the test is skipped and not failed.
  if (!audiotest::TestModulesEnvironment::codecRegistered) GTEST_SKIP() << "the codec module is not built";
  InterfacePtr<CAudioEncoderCollection> collection;
  ASSERT_EQ(MakeObject<CAudioEncoderCollection>(collection.Put()), BO_OK);
  ULONG count = 0;
  // Initialize takes no module, in contrast to InitializeFrom, and finds the codec by itself.
  ASSERT_EQ(collection->Initialize(&count), BO_OK);
  // An ASSERT, because the loop below uses the count as an index into four names.
  ASSERT_EQ(count, 4u);
  // The order is that of the module's writers. The indexes 3 for MP3 and 1 for FLAC further down
  // depend on it.
  const char16_t* names[] = {u"WAV", u"FLAC", u"Ogg Vorbis", u"MP3"};
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IEncoderProperty> item;
    ASSERT_EQ(collection->GetItem(i, item.Put()), BO_OK);
    AllocatorBlock<char16_t> name(item.Get());
    ASSERT_EQ(item->GetWriterString1(name.Put()), BO_OK);
    EXPECT_EQ(std::u16string(name.Get()), names[i]);
    EXPECT_EQ(List(item.Get(), &IEncoderProperty::GetChannelCounts), (std::vector<ULONG>{1, 2}));
  }
  InterfacePtr<IEncoderProperty> mp3;
  ASSERT_EQ(collection->GetItem(3, mp3.Put()), BO_OK);
  HRESULT hr = BO_E_BUSY;
  auto rates = BitRates(mp3.Get(), 2, 44100, 16, 0, &hr);
  // Has to stop the test on failure: a refused query leaves the vector empty, and front and back
  // need at least one element. As the list ascends, they are its lowest and highest rates.
  ASSERT_EQ(hr, BO_OK);
  EXPECT_EQ(rates.front(), 32000u);
  EXPECT_EQ(rates.back(), 320000u);
  EXPECT_EQ(List(mp3.Get(), &IEncoderProperty::GetVbrValues), std::vector<ULONG>{1});
  InterfacePtr<IEncoderProperty> flac;
  ASSERT_EQ(collection->GetItem(1, flac.Put()), BO_OK);
  EXPECT_TRUE(flac->GetBool(AttrAllFormatsFlagged));
  EXPECT_EQ(List(flac.Get(), &IEncoderProperty::GetVbrValues), std::vector<ULONG>{});
}

// The chosen value is an index into the formats, and nullopt means that none is suitable.
struct ChoiceCase {
  const char* name;
  std::vector<EncoderFormatRecord> formats;
  EncodeRequest request;
  std::optional<ULONG> chosen;
};

// Without variable, a format must have the requested rate after rounding, and the first such
// format is taken. With variable, the first format in the writer's order that is not above the
// request is taken.
TEST(EncoderFormatChoiceTest, NearestFormat) {
  // Bit rates in bytes per second: 40000 = 320000 bit/s, 32000 = 256000, 24000 = 192000, 16000 = 128000.
  const std::vector<EncoderFormatRecord> descending = {
      {2, 44100, 40000, 16}, {2, 44100, 32000, 16}, {2, 44100, 24000, 16}, {2, 44100, 16000, 16}};
  // The same four formats in reverse, to show that the writer's order decides when variable is
  // set.
  const std::vector<EncoderFormatRecord> ascending = {
      {2, 44100, 16000, 16}, {2, 44100, 24000, 16}, {2, 44100, 32000, 16}, {2, 44100, 40000, 16}};
  // 200000 bit/s are 25000 B/s. Descending, 40000 and 32000 are above that and 24000 at index 2
  // fits. Ascending, 16000 at index 0 already fits, so 24000 is not reached though it is closer.
  // 64000 bit/s are 8000 B/s, below the lowest format, hence no choice. In the exact case 15949
  // just misses, and 15950 comes before 16049.
  const ChoiceCase cases[] = {
      {"exact 128000 within 15950..16049 B/s",
       {{2, 48000, 16000, 16}, {2, 44100, 15949, 16}, {2, 44100, 15950, 16}, {2, 44100, 16049, 16}},
       {2, 44100, 128000, 16, false},
       2},
      {"16049 B/s is 128000 too", {{2, 44100, 16049, 16}}, {2, 44100, 128000, 16, false}, 0},
      {"no exact rate without variable", descending, {2, 44100, 200000, 16, false}, std::nullopt},
      {"variable, descending: 192000 for 200000", descending, {2, 44100, 200000, 16, true}, 2},
      {"variable, ascending: 128000 for 200000", ascending, {2, 44100, 200000, 16, true}, 0},
      {"variable below every format", descending, {2, 44100, 64000, 16, true}, std::nullopt},
      {"other channels, rates and sizes skipped",
       {{1, 44100, 16000, 16}, {2, 48000, 16000, 16}, {2, 44100, 16000, 24}, {2, 44100, 16000, 16}},
       {2, 44100, 128000, 16, false},
       3},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseEncoderFormat(c.formats, c.request), c.chosen);
  }
}

}  // namespace

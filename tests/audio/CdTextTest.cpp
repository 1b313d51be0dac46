// CD-Text blocks per language on a source stream: routing to the current language, block
// lists, copies between containers.
#include <gtest/gtest.h>

#include "AudioStreamTestSupport.h"
#include "audio/CodecAudioStream.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/SharedAllocator.h"

namespace {

using audiotest::DefaultLanguageScope;

// The stream reads the default language while it is made, so a test opens its DefaultLanguageScope
// first. EXPECT is used because ASSERT can't return from a function with a result.
InterfacePtr<ICdTextContainer> NewStream() {
  InterfacePtr<CCodecAudioStream> text;
  EXPECT_EQ(MakeObject<CCodecAudioStream>(text.Put()), BO_OK);
  return text;
}

std::vector<ULONG> Languages(ICdTextContainer* text) {
  // Frees the array through the container that allocated it. With no languages the array is null,
  // and the range below is then empty.
  AllocatorBlock<ULONG> list(text);
  ULONG count = 0;
  EXPECT_EQ(text->GetLanguages(list.Put(), &count), BO_OK);
  return std::vector<ULONG>(list.Get(), list.Get() + (list ? count : 0));
}

std::u16string Title(IAttributeContainer* c) {
  return ReadString(c, ATTR_TITLE).value_or(u"<none>");
}

// Language ids are cut to their primary part, so 0x407 becomes 7. An English block is made besides
// the default one, and a default of 9 gives just one block.
TEST(CdText, DefaultLanguageAndEnglishBlocks) {
  {
    DefaultLanguageScope scope(0x407);
    auto text = NewStream();
    EXPECT_EQ(Languages(text.Get()), (std::vector<ULONG>{7, 9}));
    EXPECT_EQ(text->GetLong(AttrCdTextLanguage), 7u);
    EXPECT_EQ(text->GetLong(ATTR_DEFAULT_LANGUAGE_ID), 7u);
  }
  DefaultLanguageScope scope(9);
  auto text = NewStream();
  EXPECT_EQ(Languages(text.Get()), (std::vector<ULONG>{9}));
}

TEST(CdText, AttributesReachTheCurrentLanguage) {
  DefaultLanguageScope scope(7);
  auto text = NewStream();
  ASSERT_EQ(text->SetString(ATTR_TITLE, u"Titel"), BO_OK);
  // Switches the block that CD-Text attributes go to. The title then reads as missing because it
  // lies in the German block, and it is still there when that block is asked directly.
  ASSERT_EQ(text->SetLong(AttrCdTextLanguage, 0x409), BO_OK);
  EXPECT_EQ(text->GetLong(AttrCdTextLanguage), 9u);
  EXPECT_EQ(Title(text.Get()), u"<none>");
  ASSERT_EQ(text->SetString(ATTR_TITLE, u"Title"), BO_OK);
  InterfacePtr<IAttributeContainer> german;
  ASSERT_EQ(text->GetLanguageBlock(0x407, german.Put()), BO_OK);
  EXPECT_EQ(Title(german.Get()), u"Titel");
  EXPECT_EQ(Title(text.Get()), u"Title");
  // Other ids stay in the stream's own store.
  ASSERT_EQ(text->SetString(0x14400077, u"own"), BO_OK);
  EXPECT_EQ(german->GetAttributeCount(), 2u);  // language and title

  // A language without a block can be selected, but then there is nowhere to write: setting fails,
  // reading gives 0, and the block can be neither fetched nor removed.
  text->SetLong(AttrCdTextLanguage, 12);
  EXPECT_EQ(text->SetString(ATTR_TITLE, u"x"), BO_E_BUSY);
  EXPECT_EQ(text->GetLong(ATTR_CD_TEXT_GENRE_CODE), 0u);
  InterfacePtr<IAttributeContainer> none;
  EXPECT_EQ(text->GetLanguageBlock(12, none.Put()), BO_E_CLIENTNOTREGISTERED);
  EXPECT_EQ(text->RemoveLanguageBlock(12), BO_E_BUSY);
}

TEST(CdText, BlockListChanges) {
  DefaultLanguageScope scope(7);
  auto text = NewStream();
  InterfacePtr<IAttributeContainer> first;
  InterfacePtr<IAttributeContainer> again;
  ASSERT_EQ(text->AddLanguageBlock(7, first.Put()), BO_OK);
  // 0x407 and 7 name the same language, so the existing block comes back.
  ASSERT_EQ(text->AddLanguageBlock(0x407, again.Put()), BO_OK);
  EXPECT_EQ(first.Get(), again.Get());
  EXPECT_EQ(first->GetLong(AttrCdTextBlockLanguage), 7u);

  // The array adds what is missing and removes nothing: 9 stays although it isn't listed.
  const ULONG list[] = {7, 12};
  ASSERT_EQ(text->SetLongArray(AttrCdTextLanguages, list, 2), BO_OK);
  EXPECT_EQ(Languages(text.Get()), (std::vector<ULONG>{7, 9, 12}));
  EXPECT_EQ(text->SetLongArray(AttrCdTextLanguages, nullptr, 1), BO_E_INVALIDARG);
  ULONG* values = nullptr;
  ULONG count = 0;
  EXPECT_EQ(text->GetLongArray(AttrCdTextLanguages, nullptr, &count), BO_E_BUSY);
  ASSERT_EQ(text->GetLongArray(AttrCdTextLanguages, &values, &count), BO_OK);
  EXPECT_EQ(count, 3u);
  // The array belongs to the caller and goes back through the container's own allocator.
  text->Free(values);

  ASSERT_EQ(text->RemoveAllLanguages(), BO_OK);
  // Starts as a non-null dummy, so the null below must have been written by the call.
  values = reinterpret_cast<ULONG*>(1);
  ASSERT_EQ(text->GetLanguages(&values, &count), BO_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(values, nullptr);
}

TEST(CdText, CopyTakesEveryBlockAndKeepsTheCurrentLanguage) {
  DefaultLanguageScope scope(7);
  auto source = NewStream();
  source->SetString(ATTR_TITLE, u"Titel");
  source->SetLong(AttrCdTextLanguage, 9);
  source->SetString(ATTR_TITLE, u"Title");
  source->AddLanguageBlock(17, nullptr);

  // Changes the default for the target only, since the source already exists. The target starts
  // with 12 and 9, and the copy adds 7 and 17.
  audiotest::g_defaultLanguage = 12;
  auto target = NewStream();
  ASSERT_EQ(target->CopyCdText(source.Get()), BO_OK);
  // The source's current language is 9, but the target stays on its own.
  EXPECT_EQ(target->GetLong(AttrCdTextLanguage), 12u);
  EXPECT_EQ(Languages(target.Get()), (std::vector<ULONG>{7, 9, 12, 17}));
  InterfacePtr<IAttributeContainer> english;
  ASSERT_EQ(target->GetLanguageBlock(9, english.Put()), BO_OK);
  EXPECT_EQ(Title(english.Get()), u"Title");
  EXPECT_EQ(target->CopyCdText(nullptr), BO_E_BUSY);
}

// Only CD-Text attributes are copied. Taking over the analysis flag would have the target claim
// levels that were never measured on it.
TEST(CdText, CopyLeavesTheSourcesOtherAttributesBehind) {
  DefaultLanguageScope scope(9);
  auto source = NewStream();
  source->SetString(ATTR_BARCODE, u"0123456789012");
  source->SetBool(AttrLevelsAnalysed, true);  // the source's own analysis, not CD-Text
  source->SetLong(0x10F0FFFF, 5);             // any private id
  auto target = NewStream();
  ASSERT_EQ(target->CopyCdText(source.Get()), BO_OK);
  EXPECT_EQ(ReadString(target.Get(), ATTR_BARCODE), u"0123456789012");
  EXPECT_FALSE(target->GetBool(AttrLevelsAnalysed));
  EXPECT_EQ(target->GetLong(0x10F0FFFF), 0u);
}

TEST(CdText, NoDefaultLanguageMeansNoStream) {
  // The error of the language source comes out of MakeObject unchanged, and no object is left
  // behind. No scope is used here, so the source is reset by hand below.
  SetCdTextDefaultLanguageSource([](ULONG*) -> HRESULT { return BO_E_NOTCREATED; });
  InterfacePtr<CCodecAudioStream> stream;
  EXPECT_EQ(MakeObject<CCodecAudioStream>(stream.Put()), BO_E_NOTCREATED);
  EXPECT_FALSE(stream);
  SetCdTextDefaultLanguageSource(nullptr);
}

}  // namespace

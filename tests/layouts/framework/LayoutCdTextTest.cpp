// The CD-Text level over the shared container: routing, languages, copies, the locked block
// language and the host's current language.
#include <gtest/gtest.h>

#include <vector>

#include "LevelTestSupport.h"
#include "framework/LayoutCdTextImpl.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"

namespace {

using leveltest::Languages;
using leveltest::LanguageSource;

// Passes itself to the template, which supplies the behaviour under test. Only the class name is
// added here.
class CTestCdText : public CLayoutCdTextImpl<CTestCdText, ICdTextContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CTestCdText";
};

// A host that keeps the current language in a member of its own.
class CHostCdText : public CLayoutCdTextImpl<CHostCdText, ICdTextContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CHostCdText";
  // Answers the current language from the member and leaves other ids to the template. The member
  // can change without a SetLong call, so routing must ask this method to notice it.
  ULONG GetLong(ULONG id) override { return id == AttrCdTextLanguage ? hostLanguage : CLayoutCdTextImpl::GetLong(id); }
  ULONG hostLanguage = 7;
};

InterfacePtr<ICdTextContainer> NewCdText() {
  InterfacePtr<CTestCdText> object;
  MakeObject<CTestCdText>(object.Put());
  return object;
}

// The marker keeps an attribute that is not set apart from one that holds an empty string.
std::u16string Text(IAttributeContainer* object, ULONG id) {
  return ReadString(object, id).value_or(u"<none>");
}

TEST(LayoutCdText, StartLanguagesAndLanguageIds) {
  // Must stand before NewCdText, because a container takes its start languages when it is created.
  // Ids are reduced to their primary language: 0x407 becomes 7, which brings 9 along, while a
  // start language of 9 stands alone.
  LanguageSource source(0x407);
  auto object = NewCdText();
  ASSERT_TRUE(object);
  EXPECT_EQ(Languages(object.Get()), (std::vector<ULONG>{7, 9}));
  EXPECT_EQ(object->GetLong(AttrCdTextLanguage), 7u);
  // The sublanguage bits are dropped: 0x1409 with its low ten bits kept is 9. In the same way
  // 0x40C is later listed as 12.
  EXPECT_EQ(object->SetLong(AttrCdTextLanguage, 0x1409), BO_OK);
  EXPECT_EQ(object->GetLong(AttrCdTextLanguage), 9u);
  InterfacePtr<IAttributeContainer> english, same;
  EXPECT_EQ(object->GetLanguageBlock(0x409, english.Put()), BO_OK);
  EXPECT_EQ(object->AddLanguageBlock(9, same.Put()), BO_OK);  // exists: that block
  EXPECT_EQ(english.Get(), same.Get());
  EXPECT_EQ(object->AddLanguageBlock(0x40C, nullptr), BO_OK);
  EXPECT_EQ(object->AddLanguageBlock(1, nullptr), BO_OK);
  EXPECT_EQ(Languages(object.Get()), (std::vector<ULONG>{1, 7, 9, 12}));
  // A language without a block is reported as such even though the output is null as well.
  EXPECT_EQ(object->GetLanguageBlock(3, nullptr), BO_E_CLIENTNOTREGISTERED);
}

TEST(LayoutCdText, RoutingFollowsTheCurrentLanguage) {
  LanguageSource source(9);
  auto object = NewCdText();
  EXPECT_EQ(object->SetString(ATTR_TITLE, u"Title"), BO_OK);
  EXPECT_EQ(object->SetLong(ATTR_CD_TEXT_GENRE_CODE, 5), BO_OK);
  EXPECT_EQ(object->SetString(ATTR_BARCODE, u"123"), BO_OK);  // not routed
  InterfacePtr<IAttributeContainer> english;
  object->GetLanguageBlock(9, english.Put());
  EXPECT_EQ(Text(english.Get(), ATTR_TITLE), u"Title");
  EXPECT_EQ(Text(english.Get(), ATTR_BARCODE), u"<none>");
  // Removing the block does not move the current language, which stays 9 without a block. From
  // here routed writes fail and routed reads give 0, while the barcode, kept on the object itself,
  // can still be read.
  EXPECT_EQ(object->RemoveLanguageBlock(9), BO_OK);
  EXPECT_EQ(object->RemoveLanguageBlock(9), BO_E_BUSY);
  EXPECT_EQ(object->SetString(ATTR_TITLE, u"Other"), BO_E_BUSY);
  EXPECT_EQ(object->GetLong(ATTR_CD_TEXT_GENRE_CODE), 0u);
  EXPECT_EQ(Text(object.Get(), ATTR_BARCODE), u"123");
}

TEST(LayoutCdText, BlockLanguageIsLocked) {
  LanguageSource source(9);
  auto object = NewCdText();
  // The refused write changes neither the language of the current block nor the list: no block for
  // 7 appears.
  EXPECT_EQ(object->SetLong(AttrCdTextBlockLanguage, 7), BO_E_ATTRIBUTELOCKED);
  EXPECT_EQ(object->GetLong(AttrCdTextBlockLanguage), 9u);
  EXPECT_EQ(Languages(object.Get()), std::vector<ULONG>{9});
}

TEST(LayoutCdText, LanguageSetAttribute) {
  LanguageSource source(9);
  auto object = NewCdText();
  const ULONG wanted[] = {0x40C, 7};
  // Setting the list adds to what is there: 12 and 7 join the existing 9, which is not removed
  // although it is not named.
  EXPECT_EQ(object->SetLongArray(AttrCdTextLanguages, wanted, 2), BO_OK);
  // The null array is refused before anything changes, as the next read shows.
  EXPECT_EQ(object->SetLongArray(AttrCdTextLanguages, nullptr, 1), BO_E_INVALIDARG);
  EXPECT_EQ(ReadLongArray(object.Get(), AttrCdTextLanguages), (std::vector<ULONG>{7, 9, 12}));
  ULONG count = 0;
  EXPECT_EQ(object->GetLongArray(AttrCdTextLanguages, nullptr, &count), BO_E_BUSY);
}

TEST(LayoutCdText, CopyTakesCdTextAndLanguagesOnly) {
  LanguageSource source(0x407);
  auto from = NewCdText();  // languages 7 and 9, current 7
  from->SetString(ATTR_TITLE, u"Titel");
  from->SetLong(AttrCdTextLanguage, 9);
  from->SetString(ATTR_TITLE, u"Title");
  from->SetString(ATTR_BARCODE, u"0042");
  from->SetBool(AttrLevelsAnalysed, true);  // private: a track's level analysis
  // Takes effect for the next container only, since from already has its languages. No new
  // LanguageSource is needed, as the registered source stays in place.
  leveltest::g_startLanguage = 9;
  auto to = NewCdText();  // language 9 only, current 9
  ASSERT_EQ(Languages(to.Get()), std::vector<ULONG>{9});
  to->SetString(ATTR_ARTIST_PERFORMER, u"Kept");

  // Copying merges: the missing language 7 is added, a title is taken over, and the performer,
  // which the source lacks, stays. The target keeps its own current language.
  EXPECT_EQ(to->CopyCdText(from.Get()), BO_OK);
  EXPECT_EQ(Languages(to.Get()), (std::vector<ULONG>{7, 9}));
  EXPECT_EQ(to->GetLong(AttrCdTextLanguage), 9u);
  EXPECT_EQ(Text(to.Get(), ATTR_TITLE), u"Title");
  EXPECT_EQ(Text(to.Get(), ATTR_ARTIST_PERFORMER), u"Kept");
  EXPECT_EQ(Text(to.Get(), ATTR_BARCODE), u"0042");
  EXPECT_FALSE(to->GetBool(AttrLevelsAnalysed));
  InterfacePtr<IAttributeContainer> german;
  ASSERT_EQ(to->GetLanguageBlock(7, german.Put()), BO_OK);
  EXPECT_EQ(Text(german.Get(), ATTR_TITLE), u"Titel");
  EXPECT_EQ(german->GetLong(AttrCdTextBlockLanguage), 7u);
  EXPECT_EQ(to->CopyCdText(nullptr), BO_E_BUSY);
}

TEST(LayoutCdText, HostSuppliesTheCurrentLanguage) {
  LanguageSource source(0x407);
  InterfacePtr<CHostCdText> object;
  ASSERT_EQ(MakeObject<CHostCdText>(object.Put()), BO_OK);
  auto* host = static_cast<CHostCdText*>(object.Get());
  host->hostLanguage = 9;
  object->SetString(ATTR_TITLE, u"English");
  // Only the member changes between the two writes, so the second title reaches block 7 only if
  // the current language is asked for anew.
  host->hostLanguage = 7;
  object->SetString(ATTR_TITLE, u"Deutsch");
  InterfacePtr<IAttributeContainer> english;
  object->GetLanguageBlock(9, english.Put());
  EXPECT_EQ(Text(english.Get(), ATTR_TITLE), u"English");
  EXPECT_EQ(Text(object.Get(), ATTR_TITLE), u"Deutsch");
}

}  // namespace

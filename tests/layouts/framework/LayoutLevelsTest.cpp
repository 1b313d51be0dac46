// The layouts' base levels: the track list collection, the CD-Text level over the shared
// container (routing, languages, copies, the locked block language, the host's current
// language), and an audio-style project composed of the levels and the project template.
#include <gtest/gtest.h>

#include <vector>

#include "TestProject.h"
#include "audiolayout/AudioLayoutLevels.h"
#include "audiolayout/AudioTrackList.h"
#include "framework/LayoutCdTextImpl.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/ReadAttribute.h"

namespace {

// A container with nothing but attributes, for list items and copy sources.
InterfacePtr<IAttributeContainer> Item() {
  // Each call makes a separate object, so list contents can be compared by pointer alone.
  InterfacePtr<IAttributeContainer> item;
  CreateAttributeContainer(item.Put());
  return item;
}

// Wraps the bare list implementation in the object template, so that CreateObject can make one on
// its own.
class CTestList : public CObject<CTestList, CInterfaceListImpl<IAudioTrackList>> {
 public:
  static constexpr const char16_t* kClassName = u"CTestList";
};

// Returns plain pointers without references, because each item pointer releases its own at the end
// of its turn. They serve for comparison while the list or the test still holds the items.
std::vector<IBoUnknown*> Items(IAudioTrackList* list) {
  std::vector<IBoUnknown*> items;
  ULONG count = 0;
  list->GetCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IBoUnknown> item;
    list->GetItem(i, item.Put());
    items.push_back(item.Get());
  }
  return items;
}

TEST(InterfaceList, InsertMoveRemove) {
  InterfacePtr<IAudioTrackList> list;
  ASSERT_EQ(CreateObject<CTestList>(list.Put()), BO_OK);
  auto a = Item(), b = Item(), c = Item();
  // A position may be at most the current count, so an empty list accepts 0 or kListEnd but not 1.
  EXPECT_EQ(list->Insert(1, a.Get()), E_FAIL);  // beyond an empty list
  EXPECT_EQ(list->Insert(0, nullptr), E_FAIL);
  EXPECT_EQ(list->Insert(0, a.Get()), BO_OK);
  EXPECT_EQ(list->Insert(kListEnd, b.Get()), BO_OK);
  EXPECT_EQ(list->Insert(0, c.Get()), BO_OK);  // before the first
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{c.Get(), a.Get(), b.Get()}));
  // Move takes the element out first and then inserts it before the target. From c, a, b, taking
  // out b leaves c, a, and inserting at 0 gives b, c, a.
  EXPECT_EQ(list->Move(2, 0), BO_OK);
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{b.Get(), c.Get(), a.Get()}));
  EXPECT_EQ(list->Move(0, kListEnd), BO_OK);
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{c.Get(), a.Get(), b.Get()}));
  EXPECT_EQ(list->Move(0, 2), BO_OK);  // before position 2 of the shortened list: the end
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{a.Get(), b.Get(), c.Get()}));
  EXPECT_EQ(list->Move(3, 0), E_FAIL);
  // With one element taken out two remain, so 2 is the highest numeric target. Position 3 fails,
  // although kListEnd is accepted.
  EXPECT_EQ(list->Move(0, 3), E_FAIL);
  EXPECT_EQ(list->RemoveAt(1), BO_OK);
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{a.Get(), c.Get()}));
  // The removal before left two elements at positions 0 and 1, so 2 is now beyond the end.
  EXPECT_EQ(list->RemoveAt(2), E_FAIL);
  IBoUnknown* none = nullptr;
  EXPECT_EQ(list->GetItem(5, &none), E_FAIL);
  EXPECT_EQ(list->GetItem(0, nullptr), E_FAIL);
  // A null count is tolerated here, whereas GetItem refuses a null output.
  EXPECT_EQ(list->GetCount(nullptr), BO_OK);
  // The list holds one reference per element and gives it back.
  list = nullptr;
  // Release returns the count that is left, so this pair reads it without changing it. A result of
  // 1 means that only the test's own pointer remains.
  a->AddRef();
  EXPECT_EQ(a->Release(), 1u);
}

TEST(InterfaceList, SingleElementMovesAndEmptyRemoval) {
  InterfacePtr<IAudioTrackList> list;
  ASSERT_EQ(CreateObject<CTestList>(list.Put()), BO_OK);
  // Position 0 is a valid place to insert into an empty list, but there is nothing to remove
  // there.
  EXPECT_EQ(list->RemoveAt(0), E_FAIL);
  auto a = Item(), b = Item();
  list->Insert(kListEnd, a.Get());
  // Taking out the sole element leaves the list empty for a moment, so linking it back in must
  // work from an empty list too.
  EXPECT_EQ(list->Move(0, kListEnd), BO_OK);
  EXPECT_EQ(Items(list.Get()), std::vector<IBoUnknown*>{a.Get()});
  list->Insert(kListEnd, b.Get());
  EXPECT_EQ(list->Move(1, 0), BO_OK);  // the last of two to the front swaps them
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{b.Get(), a.Get()}));
}

// The start language of new CD-Text containers in these tests.
ULONG g_startLanguage = 0x407;
// Reads the variable on each call, so a test can change the start language between two containers
// without registering the source again.
HRESULT StartLanguage(ULONG* language) {
  *language = g_startLanguage;
  return BO_OK;
}

// Sets the value before registering the callback, so the callback cannot report a language left
// from an earlier test. The destructor unregisters the source but leaves the variable as it is.
struct LanguageSource {
  explicit LanguageSource(ULONG language) {
    g_startLanguage = language;
    SetCdTextDefaultLanguageSource(&StartLanguage);
  }
  ~LanguageSource() { SetCdTextDefaultLanguageSource(nullptr); }
};

class CTestCdText : public CLayoutCdTextImpl<CTestCdText, ICdTextContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CTestCdText";
};

// A host that keeps the current language in a member of its own.
class CHostCdText : public CLayoutCdTextImpl<CHostCdText, ICdTextContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CHostCdText";
  // Both the attribute's readers and the routing get the member's value for this id. Without the
  // fallback to the template, other long attributes would no longer be answered.
  ULONG GetLong(ULONG id) override { return id == AttrCdTextLanguage ? hostLanguage : CLayoutCdTextImpl::GetLong(id); }
  ULONG hostLanguage = 7;
};

InterfacePtr<ICdTextContainer> NewCdText() {
  InterfacePtr<ICdTextContainer> object;
  CreateAttributeObject<CTestCdText>(object.Put());
  return object;
}

// Copies the list into a vector before the block goes out of scope. The count is used only when a
// block came back, so a null pointer is paired with a length of 0 and gives an empty vector.
std::vector<ULONG> Languages(ICdTextContainer* object) {
  AllocatorBlock<ULONG> languages(object);
  ULONG count = 0;
  object->GetLanguages(languages.Put(), &count);
  return std::vector<ULONG>(languages.Get(), languages.Get() + (languages ? count : 0));
}

std::u16string Text(IAttributeContainer* object, ULONG id) {
  return ReadString(object, id).value_or(u"<none>");
}

TEST(LayoutCdText, StartLanguagesAndLanguageIds) {
  // The source has to be registered first: the container asks for its start language while it is
  // being created, not at the first use.
  LanguageSource source(0x407);
  auto object = NewCdText();
  ASSERT_TRUE(object);
  EXPECT_EQ(Languages(object.Get()), (std::vector<ULONG>{7, 9}));
  EXPECT_EQ(object->GetLong(AttrCdTextLanguage), 7u);
  EXPECT_EQ(object->SetLong(AttrCdTextLanguage, 0x1409), BO_OK);
  EXPECT_EQ(object->GetLong(AttrCdTextLanguage), 9u);
  InterfacePtr<IAttributeContainer> english, same;
  EXPECT_EQ(object->GetLanguageBlock(0x409, english.Put()), BO_OK);
  EXPECT_EQ(object->AddLanguageBlock(9, same.Put()), BO_OK);  // exists: that block
  EXPECT_EQ(english.Get(), same.Get());
  // The output may be null when the caller only wants the block to exist. Blocks are added as 12
  // and then 1, yet the list below comes back in ascending order.
  EXPECT_EQ(object->AddLanguageBlock(0x40C, nullptr), BO_OK);
  EXPECT_EQ(object->AddLanguageBlock(1, nullptr), BO_OK);
  EXPECT_EQ(Languages(object.Get()), (std::vector<ULONG>{1, 7, 9, 12}));
  EXPECT_EQ(object->GetLanguageBlock(3, nullptr), BO_E_CLIENTNOTREGISTERED);
}

TEST(LayoutCdText, RoutingFollowsTheCurrentLanguage) {
  LanguageSource source(9);
  auto object = NewCdText();
  EXPECT_EQ(object->SetString(ATTR_TITLE, u"Title"), BO_OK);
  EXPECT_EQ(object->SetLong(ATTR_CD_TEXT_GENRE_CODE, 5), BO_OK);
  EXPECT_EQ(object->SetString(ATTR_BARCODE, u"123"), BO_OK);  // not routed
  InterfacePtr<IAttributeContainer> english;
  // Fetching the block directly shows where each value went: the title lies in block 9, the
  // barcode does not.
  object->GetLanguageBlock(9, english.Put());
  EXPECT_EQ(Text(english.Get(), ATTR_TITLE), u"Title");
  EXPECT_EQ(Text(english.Get(), ATTR_BARCODE), u"<none>");
  EXPECT_EQ(object->RemoveLanguageBlock(9), BO_OK);
  EXPECT_EQ(object->RemoveLanguageBlock(9), BO_E_BUSY);
  // Writing to a language without a block fails and does not create the block again.
  EXPECT_EQ(object->SetString(ATTR_TITLE, u"Other"), BO_E_BUSY);
  EXPECT_EQ(object->GetLong(ATTR_CD_TEXT_GENRE_CODE), 0u);
  EXPECT_EQ(Text(object.Get(), ATTR_BARCODE), u"123");
}

TEST(LayoutCdText, BlockLanguageIsLocked) {
  LanguageSource source(9);
  auto object = NewCdText();
  EXPECT_EQ(object->SetLong(AttrCdTextBlockLanguage, 7), BO_E_ATTRIBUTELOCKED);
  // Read through the container, this attribute gives the language of the block that is current.
  EXPECT_EQ(object->GetLong(AttrCdTextBlockLanguage), 9u);
  EXPECT_EQ(Languages(object.Get()), std::vector<ULONG>{9});
}

TEST(LayoutCdText, LanguageSetAttribute) {
  LanguageSource source(9);
  auto object = NewCdText();
  const ULONG wanted[] = {0x40C, 7};
  // Full ids are accepted here too: 0x40C is stored as 12.
  EXPECT_EQ(object->SetLongArray(AttrCdTextLanguages, wanted, 2), BO_OK);
  EXPECT_EQ(object->SetLongArray(AttrCdTextLanguages, nullptr, 1), BO_E_INVALIDARG);
  EXPECT_EQ(ReadLongArray(object.Get(), AttrCdTextLanguages), (std::vector<ULONG>{7, 9, 12}));
  ULONG count = 0;
  // A null array output is refused even though a count is supplied.
  EXPECT_EQ(object->GetLongArray(AttrCdTextLanguages, nullptr, &count), BO_E_BUSY);
}

TEST(LayoutCdText, CopyTakesCdTextAndLanguagesOnly) {
  LanguageSource source(0x407);
  auto from = NewCdText();  // languages 7 and 9, current 7
  from->SetString(ATTR_TITLE, u"Titel");
  // Switches the routing, so the next title goes to block 9 while the first one stays in block 7.
  from->SetLong(AttrCdTextLanguage, 9);
  from->SetString(ATTR_TITLE, u"Title");
  from->SetString(ATTR_BARCODE, u"0042");
  from->SetBool(AttrLevelsAnalysed, true);  // private: a track's level analysis
  g_startLanguage = 9;
  auto to = NewCdText();  // language 9 only, current 9
  ASSERT_EQ(Languages(to.Get()), std::vector<ULONG>{9});
  to->SetString(ATTR_ARTIST_PERFORMER, u"Kept");

  // Afterwards title 9 comes from the source, the performer from the target and block 7 is new.
  // The barcode lies outside the language blocks but is copied as well, while the analysis flag is
  // not.
  EXPECT_EQ(to->CopyCdText(from.Get()), BO_OK);
  EXPECT_EQ(Languages(to.Get()), (std::vector<ULONG>{7, 9}));
  EXPECT_EQ(to->GetLong(AttrCdTextLanguage), 9u);
  EXPECT_EQ(Text(to.Get(), ATTR_TITLE), u"Title");
  EXPECT_EQ(Text(to.Get(), ATTR_ARTIST_PERFORMER), u"Kept");
  EXPECT_EQ(Text(to.Get(), ATTR_BARCODE), u"0042");
  EXPECT_FALSE(to->GetBool(AttrLevelsAnalysed));
  InterfacePtr<IAttributeContainer> german;
  // The target's current language is still 9, so the copied block for 7 has to be fetched directly
  // to be checked.
  ASSERT_EQ(to->GetLanguageBlock(7, german.Put()), BO_OK);
  EXPECT_EQ(Text(german.Get(), ATTR_TITLE), u"Titel");
  EXPECT_EQ(german->GetLong(AttrCdTextBlockLanguage), 7u);
  EXPECT_EQ(to->CopyCdText(nullptr), BO_E_BUSY);
}

TEST(LayoutCdText, HostSuppliesTheCurrentLanguage) {
  LanguageSource source(0x407);
  InterfacePtr<ICdTextContainer> object;
  ASSERT_EQ(CreateAttributeObject<CHostCdText>(object.Put()), BO_OK);
  // The interface gives no access to the member. The cast is valid because the object was created
  // as exactly this class.
  auto* host = static_cast<CHostCdText*>(object.Get());
  host->hostLanguage = 9;
  object->SetString(ATTR_TITLE, u"English");
  host->hostLanguage = 7;
  object->SetString(ATTR_TITLE, u"Deutsch");
  InterfacePtr<IAttributeContainer> english;
  object->GetLanguageBlock(9, english.Put());
  EXPECT_EQ(Text(english.Get(), ATTR_TITLE), u"English");
  EXPECT_EQ(Text(object.Get(), ATTR_TITLE), u"Deutsch");
}

// An audio-style project: the audio levels under the project template.
class CTestAudioProject
    : public CProjectImpl<CTestAudioProject, CAudioLayoutLevels<CTestAudioProject, IProjectEngine>> {
 public:
  static constexpr const char16_t* kClassName = u"CTestAudioProject";
  // A constructor cannot return a result, so a failure is thrown as its code. The engine project
  // must exist from here on, since GetEngineObject uses it without a check.
  CTestAudioProject() {
    if (HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_spProject.Put()); hr != BO_OK) throw hr;
  }
  // Called in the outermost destructor, while this class's overrides and members still exist. Once
  // this body has ended, virtual calls no longer reach them.
  ~CTestAudioProject() override { ShutdownWorker(); }
  HRESULT GetEngineObject(IBoUnknown** out) override { return m_spProject->GetEngineObject(out); }
  // Loading and saving succeed without touching the record, because this test only creates and
  // destroys records.
  HRESULT Load(IKflContainer*) override { return BO_OK; }
  HRESULT Save(IKflContainer*) override { return BO_OK; }
};

TEST(AudioLayoutLevels, ComposeWithTheProjectTemplate) {
  LanguageSource source(9);
  InterfacePtr<IProjectEngine> project;
  ASSERT_EQ(CreateAttributeObject<CTestAudioProject>(project.Put()), BO_OK);
  InterfacePtr<IAudioTrackList> tracks;
  InterfacePtr<ICdTextContainer> cdText;
  InterfacePtr<IPersistItem> persist;
  InterfacePtr<ICallbackRegistration> registration;
  // The lookups all start from the project pointer, so the track list, the CD-Text level, the
  // persistence and the callback registration must be reachable on one object.
  ASSERT_EQ(tracks.QueryFrom(project), BO_OK);
  ASSERT_EQ(cdText.QueryFrom(project), BO_OK);
  ASSERT_EQ(persist.QueryFrom(project), BO_OK);
  ASSERT_EQ(registration.QueryFrom(project), BO_OK);
  InterfacePtr<IBoUnknown> identity;
  // Asked from the CD-Text side on purpose: whichever interface the question starts from, the root
  // interface must have the same address.
  ASSERT_EQ(identity.QueryFrom(cdText), BO_OK);
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(project.Get()));

  auto item = Item();
  EXPECT_EQ(tracks->Insert(kListEnd, item.Get()), BO_OK);
  InterfacePtr<IKflContainer> record;
  EXPECT_EQ(persist->CreateRecord(record.Put()), BO_OK);
  // Detach gives up the pointer together with its reference, so the reference is not released a
  // second time when record goes out of scope.
  EXPECT_EQ(persist->DestroyRecord(record.Detach()), BO_OK);
  EXPECT_EQ(persist->DestroyRecord(nullptr), BO_OK);
  EXPECT_EQ(Languages(cdText.Get()), std::vector<ULONG>{9});

  // The template's attribute methods answer on both pointers: the engine project's values.
  project->SetLong(ATTR_PROJECT_TYPE, 3);
  // Written through the project pointer and read through the CD-Text pointer, so both must end at
  // the same stored value.
  EXPECT_EQ(cdText->GetLong(ATTR_PROJECT_TYPE), 3u);
  // Recording is finished only after it was prepared successfully. The assertion stops the test
  // otherwise.
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
}

}  // namespace

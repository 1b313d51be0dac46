// The audio layout's levels: the track list collection, and an audio-style project composed of
// the levels and the project template.
#include <gtest/gtest.h>

#include <vector>

#include "audiolayout/AudioLayoutLevels.h"
#include "audiolayout/AudioTrackList.h"
#include "framework/ProjectImpl.h"
#include "layouts/framework/LevelTestSupport.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"

namespace {

using leveltest::Item;
using leveltest::Languages;
using leveltest::LanguageSource;

// Checks the list template on its own, then the audio levels combined with the project template.
// CTestList adds nothing but a class name to the list implementation, so its tests see the bare
// insert, move and remove rules without an engine. CTestAudioProject puts the audio levels under
// CProjectImpl around a real engine data project, and its test reaches the pieces through
// QueryFrom to show that they form one object.
class CTestList : public CObject<CTestList, CInterfaceListImpl<IAudioTrackList>> {
 public:
  static constexpr const char16_t* kClassName = u"CTestList";
};

// The returned pointers hold no references: each item gives its own back at the end of its loop
// pass. They serve only to compare identity while the list or the caller still holds the elements.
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
  InterfacePtr<CTestList> list;
  ASSERT_EQ(MakeObject<CTestList>(list.Put()), BO_OK);
  auto a = Item(), b = Item(), c = Item();
  EXPECT_EQ(list->Insert(1, a.Get()), E_FAIL);  // beyond an empty list
  EXPECT_EQ(list->Insert(0, nullptr), E_FAIL);
  EXPECT_EQ(list->Insert(0, a.Get()), BO_OK);
  EXPECT_EQ(list->Insert(kListEnd, b.Get()), BO_OK);
  EXPECT_EQ(list->Insert(0, c.Get()), BO_OK);  // before the first
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{c.Get(), a.Get(), b.Get()}));
  // A move takes the element out first and then inserts it: c, a, b without index 2 is c, a, and b
  // before position 0 gives b, c, a.
  EXPECT_EQ(list->Move(2, 0), BO_OK);
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{b.Get(), c.Get(), a.Get()}));
  EXPECT_EQ(list->Move(0, kListEnd), BO_OK);
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{c.Get(), a.Get(), b.Get()}));
  EXPECT_EQ(list->Move(0, 2), BO_OK);  // before position 2 of the shortened list: the end
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{a.Get(), b.Get(), c.Get()}));
  EXPECT_EQ(list->Move(3, 0), E_FAIL);
  // With one of three elements taken out, positions 0 to 2 remain for the insert, so 3 is refused.
  EXPECT_EQ(list->Move(0, 3), E_FAIL);
  EXPECT_EQ(list->RemoveAt(1), BO_OK);
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{a.Get(), c.Get()}));
  EXPECT_EQ(list->RemoveAt(2), E_FAIL);
  IBoUnknown* none = nullptr;
  EXPECT_EQ(list->GetItem(5, &none), E_FAIL);
  EXPECT_EQ(list->GetItem(0, nullptr), E_FAIL);
  EXPECT_EQ(list->GetCount(nullptr), BO_OK);
  // The list holds one reference per element and gives it back.
  list = nullptr;
  // Only the test's own pointer is left, so AddRef makes 2 and Release answers 1. A reference kept
  // by the list would make it 2.
  a->AddRef();
  EXPECT_EQ(a->Release(), 1u);
}

TEST(InterfaceList, SingleElementMovesAndEmptyRemoval) {
  InterfacePtr<CTestList> list;
  ASSERT_EQ(MakeObject<CTestList>(list.Put()), BO_OK);
  EXPECT_EQ(list->RemoveAt(0), E_FAIL);
  auto a = Item(), b = Item();
  list->Insert(kListEnd, a.Get());
  // Taking out the only element leaves the list empty for a moment, and the insert at the end
  // still has to work.
  EXPECT_EQ(list->Move(0, kListEnd), BO_OK);
  EXPECT_EQ(Items(list.Get()), std::vector<IBoUnknown*>{a.Get()});
  list->Insert(kListEnd, b.Get());
  EXPECT_EQ(list->Move(1, 0), BO_OK);  // the last of two to the front swaps them
  EXPECT_EQ(Items(list.Get()), (std::vector<IBoUnknown*>{b.Get(), a.Get()}));
}

// An audio-style project: the audio levels under the project template.
class CTestAudioProject
    : public CProjectImpl<CTestAudioProject, CAudioLayoutLevels<CTestAudioProject, IProjectEngine>> {
 public:
  static constexpr const char16_t* kClassName = u"CTestAudioProject";
  CTestAudioProject() {
    // A constructor has no return value, so a failed creation leaves it as a thrown HRESULT.
    if (HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_spProject.Put()); hr != BO_OK) throw hr;
  }
  // The worker is stopped here, while virtual calls still reach this class's overrides. In a base
  // destructor they no longer would.
  ~CTestAudioProject() override { ShutdownWorker(); }
  HRESULT GetEngineObject(IBoUnknown** out) override { return m_spProject->GetEngineObject(out); }
  HRESULT Load(IKflContainer*) override { return BO_OK; }
  HRESULT Save(IKflContainer*) override { return BO_OK; }
};

TEST(AudioLayoutLevels, ComposeWithTheProjectTemplate) {
  LanguageSource source(9);
  InterfacePtr<CTestAudioProject> project;
  ASSERT_EQ(MakeObject<CTestAudioProject>(project.Put()), BO_OK);
  InterfacePtr<IAudioTrackList> tracks;
  InterfacePtr<ICdTextContainer> cdText;
  InterfacePtr<IPersistItem> persist;
  InterfacePtr<ICallbackRegistration> registration;
  ASSERT_EQ(tracks.QueryFrom(project), BO_OK);
  ASSERT_EQ(cdText.QueryFrom(project), BO_OK);
  ASSERT_EQ(persist.QueryFrom(project), BO_OK);
  ASSERT_EQ(registration.QueryFrom(project), BO_OK);
  InterfacePtr<IBoUnknown> identity;
  ASSERT_EQ(identity.QueryFrom(cdText), BO_OK);
  // The CD-Text interface, asked for IBoUnknown, must lead back to the project's own pointer,
  // because callers compare such pointers to tell whether two interfaces belong to one object.
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(project.Get()));

  auto item = Item();
  EXPECT_EQ(tracks->Insert(kListEnd, item.Get()), BO_OK);
  InterfacePtr<IKflContainer> record;
  EXPECT_EQ(persist->CreateRecord(record.Put()), BO_OK);
  // Detach gives up the pointer's reference, so the record is handed over to DestroyRecord and
  // isn't released again at the end of the scope.
  EXPECT_EQ(persist->DestroyRecord(record.Detach()), BO_OK);
  EXPECT_EQ(persist->DestroyRecord(nullptr), BO_OK);
  EXPECT_EQ(Languages(cdText.Get()), std::vector<ULONG>{9});

  // The template's attribute methods answer on both pointers: the engine project's values.
  project->SetLong(ATTR_PROJECT_TYPE, 3);
  EXPECT_EQ(cdText->GetLong(ATTR_PROJECT_TYPE), 3u);
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
}

}  // namespace

// The contract of the engine's objects: every object keeps every attribute it is handed,
// progress objects run and end, sinks are listed by kind in registration order, the audio
// projects keep tracks and inner projects, and writing is refused clearly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "EngineTestHelpers.h"
#include "engine/EngineInterfaces.h"
#include "runtime/AttributeIds.h"
#include "runtime/ConnectionPoints.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/QueryCallback.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "support/ScratchFolder.h"

using namespace enginetest;

namespace {

using Factory = std::function<InterfacePtr<IAttributeContainer>()>;

InterfacePtr<IAttributeContainer> Attributes(REFCLSID clsid) { return Make<IAttributeContainer>(clsid); }

// The list holds factories, not objects, so each object is made only when its turn comes. Several
// lambdas return an object whose Tree, track list or project is a local that goes away on return,
// so the object has to work on the reference held alone.
std::vector<std::pair<const char*, Factory>> Objects() {
  return {
      {"progress", [] { return Attributes(CLSID_Progress); }},
      {"data project", [] { return Attributes(CLSID_EngineDataProject); }},
      {"file system",
       [] {
         Tree tree;
         InterfacePtr<IAttributeContainer> held;
         held.QueryFrom(tree.fileSystem.Get());
         return held;
       }},
      {"root folder",
       [] {
         Tree tree;
         InterfacePtr<IAttributeContainer> held;
         held.QueryFrom(tree.root.Get());
         return held;
       }},
      {"folder",
       [] {
         Tree tree;
         InterfacePtr<IFolderNode> folder;
         tree.root->AddSingleFolder(u"f", u"", folder.Put());
         InterfacePtr<IAttributeContainer> held;
         held.QueryFrom(folder.Get());
         return held;
       }},
      {"file",
       [] {
         Tree tree;
         InterfacePtr<ILayoutNode> file;
         AddOffline(tree.root.Get(), u"x.bin", 3, file.Put());
         InterfacePtr<IAttributeContainer> held;
         held.QueryFrom(file.Get());
         return held;
       }},
      {"audio project 2", [] { return Attributes(CLSID_EngineAudioProject2); }},
      {"audio project 4", [] { return Attributes(CLSID_EngineAudioProject4); }},
      {"engine track",
       [] {
         auto tracks = Make<IEngineTrackList>(CLSID_EngineAudioProject2);
         InterfacePtr<IAttributeContainer> held;
         // 0xFFFFFFFF as the position appends the track.
         tracks->InsertTrack(0xFFFFFFFF, held.Put());
         return held;
       }},
      {"device collection",
       [] {
         auto project = Attributes(CLSID_EngineDataProject);
         InterfacePtr<IDeviceCollection> devices;
         // The device collection is not created by class id here but asked from a project, as
         // entry 0 of its interface list.
         project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
         InterfacePtr<IAttributeContainer> held;
         held.QueryFrom(devices.Get());
         return held;
       }},
      {"legacy settings helper", [] { return Attributes(CLSID_LegacySettingsHelper); }},
      {"engine root", [] { return Attributes(CLSID_EngineRoot); }},
  };
}

}  // namespace

// First in this program to make the process's engine root, so the root reads the settings now.
TEST(EngineRootSettings, DefaultsWithoutSettings) {
  // Removes what an earlier run may have stored. It has to come before the root is made, because
  // the root reads its settings at that point.
  plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kSettingsKey);
  auto root = Make<IEngineRoot>(CLSID_EngineRoot);
  ASSERT_TRUE(root);
  EXPECT_NE(root->GetLong(ATTR_DEFAULT_LANGUAGE_ID), 0u);
  // No log file configured: the attribute is unset, so the logger falls back to its default.
  EXPECT_EQ(ReadString(root.Get(), ATTR_LOG_FILENAME), std::nullopt);
}

// Runs the same set of writes and reads on all objects of the list. Callers may park private
// values on any engine object, so an id the engine does not know must be stored and returned, not
// refused.
TEST(EngineObjects, EveryObjectKeepsEveryAttributeItIsHanded) {
  // The zero in the middle shows that the data is kept by its size and does not end at the first
  // zero byte.
  const BYTE bytes[] = {1, 2, 3, 0, 5};
  int marker = 0;
  for (auto& [name, make] : Objects()) {
    SCOPED_TRACE(name);
    InterfacePtr<IAttributeContainer> object = make();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->SetLong(0x12300001, 0xDEADBEEF), BO_OK);
    EXPECT_EQ(object->SetBool(0x10300002, true), BO_OK);
    EXPECT_EQ(object->SetString(0x14300003, u"private text"), BO_OK);
    EXPECT_EQ(object->SetData(0x11300004, bytes, sizeof(bytes)), BO_OK);
    // The value does not fit in 32 bits, so a store that narrowed it would fail the read below.
    EXPECT_EQ(object->SetLongLong(0x15300005, 0x123456789ABCull), BO_OK);
    EXPECT_EQ(object->SetPtr(0x17300006, &marker), BO_OK);
    EXPECT_EQ(object->SetLong(0x2000123, 77), BO_OK);  // a shared id the engine itself ignores

    EXPECT_EQ(object->GetLong(0x12300001), 0xDEADBEEFu);
    EXPECT_TRUE(object->GetBool(0x10300002));
    EXPECT_EQ(Text(object.Get(), 0x14300003), u"private text");
    BYTE* data = nullptr;
    ULONG size = 0;
    // The size is checked before the bytes, since the vector built next relies on it to stay
    // inside the returned buffer.
    ASSERT_EQ(object->GetData(0x11300004, &data, &size), BO_OK);
    ASSERT_EQ(size, sizeof(bytes));
    EXPECT_EQ(std::vector<BYTE>(data, data + size), std::vector<BYTE>(bytes, bytes + sizeof(bytes)));
    object->Free(data);
    EXPECT_EQ(object->GetLongLong(0x15300005), 0x123456789ABCull);
    void* pointer = nullptr;
    EXPECT_EQ(object->GetPtr(0x17300006, &pointer), BO_OK);
    EXPECT_EQ(pointer, &marker);
    EXPECT_EQ(object->GetLong(0x2000123), 77u);

    // Enumeration lists what was set; a copy into a project carries it.
    auto copy = Make<IProjectEngine>(CLSID_EngineDataProject);
    ASSERT_TRUE(copy);
    // CopyAllAttributes finds the values by enumeration, so this also shows that an id unknown to
    // the engine is listed, not only found when asked for by number.
    copy->CopyAllAttributes(object.Get());
    EXPECT_EQ(copy->GetLong(0x12300001), 0xDEADBEEFu);
    EXPECT_EQ(Text(copy.Get(), 0x14300003), u"private text");
  }
}

// Takes one progress object through its whole life: idle, active, ended, with errors, with partial
// entries, cancelled and reset. The steps build on each other, so the counts checked late depend
// on the entries added before.
TEST(EngineProgress, RunsThenEndsWithItsResult) {
  auto progress = Make<IProgress>(CLSID_Progress);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  progress->SetActive(1);
  // While the operation is active, a zero wait returns BO_S_RUNNING; once SetActive(0) is called,
  // the status is the result.
  EXPECT_EQ(progress->GetStatus(0), BO_S_RUNNING);
  BOOL active = 0;
  progress->IsActive(&active);
  EXPECT_TRUE(active);
  progress->SetActive(0);
  EXPECT_EQ(progress->GetStatus(100), BO_OK);

  // Errors: the entry carries its number, the count is live, the status is the last error.
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(progress->AddError(BO_E_WRONGDISC, entry.Put()), BO_OK);
  EXPECT_EQ(entry->GetLong(ATTR_ERROR_NUMBER), 0x33000002u);
  // The entry is optional: with a null pointer the error is still added and counted.
  progress->AddError(BO_E_CANCELLED, nullptr);
  EXPECT_EQ(progress->GetLong(ATTR_ERROR_COUNT), 2u);
  // Two errors are listed, and the status is the later one, BO_E_CANCELLED, not the first.
  EXPECT_EQ(progress->GetStatus(0), BO_E_CANCELLED);
  InterfacePtr<IAttributeContainer> first;
  ASSERT_EQ(progress->GetErrorEntry(0, first.Put()), BO_OK);
  // The list hands back the same entry object, so what a caller sets on the entry after AddError
  // is seen by later readers.
  EXPECT_EQ(first.Get(), entry.Get());
  EXPECT_EQ(progress->GetErrorEntry(2, first.Put()), BO_E_OUTOFRANGE);

  // Partial entries go in at the asked position (clamped) and the position comes back.
  ULONG position = 0;
  InterfacePtr<IAttributeContainer> p0, p1, got;
  ASSERT_EQ(progress->AddPartialProgress(&position, p0.Put()), BO_OK);
  // With one entry in the list, 99 is cut down to 1, the end, and the variable is updated to say
  // so.
  position = 99;
  ASSERT_EQ(progress->AddPartialProgress(&position, p1.Put()), BO_OK);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 2u);
  ASSERT_EQ(progress->GetPartialProgress(1, got.Put()), BO_OK);
  EXPECT_EQ(got.Get(), p1.Get());
  EXPECT_EQ(progress->RemovePartialProgress(0), BO_OK);
  EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 1u);
  // "count" removals empty the list whatever index they name.
  position = 0;
  progress->AddPartialProgress(&position, nullptr);
  // The list holds two entries here. Removing index 0 leaves one; removing index 1 then names a
  // place past the end and still succeeds. Only on an empty list is the answer BO_E_OUTOFRANGE.
  ULONG n = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  for (ULONG i = 0; i < n; ++i) EXPECT_EQ(progress->RemovePartialProgress(i), BO_OK);
  EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 0u);
  EXPECT_EQ(progress->RemovePartialProgress(0), BO_E_OUTOFRANGE);

  // A cancel request is the BOOL 0x7C; Reset clears everything.
  progress->Abort();
  EXPECT_TRUE(progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED));
  // Reset clears the cancel request along with both lists; a progress object used again would
  // otherwise start out cancelled.
  progress->Reset();
  EXPECT_FALSE(progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED));
  EXPECT_EQ(progress->GetLong(ATTR_ERROR_COUNT), 0u);
  EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 0u);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);

  // "Overall Progress Operation Status" is the result when it is set.
  progress->SetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS, 0x21000003);
  // The object was just reset and never made active, so the result can only come from the
  // attribute.
  EXPECT_EQ(progress->GetStatus(0), ENGINE_E_DEVICE_NOT_READY);
}

// The fault holds the status at running for a set number of queries. With 2, the first two
// GetStatus calls after the end still say running and the third gives the result.
TEST(EngineProgress, FaultKeepsTheStatusRunning) {
  // Faults are set outside the progress object, so they are cleared before and after the test to
  // keep other tests from meeting them.
  ClearFaults();
  ASSERT_TRUE(SetFault(orvath::kStatusHeldRunning, 2));
  auto progress = Make<IProgress>(CLSID_Progress);
  ASSERT_TRUE(progress);
  progress->SetActive(1);
  progress->SetActive(0);
  EXPECT_EQ(progress->GetStatus(0), BO_S_RUNNING);
  EXPECT_EQ(progress->GetStatus(0), BO_S_RUNNING);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  // The fault was used up.
  progress->SetActive(1);
  progress->SetActive(0);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  ClearFaults();
}

// The object that met the fault keeps it, so clearing affects only operations that come later.
TEST(EngineFaults, AFaultForEverOutlivesItsClearing) {
  ClearFaults();
  ASSERT_TRUE(SetFault(orvath::kStatusHeldRunning, orvath::kForever));
  auto held = Make<IProgress>(CLSID_Progress);
  ASSERT_TRUE(held);
  held->SetActive(1);
  held->SetActive(0);
  ClearFaults();
  // Five queries stand in for "for ever"; a fault that counted down or was lifted by the clearing
  // would show BO_OK here.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(held->GetStatus(0), BO_S_RUNNING);
  // Cleared: the next operation ends as it should.
  auto next = Make<IProgress>(CLSID_Progress);
  next->SetActive(1);
  next->SetActive(0);
  EXPECT_EQ(next->GetStatus(0), BO_OK);
}

namespace {
// One object answers two kinds of callback, so it can be registered under either or both. It does
// not answer IPrepareCallback, which a test below uses to provoke a refusal. The result given at
// construction tells two sinks apart when they are called.
class CSink : public CObject<CSink, INotifyCallback, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CSink";
  explicit CSink(HRESULT answer = BO_E_NOTHANDLED) : m_answer(answer) {}
  HRESULT Notify(ULONG type, IAttributeContainer*) override {
    m_lastType = type;
    return BO_OK;
  }
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer*) override { return m_answer; }
  HRESULT m_answer;
  ULONG m_lastType = 0;
};
}  // namespace

// The second sink is registered under both kinds and the first only under one, so the counts of 2
// and 1 show that the kinds are listed separately.
TEST(EngineSinks, TracksTakeSinksOfEachKind) {
  auto tracks = Make<IEngineTrackList>(CLSID_EngineAudioProject2);
  InterfacePtr<IAttributeContainer> object;
  ASSERT_EQ(tracks->InsertTrack(0xFFFFFFFF, object.Put()), BO_OK);
  InterfacePtr<ICallbackRegistration> sinks;
  ASSERT_EQ(sinks.QueryFrom(object.Get()), BO_OK);
  auto* declines = new CSink(BO_E_NOTHANDLED);
  auto* answers = new CSink(BO_E_WRONGDISC);
  InterfacePtr<INotifyCallback> a(static_cast<INotifyCallback*>(declines)), b(static_cast<INotifyCallback*>(answers));
  ASSERT_EQ(sinks->RegisterCallback(IQueryCallback::kIid, a.Get()), BO_OK);
  ASSERT_EQ(sinks->RegisterCallback(IQueryCallback::kIid, b.Get()), BO_OK);
  ASSERT_EQ(sinks->RegisterCallback(INotifyCallback::kIid, b.Get()), BO_OK);
  EXPECT_EQ(object->GetInterfaceCount(IQueryCallback::kIid), 2u);
  EXPECT_EQ(object->GetInterfaceCount(INotifyCallback::kIid), 1u);
  InterfacePtr<IQueryCallback> second;
  ASSERT_EQ(object->GetInterface(IQueryCallback::kIid, 1, second.PutVoid()), BO_OK);
  // BO_E_WRONGDISC is the answer of the sink registered second, so index 1 follows the order of
  // registration.
  EXPECT_EQ(second->QueryCallback(nullptr, nullptr), BO_E_WRONGDISC);
}

// Index 0 is the sink registered first. Removal closes the gap, so a caller that walks the list by
// index must not keep an index across a removal.
TEST(EngineSinks, ListedByKindInRegistrationOrder) {
  auto project = Make<IProjectEngine>(CLSID_EngineDataProject);
  InterfacePtr<ICallbackRegistration> sinks;
  ASSERT_EQ(sinks.QueryFrom(project.Get()), BO_OK);
  InterfacePtr<CSink> madeA, madeB;
  ASSERT_EQ(MakeObject<CSink>(madeA.Put()), BO_OK);
  ASSERT_EQ(MakeObject<CSink>(madeB.Put()), BO_OK);
  InterfacePtr<INotifyCallback> a = madeA, b = madeB;
  ASSERT_EQ(sinks->RegisterCallback(INotifyCallback::kIid, a.Get()), BO_OK);
  ASSERT_EQ(sinks->RegisterCallback(INotifyCallback::kIid, b.Get()), BO_OK);
  ASSERT_EQ(sinks->RegisterCallback(IQueryCallback::kIid, b.Get()), BO_OK);
  EXPECT_EQ(project->GetInterfaceCount(INotifyCallback::kIid), 2u);
  EXPECT_EQ(project->GetInterfaceCount(IQueryCallback::kIid), 1u);
  InterfacePtr<IBoUnknown> second;
  ASSERT_EQ(project->GetInterface(INotifyCallback::kIid, 1, second.PutVoid()), BO_OK);
  // Both sides are INotifyCallback pointers of one object and can be compared as addresses.
  // Pointers to different interfaces of the same object may differ, so the kind asked for matters.
  EXPECT_EQ(static_cast<void*>(second.Get()), static_cast<void*>(b.Get()));
  // A sink that does not answer the kind is refused; removing one moves the next up.
  EXPECT_NE(sinks->RegisterCallback(IPrepareCallback::kIid, a.Get()), BO_OK);
  ASSERT_EQ(sinks->UnregisterCallback(INotifyCallback::kIid, a.Get()), BO_OK);
  // A second removal is reported as an error, which shows that the first one took the entry out.
  EXPECT_EQ(sinks->UnregisterCallback(INotifyCallback::kIid, a.Get()), BO_E_CLIENTNOTREGISTERED);
  InterfacePtr<IBoUnknown> now;
  ASSERT_EQ(project->GetInterface(INotifyCallback::kIid, 0, now.PutVoid()), BO_OK);
  EXPECT_EQ(static_cast<void*>(now.Get()), static_cast<void*>(b.Get()));
}

// A project and its file system look like two objects but share their attributes, which is checked
// in both directions: the label is written on the project, the private number on the file system.
TEST(EngineProjects, DataProjectHandsOutItsFileSystemAndDevices) {
  auto project = Make<IProjectEngine>(CLSID_EngineDataProject);
  ASSERT_TRUE(project);
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(project->GetEngineObject(object.Put()), BO_OK);
  InterfacePtr<IFileSystemObject> fileSystem;
  ASSERT_EQ(fileSystem.QueryFrom(object), BO_OK);
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
  // A block holds 2048 bytes: 4096 bytes fill two blocks and the one byte left over needs a third.
  ASSERT_EQ(AddOffline(root.Get(), u"a.bin", 4097), BO_OK);
  ASSERT_EQ(AddOffline(root.Get(), u"b.bin", 1), BO_OK);
  EXPECT_EQ(project->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS), 1u + 3u + 1u);  // root block, 3 blocks, 1 block

  // Project and file system are one set of attributes, and the project answers as the file
  // system too, whichever of the two a layout hands out.
  ASSERT_EQ(project->SetString(ATTR_VOLUME_LABEL, u"BACKUP_01"), BO_OK);
  EXPECT_EQ(Text(fileSystem.Get(), ATTR_VOLUME_LABEL), u"BACKUP_01");
  fileSystem->SetLong(0x12100009, 5);
  EXPECT_EQ(project->GetLong(0x12100009), 5u);
  EXPECT_EQ(project->GetLong(ATTR_FILE_COUNT), 2u);
  InterfacePtr<IFileSystemObject> asFileSystem;
  ASSERT_EQ(asFileSystem.QueryFrom(project.Get()), BO_OK);
  // The pointer has to be the very same one, not just another object with equal attributes.
  EXPECT_EQ(asFileSystem.Get(), fileSystem.Get());

  InterfacePtr<IDeviceCollection> devices;
  ASSERT_EQ(project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
  InterfacePtr<IDeviceCollection> audioDevices;
  auto audio = Make<IAttributeContainer>(CLSID_EngineAudioProject2);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->GetInterface(IDeviceCollection::kIid, 0, audioDevices.PutVoid()), BO_OK);
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 0u);
  EXPECT_NE(Text(devices.Get(), ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH), u"<none>");

  // Boot information is an interface entry of the file system.
  InterfacePtr<IBootInfo> boot;
  EXPECT_EQ(fileSystem->GetInterface(IBootInfo::kIid, 0, boot.PutVoid()), BO_OK);
  EXPECT_TRUE(boot);

  // The variables start at 9, which differs from all three values set below, so an output that is
  // not written is noticed.
  ULONG charSet = 9, level = 9;
  BOOL deep = 9;
  fileSystem->SetSettings(2, 3, 0);
  ASSERT_EQ(fileSystem->GetSettings(&charSet, &level, &deep), BO_OK);
  EXPECT_EQ(charSet, 2u);
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(deep, 0);

  // Without a target device there is nothing to write to: a clear code, which the caller's
  // progress object (re-used on request) learns too; a write before a prepare is refused.
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  auto progress = Make<IProgress>(CLSID_Progress);
  IProgress* slot = progress.Get();
  // The slot is passed in and out and owns a reference of its own, separate from the one in
  // progress. The extra AddRef pays for the Release further down.
  slot->AddRef();
  EXPECT_EQ(project->PrepareForRecording(&slot), BO_E_NOTREADY);
  // With the re-use attribute set, the call must fill the caller's object instead of putting a new
  // one into the slot.
  EXPECT_EQ(slot, progress.Get());
  slot->Release();
  EXPECT_EQ(progress->GetStatus(0), BO_E_NOTREADY);
  EXPECT_EQ(project->WriteToTargets(nullptr), BO_E_NOTREADY);
  // Finishing when nothing was prepared is not an error, so a caller can finish unconditionally.
  EXPECT_EQ(project->RecordFinish(), BO_OK);
}

// Covers two kinds of file: one that exists only in the layout and passes, and one with a source
// on disk that disappears and fails. Both run in the same tree, so the second validation also goes
// over the offline file again.
TEST(EngineProjects, ValidationReportsMissingSources) {
  Tree tree;
  ASSERT_EQ(AddOffline(tree.root.Get(), u"offline.bin", 1), BO_OK);
  // The access test is off unless asked for, and without it the missing source below might go
  // unnoticed.
  tree.fileSystem->SetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT, true);
  InterfacePtr<IProgress> operation;
  ASSERT_EQ(tree.fileSystem->ValidateLayout(operation.Put()), BO_OK);
  EXPECT_EQ(operation->GetStatus(INFINITE), BO_OK);  // offline files have no source to test
  // The single offline file has one byte, which still takes up a whole block, and the processed
  // length has to reach the same figure.
  EXPECT_EQ(operation->GetLong(ATTR_LENGTH_IN_BLOCKS), 1u);
  EXPECT_EQ(operation->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), 1u);

  // A file read from disk whose source went away after it was added.
  tmtest::ScratchFolder scratch("engine-validate");
  std::string host = scratch / "gone.txt";
  ASSERT_TRUE(plat::WriteFileAtomic(host, "abc", 3));
  std::u16string source = plat::ToWindowsPath(host);
  InterfacePtr<ILayoutNode> file;
  // With the name left empty, the node takes it from the source path, which the check for
  // "gone.txt" below confirms.
  ASSERT_EQ(tree.root->AddSingleFile(source.c_str(), u"", u"", file.Put()), BO_OK);
  EXPECT_EQ(file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 3u);
  EXPECT_EQ(Text(file.Get(), ATTR_LONG_NAME), u"gone.txt");
  // The source is removed only after the size was read from it, so the node itself is complete and
  // only the validation can notice the loss.
  std::filesystem::remove(host);
  ASSERT_EQ(tree.fileSystem->ValidateLayout(operation.Put()), BO_OK);
  EXPECT_EQ(operation->GetStatus(INFINITE), ENGINE_E_SOURCE_MISSING);
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(operation->GetErrorEntry(0, entry.Put()), BO_OK);
  // The error entry names the file by its source path, so a user can be told which one is missing.
  EXPECT_EQ(Text(entry.Get(), ATTR_LONG_PATH_NAME), source);
}

TEST(EngineProjects, AudioProjectsKeepTracksAndInnerProjects) {
  InterfacePtr<IEngineAudioProject> kind2, kind3;
  ASSERT_EQ(OrvathCreate<IEngineAudioProject>(CLSID_EngineAudioProject2, kind2.Put()), BO_OK);
  // The object is asked for its own, more specific interface but held through the common one, so
  // both kinds can be checked alike.
  ASSERT_EQ(OrvathCreateObject(CLSID_EngineAudioProject3, IEngineAudioProject3::kIid, kind3.PutVoid()), BO_OK);
  EXPECT_EQ(kind2->GetLong(ATTR_PROJECT_TYPE), 2u);
  EXPECT_EQ(kind3->GetLong(ATTR_PROJECT_TYPE), 3u);
  InterfacePtr<IEngineAudioProject3> wrong;
  EXPECT_EQ(wrong.QueryFrom(kind2), E_NOINTERFACE);

  InterfacePtr<IBoUnknown> inner;
  // An audio project of kind 2 has no inner project and says so, while kind 3 brings one that
  // answers as a project engine.
  EXPECT_EQ(kind2->GetInnerProject(inner.Put()), BO_E_NOTFOUND);
  ASSERT_EQ(kind3->GetInnerProject(inner.Put()), BO_OK);
  InterfacePtr<IProjectEngine> innerProject;
  EXPECT_EQ(innerProject.QueryFrom(inner), BO_OK);

  InterfacePtr<IEngineTrackList> tracks;
  ASSERT_EQ(tracks.QueryFrom(kind2), BO_OK);
  InterfacePtr<IAttributeContainer> t0, t1, t2, got;
  ASSERT_EQ(tracks->InsertTrack(0xFFFFFFFF, t0.Put()), BO_OK);
  ASSERT_EQ(tracks->InsertTrack(0xFFFFFFFF, t2.Put()), BO_OK);
  // The two appends gave t0, t2; inserting at 1 moves t2 up and gives t0, t1, t2.
  ASSERT_EQ(tracks->InsertTrack(1, t1.Put()), BO_OK);
  // Position 9 is past the end of three tracks and is not the append value, so it is refused
  // rather than clamped, unlike a partial progress entry.
  EXPECT_EQ(tracks->InsertTrack(9, nullptr), BO_E_OUTOFRANGE);
  EXPECT_EQ(kind2->GetLong(ATTR_AUDIO_TRACK_COUNT), 3u);
  ASSERT_EQ(tracks->GetTrack(1, got.Put()), BO_OK);
  EXPECT_EQ(got.Get(), t1.Get());
  ASSERT_EQ(tracks->RemoveTrack(0), BO_OK);
  ASSERT_EQ(tracks->GetTrack(0, got.Put()), BO_OK);
  // Removing track 0 moves the others down, so t1 is now first.
  EXPECT_EQ(got.Get(), t1.Get());
  EXPECT_EQ(tracks->RemoveTrack(5), BO_E_OUTOFRANGE);
  // Tracks take sinks of their own.
  InterfacePtr<ICallbackRegistration> registration;
  EXPECT_EQ(registration.QueryFrom(got), BO_OK);
  // A write before a prepare has nothing to write.
  EXPECT_EQ(kind3->WriteToTargets(nullptr), BO_E_NOTREADY);
}

// This test shares its suite name with the one on defaults, so by default both run before the
// suites defined between them. Engine roots made there can start from what is stored here.
TEST(EngineRootSettings, KeptInTheRegistry) {
  using namespace plat::reg;
  auto root = Make<IEngineRoot>(CLSID_EngineRoot);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->SetLong(ATTR_DEFAULT_LANGUAGE_ID, 0x0407), BO_OK);
  ASSERT_EQ(root->SetString(ATTR_LOG_FILENAME, u"Z:\\tmp\\engine.log"), BO_OK);
  // The setters write through to the registry at once; SaveSettings has not been called yet.
  EXPECT_EQ(GetDword(Hive::CurrentUser, orvath::kSettingsKey, orvath::kLanguageValue), 0x0407u);
  EXPECT_EQ(GetString(Hive::CurrentUser, orvath::kSettingsKey, orvath::kLogFilenameValue), "Z:\\tmp\\engine.log");
  // With the key gone, what is found after SaveSettings can only have come from the values the
  // root holds in memory.
  DeleteKey(Hive::CurrentUser, orvath::kSettingsKey);
  ASSERT_EQ(root->SaveSettings(), BO_OK);
  EXPECT_EQ(GetDword(Hive::CurrentUser, orvath::kSettingsKey, orvath::kLanguageValue), 0x0407u);
  // Another engine (the module's own root, made now) starts from them.
  InterfacePtr<IEngineRoot> second;
  ASSERT_EQ(BoCreate<IEngineRoot>(CLSID_EngineRoot, second.Put()), BO_OK);
  // This has to be a separate object, since the first root would return its own values without
  // reading the registry.
  EXPECT_NE(second.Get(), root.Get());
  EXPECT_EQ(second->GetLong(ATTR_DEFAULT_LANGUAGE_ID), 0x0407u);
  EXPECT_EQ(Text(second.Get(), ATTR_LOG_FILENAME), u"Z:\\tmp\\engine.log");
  // A non-letter is refused; the verification option takes both states, no other option.
  InterfacePtr<IDevice> device;
  EXPECT_EQ(root->GetDevice(u'!', device.Put()), BO_E_INVALIDARG);
  EXPECT_EQ(root->SetOption(kRootOptionVerification, 0, 0), BO_OK);
  EXPECT_EQ(root->SetOption(kRootOptionVerification, 0, 1), BO_OK);
  // The option after the known one is refused, so a caller can tell an unsupported option from one
  // that was applied.
  EXPECT_EQ(root->SetOption(kRootOptionVerification + 1, 0, 0), BO_E_NOTSUPPORTED);
}

TEST(EngineLegacySettings, KeepsTheText) {
  auto helper = Make<ILegacySettingsHelper>(CLSID_LegacySettingsHelper);
  ASSERT_TRUE(helper);
  // A null text is refused before anything is kept; the accepted text is then readable as the
  // object's name attribute, unparsed.
  EXPECT_EQ(helper->ApplySettings(nullptr, 2), BO_E_INVALIDARG);
  ASSERT_EQ(helper->ApplySettings(u"speed=8", 2), BO_OK);
  EXPECT_EQ(Text(helper.Get(), ATTR_NAME), u"speed=8");
}

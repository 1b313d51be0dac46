// The contract of the engine's objects: every object keeps every attribute it is handed,
// progress objects run and end, sinks are listed by kind in registration order, the audio
// projects keep tracks and inner projects, and writing is refused clearly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "DeviceCollection.h"
#include "EngineAudioProject.h"
#include "EngineDataProject.h"
#include "EngineRootObject.h"
#include "EngineTestHelpers.h"
#include "FaultInjection.h"
#include "LegacySettingsHelper.h"
#include "Progress.h"
#include "runtime/AttributeIds.h"
#include "runtime/ConnectionPoints.h"
#include "runtime/QueryCallback.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "runtime/ResultCodes.h"
#include "support/ScratchFolder.h"

using namespace enginetest;

namespace {

using Factory = std::function<InterfacePtr<IAttributeContainer>()>;

template <class T>
InterfacePtr<IAttributeContainer> Made(T* object) {
  InterfacePtr<IAttributeContainer> held;
  held.QueryFrom(static_cast<IBoUnknown*>(static_cast<IAttributeContainer*>(object)));
  object->Release();
  return held;
}

std::vector<std::pair<const char*, Factory>> Objects() {
  return {
      {"progress", [] { CProgress* p = nullptr; CreateProgress(&p); return Made(p); }},
      {"data project", [] { CEngineDataProject* p = nullptr; CEngineDataProject::Create(&p); return Made(p); }},
      {"file system", [] { CFileSystemObject* p = nullptr; CFileSystemObject::Create(&p); return Made(p); }},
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
      {"audio project 2",
       [] {
         InterfacePtr<IAttributeContainer> held;
         CEngineAudioProject2::Create(IAttributeContainer::kIid, held.PutVoid());
         return held;
       }},
      {"audio project 4",
       [] {
         InterfacePtr<IAttributeContainer> held;
         CEngineAudioProject4::Create(IAttributeContainer::kIid, held.PutVoid());
         return held;
       }},
      {"engine track",
       [] {
         InterfacePtr<IAttributeContainer> held;
         CreateAttributeObject<CEngineTrack>(held.Put());
         return held;
       }},
      {"device collection",
       [] {
         InterfacePtr<IAttributeContainer> held;
         CreateAttributeObject<CDeviceCollection>(held.Put());
         return held;
       }},
      {"legacy settings helper",
       [] {
         InterfacePtr<IAttributeContainer> held;
         CreateAttributeObject<CLegacySettingsHelper>(held.Put());
         return held;
       }},
      {"engine root", [] { CEngineRootObject* p = nullptr; CEngineRootObject::Create(&p); return Made(p); }},
  };
}

}  // namespace

TEST(EngineObjects, EveryObjectKeepsEveryAttributeItIsHanded) {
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
    EXPECT_EQ(object->SetLongLong(0x15300005, 0x123456789ABCull), BO_OK);
    EXPECT_EQ(object->SetPtr(0x17300006, &marker), BO_OK);
    EXPECT_EQ(object->SetLong(0x2000123, 77), BO_OK);  // a shared id the engine itself ignores

    EXPECT_EQ(object->GetLong(0x12300001), 0xDEADBEEFu);
    EXPECT_TRUE(object->GetBool(0x10300002));
    EXPECT_EQ(Text(object.Get(), 0x14300003), u"private text");
    BYTE* data = nullptr;
    ULONG size = 0;
    ASSERT_EQ(object->GetData(0x11300004, &data, &size), BO_OK);
    ASSERT_EQ(size, sizeof(bytes));
    EXPECT_EQ(std::vector<BYTE>(data, data + size), std::vector<BYTE>(bytes, bytes + sizeof(bytes)));
    object->Free(data);
    EXPECT_EQ(object->GetLongLong(0x15300005), 0x123456789ABCull);
    void* pointer = nullptr;
    EXPECT_EQ(object->GetPtr(0x17300006, &pointer), BO_OK);
    EXPECT_EQ(pointer, &marker);
    EXPECT_EQ(object->GetLong(0x2000123), 77u);

    // Enumeration lists what was set; a copy into a plain container carries it.
    InterfacePtr<IAttributeContainer> copy;
    ASSERT_EQ(CreateEngineContainer(copy.Put()), BO_OK);
    CopyEveryAttribute(copy.Get(), object.Get());
    EXPECT_EQ(copy->GetLong(0x12300001), 0xDEADBEEFu);
    EXPECT_EQ(Text(copy.Get(), 0x14300003), u"private text");
  }
}

TEST(EngineProgress, RunsThenEndsWithItsResult) {
  CProgress* made = nullptr;
  ASSERT_EQ(CreateProgress(&made), BO_OK);
  InterfacePtr<CProgress> progress;
  progress.Attach(made);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  progress->SetActive(1);
  EXPECT_EQ(progress->GetStatus(0), BO_S_RUNNING);
  BOOL active = 0;
  progress->IsActive(&active);
  EXPECT_TRUE(active);
  progress->SetActive(0);
  EXPECT_EQ(progress->GetStatus(100), BO_OK);

  // Errors: the entry carries its number, the count is live, the status is the last error.
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(progress->AddError(0x33000002, entry.Put()), BO_OK);
  EXPECT_EQ(entry->GetLong(ATTR_ERROR_NUMBER), 0x33000002u);
  progress->AddError(7, nullptr);
  EXPECT_EQ(progress->GetLong(ATTR_ERROR_COUNT), 2u);
  EXPECT_EQ(progress->GetStatus(0), 7u);
  InterfacePtr<IAttributeContainer> first;
  ASSERT_EQ(progress->GetErrorEntry(0, first.Put()), BO_OK);
  EXPECT_EQ(first.Get(), entry.Get());
  EXPECT_EQ(progress->GetErrorEntry(2, first.Put()), BO_E_OUTOFRANGE);

  // Partial entries go in at the asked position (clamped) and the position comes back.
  ULONG position = 0;
  InterfacePtr<IAttributeContainer> p0, p1, got;
  ASSERT_EQ(progress->AddPartialProgress(&position, p0.Put()), BO_OK);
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
  ULONG n = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  for (ULONG i = 0; i < n; ++i) EXPECT_EQ(progress->RemovePartialProgress(i), BO_OK);
  EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 0u);
  EXPECT_EQ(progress->RemovePartialProgress(0), BO_E_OUTOFRANGE);

  // A cancel request is the BOOL 0x7C; Reset clears everything.
  progress->Abort();
  EXPECT_TRUE(progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED));
  progress->Reset();
  EXPECT_FALSE(progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED));
  EXPECT_EQ(progress->GetLong(ATTR_ERROR_COUNT), 0u);
  EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 0u);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);

  // "Overall Progress Operation Status" is the result when it is set.
  progress->SetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS, 0x21000003);
  EXPECT_EQ(progress->GetStatus(0), 0x21000003u);
}

TEST(EngineProgress, FaultKeepsTheStatusRunning) {
  Faults().ClearAll();
  Faults().Set(FaultInjection::kStatusHeldRunning, 2);
  CProgress* made = nullptr;
  ASSERT_EQ(CreateProgress(&made), BO_OK);
  InterfacePtr<CProgress> progress;
  progress.Attach(made);
  progress->SetActive(1);
  progress->SetActive(0);
  EXPECT_EQ(progress->GetStatus(0), BO_S_RUNNING);
  EXPECT_EQ(progress->GetStatus(0), BO_S_RUNNING);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  // The fault was used up.
  progress->SetActive(1);
  progress->SetActive(0);
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  Faults().ClearAll();
}

TEST(EngineFaults, CountedFaultsRunOut) {
  Faults().ClearAll();
  Faults().Set(FaultInjection::kWriteAgainCount, 2);
  EXPECT_TRUE(Faults().TakeWriteAgain());
  EXPECT_TRUE(Faults().TakeWriteAgain());
  EXPECT_FALSE(Faults().TakeWriteAgain());
  Faults().Set(FaultInjection::kDeviceNotReadyCount, FaultInjection::kForever);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Faults().TakeDeviceNotReady());
  Faults().Set(FaultInjection::kWrongDiscSignature, 0x1234);
  Faults().Set(FaultInjection::kMediumFull, 1);
  EXPECT_EQ(Faults().WrongDiscSignature(), 0x1234u);
  EXPECT_TRUE(Faults().MediumFull());
  Faults().ClearAll();
  EXPECT_FALSE(Faults().TakeDeviceNotReady());
  EXPECT_FALSE(Faults().MediumFull());
}

namespace {
class CSink : public CObject<CSink, INotifyCallback, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CSink";
  explicit CSink(HRESULT answer = 18) : m_answer(answer) {}
  HRESULT Notify(ULONG type, IAttributeContainer*) override {
    m_lastType = type;
    return 0;
  }
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer*) override { return m_answer; }
  HRESULT m_answer;
  ULONG m_lastType = 0;
};
}  // namespace

TEST(EngineSinks, NotificationsAndQueriesReachEverySink) {
  InterfacePtr<IAttributeContainer> object;
  ASSERT_EQ(CreateAttributeObject<CEngineTrack>(object.Put()), BO_OK);
  EXPECT_EQ(QuerySinks(object.Get(), nullptr, nullptr), BO_E_NOTHANDLED);
  auto* declines = new CSink(18);
  auto* answers = new CSink(0x33000002);
  InterfacePtr<INotifyCallback> a(static_cast<INotifyCallback*>(declines)), b(static_cast<INotifyCallback*>(answers));
  ASSERT_EQ(RegisterSink(object.Get(), IQueryCallback::kIid, a.Get()), BO_OK);
  EXPECT_EQ(QuerySinks(object.Get(), nullptr, nullptr), BO_E_NOTHANDLED);
  ASSERT_EQ(RegisterSink(object.Get(), IQueryCallback::kIid, b.Get()), BO_OK);
  ASSERT_EQ(RegisterSink(object.Get(), INotifyCallback::kIid, b.Get()), BO_OK);
  EXPECT_EQ(QuerySinks(object.Get(), nullptr, nullptr), 0x33000002u);
  EXPECT_EQ(NotifySinks(object.Get(), 6010, nullptr), BO_OK);
  EXPECT_EQ(answers->m_lastType, 6010u);
  EXPECT_EQ(declines->m_lastType, 0u);
}

TEST(EngineSinks, ListedByKindInRegistrationOrder) {
  CEngineDataProject* made = nullptr;
  ASSERT_EQ(CEngineDataProject::Create(&made), BO_OK);
  InterfacePtr<CEngineDataProject> project;
  project.Attach(made);
  InterfacePtr<INotifyCallback> a, b;
  CreateObject<CSink>(a.Put());
  CreateObject<CSink>(b.Put());
  ASSERT_EQ(project->RegisterCallback(INotifyCallback::kIid, a.Get()), BO_OK);
  ASSERT_EQ(project->RegisterCallback(INotifyCallback::kIid, b.Get()), BO_OK);
  ASSERT_EQ(project->RegisterCallback(IQueryCallback::kIid, b.Get()), BO_OK);
  EXPECT_EQ(project->GetInterfaceCount(INotifyCallback::kIid), 2u);
  EXPECT_EQ(project->GetInterfaceCount(IQueryCallback::kIid), 1u);
  InterfacePtr<IBoUnknown> second;
  ASSERT_EQ(project->GetInterface(INotifyCallback::kIid, 1, second.PutVoid()), BO_OK);
  EXPECT_EQ(static_cast<void*>(second.Get()), static_cast<void*>(b.Get()));
  // A sink that does not answer the kind is refused; removing one moves the next up.
  EXPECT_NE(project->RegisterCallback(IPrepareCallback::kIid, a.Get()), BO_OK);
  ASSERT_EQ(project->UnregisterCallback(INotifyCallback::kIid, a.Get()), BO_OK);
  EXPECT_EQ(project->UnregisterCallback(INotifyCallback::kIid, a.Get()), BO_E_CLIENTNOTREGISTERED);
  InterfacePtr<IBoUnknown> now;
  ASSERT_EQ(project->GetInterface(INotifyCallback::kIid, 0, now.PutVoid()), BO_OK);
  EXPECT_EQ(static_cast<void*>(now.Get()), static_cast<void*>(b.Get()));
}

TEST(EngineProjects, DataProjectHandsOutItsFileSystemAndDevices) {
  CEngineDataProject* made = nullptr;
  ASSERT_EQ(CEngineDataProject::Create(&made), BO_OK);
  InterfacePtr<CEngineDataProject> project;
  project.Attach(made);
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(project->GetEngineObject(object.Put()), BO_OK);
  InterfacePtr<IFileSystemObject> fileSystem;
  ASSERT_EQ(fileSystem.QueryFrom(object), BO_OK);
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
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
  EXPECT_EQ(asFileSystem.Get(), fileSystem.Get());

  InterfacePtr<IDeviceCollection> devices;
  ASSERT_EQ(project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
  InterfacePtr<IDeviceCollection> audioDevices;
  InterfacePtr<IAttributeContainer> audio;
  ASSERT_EQ(CEngineAudioProject2::Create(IAttributeContainer::kIid, audio.PutVoid()), BO_OK);
  EXPECT_EQ(audio->GetInterface(IDeviceCollection::kIid, 0, audioDevices.PutVoid()), BO_OK);
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 0u);
  EXPECT_NE(Text(devices.Get(), ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH), u"<none>");

  // Boot information is an interface entry of the file system.
  InterfacePtr<IBootInfo> boot;
  EXPECT_EQ(fileSystem->GetInterface(IBootInfo::kIid, 0, boot.PutVoid()), BO_OK);
  EXPECT_TRUE(boot);

  ULONG charSet = 9, level = 9;
  BOOL deep = 9;
  fileSystem->SetSettings(2, 3, 0);
  ASSERT_EQ(fileSystem->GetSettings(&charSet, &level, &deep), BO_OK);
  EXPECT_EQ(charSet, 2u);
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(deep, 0);

  // Writing is refused with a clear code, and the caller's progress object learns it.
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  CProgress* progressMade = nullptr;
  CreateProgress(&progressMade);
  InterfacePtr<CProgress> progress;
  progress.Attach(progressMade);
  progress->SetActive(1);
  IProgress* slot = progress.Get();
  EXPECT_EQ(project->PrepareForRecording(&slot), ENGINE_E_WRITE_UNAVAILABLE);
  EXPECT_EQ(progress->GetStatus(0), ENGINE_E_WRITE_UNAVAILABLE);
  EXPECT_EQ(project->WriteToTargets(nullptr), ENGINE_E_WRITE_UNAVAILABLE);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
}

TEST(EngineProjects, ValidationReportsMissingSources) {
  Tree tree;
  ASSERT_EQ(AddOffline(tree.root.Get(), u"offline.bin", 1), BO_OK);
  tree.fileSystem->SetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT, true);
  InterfacePtr<IProgress> operation;
  ASSERT_EQ(tree.fileSystem->ValidateLayout(operation.Put()), BO_OK);
  EXPECT_EQ(operation->GetStatus(INFINITE), BO_OK);  // offline files have no source to test
  EXPECT_EQ(operation->GetLong(ATTR_LENGTH_IN_BLOCKS), 1u);
  EXPECT_EQ(operation->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), 1u);

  // A file read from disk whose source went away after it was added.
  tmtest::ScratchFolder scratch("engine-validate");
  std::string host = scratch / "gone.txt";
  ASSERT_TRUE(plat::WriteFileAtomic(host, "abc", 3));
  std::u16string source = plat::ToWindowsPath(host);
  InterfacePtr<ILayoutNode> file;
  ASSERT_EQ(tree.root->AddSingleFile(source.c_str(), u"", u"", file.Put()), BO_OK);
  EXPECT_EQ(file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 3u);
  EXPECT_EQ(Text(file.Get(), ATTR_LONG_NAME), u"gone.txt");
  std::filesystem::remove(host);
  ASSERT_EQ(tree.fileSystem->ValidateLayout(operation.Put()), BO_OK);
  EXPECT_EQ(operation->GetStatus(INFINITE), ENGINE_E_SOURCE_MISSING);
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(operation->GetErrorEntry(0, entry.Put()), BO_OK);
  EXPECT_EQ(Text(entry.Get(), ATTR_LONG_PATH_NAME), source);
}

TEST(EngineProjects, AudioProjectsKeepTracksAndInnerProjects) {
  InterfacePtr<IEngineAudioProject> kind2, kind3;
  ASSERT_EQ(CEngineAudioProject2::Create(IEngineAudioProject::kIid, kind2.PutVoid()), BO_OK);
  ASSERT_EQ(CEngineAudioProject3::Create(IEngineAudioProject3::kIid, kind3.PutVoid()), BO_OK);
  EXPECT_EQ(kind2->GetLong(ATTR_PROJECT_TYPE), 2u);
  EXPECT_EQ(kind3->GetLong(ATTR_PROJECT_TYPE), 3u);
  InterfacePtr<IEngineAudioProject3> wrong;
  EXPECT_EQ(wrong.QueryFrom(kind2), E_NOINTERFACE);

  InterfacePtr<IBoUnknown> inner;
  EXPECT_EQ(kind2->GetInnerProject(inner.Put()), BO_E_NOTFOUND);
  ASSERT_EQ(kind3->GetInnerProject(inner.Put()), BO_OK);
  InterfacePtr<IProjectEngine> innerProject;
  EXPECT_EQ(innerProject.QueryFrom(inner), BO_OK);

  InterfacePtr<IEngineTrackList> tracks;
  ASSERT_EQ(tracks.QueryFrom(kind2), BO_OK);
  InterfacePtr<IAttributeContainer> t0, t1, t2, got;
  ASSERT_EQ(tracks->InsertTrack(0xFFFFFFFF, t0.Put()), BO_OK);
  ASSERT_EQ(tracks->InsertTrack(0xFFFFFFFF, t2.Put()), BO_OK);
  ASSERT_EQ(tracks->InsertTrack(1, t1.Put()), BO_OK);
  EXPECT_EQ(tracks->InsertTrack(9, nullptr), BO_E_OUTOFRANGE);
  EXPECT_EQ(kind2->GetLong(ATTR_AUDIO_TRACK_COUNT), 3u);
  ASSERT_EQ(tracks->GetTrack(1, got.Put()), BO_OK);
  EXPECT_EQ(got.Get(), t1.Get());
  ASSERT_EQ(tracks->RemoveTrack(0), BO_OK);
  ASSERT_EQ(tracks->GetTrack(0, got.Put()), BO_OK);
  EXPECT_EQ(got.Get(), t1.Get());
  EXPECT_EQ(tracks->RemoveTrack(5), BO_E_OUTOFRANGE);
  // Tracks take sinks of their own.
  InterfacePtr<ICallbackRegistration> registration;
  EXPECT_EQ(registration.QueryFrom(got), BO_OK);
  EXPECT_EQ(kind3->WriteToTargets(nullptr), ENGINE_E_WRITE_UNAVAILABLE);
}

TEST(EngineRootSettings, KeptInTheRegistry) {
  plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, CEngineRootObject::kSettingsKey);
  CEngineRootObject* made = nullptr;
  ASSERT_EQ(CEngineRootObject::Create(&made), BO_OK);
  InterfacePtr<CEngineRootObject> root;
  root.Attach(made);
  EXPECT_NE(root->GetLong(ATTR_DEFAULT_LANGUAGE_ID), 0u);
  // No log file configured: the attribute is unset, so the logger falls back to its default.
  char16_t* none = nullptr;
  EXPECT_NE(root->GetString(ATTR_LOG_FILENAME, &none), BO_OK);
  root->Free(none);
  ASSERT_EQ(root->SetLong(ATTR_DEFAULT_LANGUAGE_ID, 0x0407), BO_OK);
  ASSERT_EQ(root->SetString(ATTR_LOG_FILENAME, u"Z:\\tmp\\engine.log"), BO_OK);
  CEngineRootObject* again = nullptr;
  ASSERT_EQ(CEngineRootObject::Create(&again), BO_OK);
  InterfacePtr<CEngineRootObject> second;
  second.Attach(again);
  EXPECT_EQ(second->GetLong(ATTR_DEFAULT_LANGUAGE_ID), 0x0407u);
  EXPECT_EQ(Text(second.Get(), ATTR_LOG_FILENAME), u"Z:\\tmp\\engine.log");
  // Without the media side no letter is a device; a non-letter is refused.
  InterfacePtr<IDevice> device;
  EXPECT_EQ(root->GetDevice(u'!', device.Put()), BO_E_INVALIDARG);
  EXPECT_EQ(root->SetOption(kRootOptionVerification, 0, 0), BO_OK);
  EXPECT_TRUE(root->VerificationRunning());
  EXPECT_EQ(root->SetOption(kRootOptionVerification, 0, 1), BO_OK);
  EXPECT_FALSE(root->VerificationRunning());
}

TEST(EngineLegacySettings, KeepsTheText) {
  InterfacePtr<ILegacySettingsHelper> helper;
  ASSERT_EQ(CreateAttributeObject<CLegacySettingsHelper>(helper.Put()), BO_OK);
  EXPECT_EQ(helper->ApplySettings(nullptr, 2), BO_E_INVALIDARG);
  ASSERT_EQ(helper->ApplySettings(u"speed=8", 2), BO_OK);
  EXPECT_EQ(Text(helper.Get(), ATTR_NAME), u"speed=8");
}

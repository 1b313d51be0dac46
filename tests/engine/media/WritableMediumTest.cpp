// A write aimed at a recorder whose medium it cannot write asks the project's query clients
// for a writable one: the question names the drive and the refusal, an answer of 0 has the
// recorder checked again, any other answer (a cancel) ends the prepare with it, and without a
// client that handles it the refusal stays. Data and audio projects over virtual recorders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/EngineDevices.h"
#include "engine/EngineInterfaces.h"
#include "engine/EngineProject.h"
#include "orvath/OrvathObjects.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "support/EngineAudioDisc.h"

namespace {

namespace fs = std::filesystem;
constexpr char16_t kLetter = u'V';

// What a client does with one question.
enum class Step { LoadBlank, AnswerOnly, CancelThenAnswer, Answer };

struct Question {
  ULONG type = 0;
  std::u16string drive;
  ULONG error = 0;
};

// Answers the questions by its script, one step each (the last step repeats), and records them.
class CScriptedClient : public CObject<CScriptedClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CScriptedClient";
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    questions.push_back({query->GetLong(AttrQueryType), ReadString(query, ATTR_DRIVE_LETTER).value_or(u""),
                         query->GetLong(ATTR_ERROR_NUMBER)});
    if (script.empty()) return BO_E_NOTHANDLED;
    auto [step, answer] = script[std::min(questions.size(), script.size()) - 1];
    if (step == Step::LoadBlank && !plat::LoadBlankMedium(kLetter)) return BO_E_NOTREADY;
    if (step == Step::CancelThenAnswer && progress)
      progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
    return step == Step::Answer ? answer : BO_OK;
  }
  std::vector<std::pair<Step, HRESULT>> script;
  std::vector<Question> questions;
  IProgress* progress = nullptr;  // not owned: the prepare's progress, for a cancel request
};

std::string Folder() {
  const char* home = std::getenv("TM_TEST_HOME");
  return std::string(home && *home ? home : "/tmp/tm-writable-medium") + "/writable-medium";
}

// An engine data project with one file, aimed at the test recorder.
struct DataProject {
  InterfacePtr<IProjectEngine> engine;
  explicit DataProject(const std::string& source) {
    if (OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, engine.Put()) != BO_OK) return;
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    InterfacePtr<IFolderNode> root;
    InterfacePtr<IEngineRoot> engineRoot;
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    engine->GetEngineObject(object.Put());
    fileSystem.QueryFrom(object);
    if (!fileSystem || fileSystem->GetRootFolder(root.Put()) != BO_OK ||
        root->AddSingleFile(plat::ToWindowsPath(source).c_str(), u"file.txt", nullptr, nullptr) != BO_OK ||
        OrvathCreate<IEngineRoot>(CLSID_EngineRoot, engineRoot.Put()) != BO_OK || engineRoot->Refresh() != BO_OK ||
        engineRoot->GetDevice(kLetter, device.Put()) != BO_OK ||
        engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK ||
        devices->Add(device.Get(), 0) != BO_OK) {
      engine = nullptr;
    }
  }
};

// Prepares project with the clients registered and a progress of the caller's (so a client
// can request a cancel on it); the prepare's result.
HRESULT PrepareWith(IAttributeContainer* project, ILayoutProject* recording, std::vector<CScriptedClient*> clients) {
  InterfacePtr<ICallbackRegistration> registration;
  registration.QueryFrom(project);
  InterfacePtr<IProgress> progress;
  if (!registration || OrvathCreate<IProgress>(CLSID_Progress, progress.Put()) != BO_OK) return BO_E_NOTCREATED;
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  for (CScriptedClient* client : clients) {
    client->progress = progress.Get();
    registration->RegisterCallback(IQueryCallback::kIid, client);
  }
  IProgress* slot = progress.Get();
  slot->AddRef();
  HRESULT hr = recording->PrepareForRecording(&slot);
  slot->Release();
  for (CScriptedClient* client : clients) registration->UnregisterCallback(IQueryCallback::kIid, client);
  return hr;
}

// The expected result "the refusal": the prepare's own code for the medium it cannot write.
constexpr HRESULT kRefusal = 0xFFFFFFFFu;

struct Case {
  const char* name;
  std::vector<std::vector<std::pair<Step, HRESULT>>> clients;  // each client's script
  HRESULT expected;
  size_t questions;  // asked of the first client
  bool replaced;     // a blank medium ends up in the recorder
};

const Case kCases[] = {
    {"no client keeps the refusal", {}, kRefusal, 0, false},
    {"a client that does not handle it keeps the refusal", {{{Step::Answer, BO_E_NOTHANDLED}}}, kRefusal, 1, false},
    {"a cancel ends the prepare with 7", {{{Step::Answer, BO_E_CANCELLED}}}, BO_E_CANCELLED, 1, false},
    {"another answer is passed on", {{{Step::Answer, BO_E_NOTREADY}}}, BO_E_NOTREADY, 1, false},
    {"a blank medium put in is taken", {{{Step::LoadBlank, BO_OK}}}, BO_OK, 1, true},
    {"0 without a new medium asks again until one is in",
     {{{Step::AnswerOnly, BO_OK}, {Step::AnswerOnly, BO_OK}, {Step::LoadBlank, BO_OK}}}, BO_OK, 3, true},
    {"a cancel requested before the answer 0 ends it with 7", {{{Step::CancelThenAnswer, BO_OK}}}, BO_E_CANCELLED, 1,
     false},
    {"a second client puts the medium in", {{{Step::Answer, BO_E_NOTHANDLED}}, {{Step::LoadBlank, BO_OK}}}, BO_OK, 1,
     true},
};

class WritableMediumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    std::ofstream(Folder() + "/file.txt") << "the source's bytes";
  }

  // The case's clients made from their scripts.
  static std::vector<InterfacePtr<CScriptedClient>> Clients(const Case& c) {
    std::vector<InterfacePtr<CScriptedClient>> made;
    for (const auto& script : c.clients) {
      InterfacePtr<CScriptedClient> client;
      EXPECT_EQ(MakeObject(client.Put()), BO_OK);
      client->script = script;
      made.push_back(client);
    }
    return made;
  }
  static std::vector<CScriptedClient*> Raw(const std::vector<InterfacePtr<CScriptedClient>>& clients) {
    std::vector<CScriptedClient*> raw;
    for (const auto& c : clients) raw.push_back(c.Get());
    return raw;
  }
};

// A closed disc, and an image loaded from a file (which the recorder only ever reads).
TEST_F(WritableMediumTest, DataPrepareAsksForAWritableMedium) {
  for (bool loadedImage : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (loadedImage ? ", loaded image" : ", closed disc"));
      ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", Folder() + "/V"));
      ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
      {
        DataProject closing(Folder() + "/file.txt");
        ASSERT_TRUE(closing.engine);
        closing.engine->SetBool(ATTR_SHOULD_CLOSE_DISC, !loadedImage);
        ASSERT_EQ(PrepareWith(closing.engine.Get(), closing.engine.Get(), {}), BO_OK);
        InterfacePtr<IProgress> writing;
        ASSERT_EQ(closing.engine->WriteToTargets(writing.Put()), BO_OK);
        ASSERT_EQ(closing.engine->RecordFinish(), BO_OK);
        ASSERT_EQ(writing->GetStatus(0), BO_OK);
      }
      if (loadedImage) {
        // An appendable image copied out and loaded back is one the recorder did not write.
        fs::copy_file(plat::ReadMedium(kLetter)->dataImage, Folder() + "/image.iso",
                      fs::copy_options::overwrite_existing);
        ASSERT_TRUE(plat::LoadImageMedium(kLetter, Folder() + "/image.iso"));
      }
      const plat::MediumStatus before = plat::ReadMedium(kLetter)->status;
      auto clients = Clients(c);
      DataProject project(Folder() + "/file.txt");
      ASSERT_TRUE(project.engine);
      const HRESULT expected = c.expected == kRefusal ? ENGINE_E_MEDIUM_NOT_WRITABLE : c.expected;
      EXPECT_EQ(PrepareWith(project.engine.Get(), project.engine.Get(), Raw(clients)), expected);
      if (!clients.empty()) {
        ASSERT_EQ(clients[0]->questions.size(), c.questions);
        for (const Question& q : clients[0]->questions) {
          EXPECT_EQ(q.type, kQueryTypeWritableMedium);
          EXPECT_EQ(q.drive, u"V");
          EXPECT_EQ(q.error, ENGINE_E_MEDIUM_NOT_WRITABLE);
        }
      }
      if (c.replaced) {
        // The session goes onto the medium put in.
        InterfacePtr<IProgress> writing;
        ASSERT_EQ(project.engine->WriteToTargets(writing.Put()), BO_OK);
        ASSERT_EQ(project.engine->RecordFinish(), BO_OK);
        EXPECT_EQ(writing->GetStatus(0), BO_OK);
        EXPECT_EQ(plat::ReadMedium(kLetter)->status, plat::MediumStatus::Appendable);
      } else {
        project.engine->RecordFinish();
        EXPECT_EQ(plat::ReadMedium(kLetter)->status, before);
      }
      if (loadedImage) {
        EXPECT_TRUE(fs::exists(Folder() + "/image.iso"));
      }
    }
  }
}

TEST_F(WritableMediumTest, AudioPrepareAsksForABlankCd) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    enginefix::AudioDiscProject disc;
    ASSERT_TRUE(disc.Start(kLetter, Folder() + "/A"));
    ASSERT_TRUE(disc.AddTrack(75, 75, 1));
    ASSERT_EQ(disc.Burn(), BO_OK);
    ASSERT_NE(plat::ReadMedium(kLetter)->status, plat::MediumStatus::Blank);
    auto clients = Clients(c);
    const HRESULT expected = c.expected == kRefusal ? BO_E_WRONGDISC : c.expected;
    EXPECT_EQ(PrepareWith(disc.project.Get(), disc.project.Get(), Raw(clients)), expected);
    if (!clients.empty()) {
      ASSERT_EQ(clients[0]->questions.size(), c.questions);
      for (const Question& q : clients[0]->questions) {
        EXPECT_EQ(q.type, kQueryTypeWritableMedium);
        EXPECT_EQ(q.drive, u"V");
        EXPECT_EQ(q.error, BO_E_WRONGDISC);
      }
    }
    EXPECT_EQ(plat::ReadMedium(kLetter)->status == plat::MediumStatus::Blank, c.replaced);
    disc.project->RecordFinish();
  }
}

// An empty tray or a medium of another kind is no medium the client is asked to replace.
TEST_F(WritableMediumTest, EmptyTrayIsNotAskedAbout) {
  InterfacePtr<CScriptedClient> client;
  ASSERT_EQ(MakeObject(client.Put()), BO_OK);
  client->script = {{Step::LoadBlank, BO_OK}};
  ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", Folder() + "/E"));
  ASSERT_TRUE(plat::EjectMedium(kLetter));
  DataProject project(Folder() + "/file.txt");
  ASSERT_TRUE(project.engine);
  EXPECT_EQ(PrepareWith(project.engine.Get(), project.engine.Get(), {client.Get()}), ENGINE_E_SENSE_NO_MEDIUM);
  project.engine->RecordFinish();

  enginefix::AudioDiscProject audio;
  ASSERT_TRUE(audio.Start(kLetter, Folder() + "/E2"));
  ASSERT_TRUE(audio.AddTrack(75, 75, 1));
  ASSERT_TRUE(plat::EjectMedium(kLetter));
  EXPECT_EQ(PrepareWith(audio.project.Get(), audio.project.Get(), {client.Get()}), BO_E_WRONGDISC);
  audio.project->RecordFinish();
  EXPECT_TRUE(client->questions.empty());
}

}  // namespace

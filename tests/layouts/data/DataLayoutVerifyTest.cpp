// The data layout's verifier: a disc written from the layout's engine project read back
// through IDataLayoutVerify; the disc request reaches the layout's query clients; a layout
// that writes its discs itself is not verifiable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "datalayout/DataLayout.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "support/EngineBurn.h"
#include "support/ProgressErrors.h"
#include "support/ScratchFolder.h"
#include "verifydisc/VerifyFile.h"

namespace {

// Burns a small project to a recorder kept in a scratch folder and reads the disc back through the
// layout's verifier. The fixture builds the layout, gives it the recorder as its device, adds one
// file through the engine's file system and fetches the verifier. Each test then calls SetupVerify
// with the progress that collects errors before it calls Verify. The burn takes the engine project
// directly, so the layout's own prepare and write calls play no part.
constexpr char16_t kLetter = u'T';

// Notes the type of each query and declines it, which is what turns a request for a disc into a
// cancelled verify.
class DiscClient : public CObject<DiscClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"DiscClient";
  std::vector<ULONG> typesSeen;
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    typesSeen.push_back(query->GetLong(AttrQueryType));
    return query->SetBool(AttrCallbackAccepted, false);
  }
};

class DataLayoutVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the recorder is added, so that the drive letter starts with default settings.
    plat::WriteRecorderSettings(kLetter, plat::RecorderSettings{});
    ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", folder / "recorder"));
    ASSERT_EQ(CreateDataLayout(IDataLayout::kIid, reinterpret_cast<void**>(layout.Put())), BO_OK);
    // The tests need members of the implementation, such as EngineProject and SetFeatureBits. The
    // cast relies on CreateDataLayout having made a CDataLayout.
    object = static_cast<CDataLayout*>(layout.Get());
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the file is added to the project.
    std::ofstream(folder / "file.txt") << "the bytes of the file";
    InterfacePtr<IDevice> device;
    ASSERT_EQ(GetDeviceForDrive(kLetter, device.Put()), BO_OK);
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
    InterfacePtr<IBoUnknown> engineObject;
    ASSERT_EQ(layout->GetEngineObject(engineObject.Put()), BO_OK);
    InterfacePtr<IFileSystemObject> fileSystem;
    ASSERT_EQ(fileSystem.QueryFrom(engineObject), BO_OK);
    InterfacePtr<IFolderNode> root;
    ASSERT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
    ASSERT_EQ(root->AddSingleFile(plat::ToWindowsPath(folder / "file.txt").c_str(), u"file.txt", nullptr, nullptr),
              BO_OK);
    fileSystem->SetString(ATTR_VOLUME_LABEL, u"LAYOUT");
    BoCreate<IProgress>(CLSID_Progress, progress.Put());
    ASSERT_EQ(layout->GetInterface(IDataLayoutVerify::kIid, 0, verify.PutVoid()), BO_OK);
    // Checked apart from the result, since GetInterface can answer BO_OK with an empty pointer.
    ASSERT_TRUE(verify);
  }

  tmtest::ScratchFolder folder{"datalayout-verify"};
  InterfacePtr<IDataLayout> layout;
  CDataLayout* object = nullptr;  // not owned: layout holds it
  InterfacePtr<IProgress> progress;
  InterfacePtr<IDataLayoutVerify> verify;
};

TEST_F(DataLayoutVerifyTest, TheWrittenDiscMatchesAndAnAlteredSourceDoesNot) {
  ASSERT_EQ(verify->SetupVerify(nullptr, progress.Get()), BO_OK);
  ASSERT_EQ(tmtest::BurnEngineProject(object->EngineProject()), BO_OK);
  EXPECT_EQ(verify->Verify(nullptr), BO_OK);
  EXPECT_TRUE(tmtest::ProgressErrors(progress.Get()).empty());
  // The same length and time, one byte changed.
  struct stat before {};
  // The times have to be read before the rewrite below, which changes them.
  ASSERT_EQ(stat((folder / "file.txt").c_str(), &before), 0);
  std::ofstream(folder / "file.txt") << "the bytes of the fil_";
  timespec times[2] = {before.st_mtim, before.st_mtim};
  // Puts the old modification time back, also as the access time. Both texts are 21 bytes long, so
  // neither size nor modification time gives the change away and only comparing the contents can
  // find it.
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "file.txt").c_str(), times, 0), 0);
  EXPECT_EQ(verify->Verify(nullptr), BO_E_VERIFYCONTENT);
  // Exactly one error: the first verify added none to this same progress.
  EXPECT_EQ(tmtest::ProgressErrors(progress.Get()), std::vector<ULONG>{BO_E_VERIFYCONTENT});
}

TEST_F(DataLayoutVerifyTest, TheDiscRequestGoesToTheLayoutsClients) {
  ASSERT_EQ(verify->SetupVerify(nullptr, progress.Get()), BO_OK);
  ASSERT_EQ(tmtest::BurnEngineProject(object->EngineProject()), BO_OK);
  InterfacePtr<DiscClient> client;
  ASSERT_EQ(MakeObject(client.Put()), BO_OK);
  // Registered with the layout and not with the verifier, so a query seen here must have been
  // passed on through the layout.
  ASSERT_EQ(object->RegisterCallback(IQueryCallback::kIid, client.Get()), BO_OK);
  ASSERT_TRUE(plat::EjectMedium(kLetter));
  plat::FakeClock clock;  // the empty tray's readiness waits
  plat::ScopedClock useClock(clock);
  EXPECT_EQ(verify->Verify(nullptr), BO_E_CANCELLED);
  // One entry only: after the client declines, the disc is not asked for again.
  EXPECT_EQ(client->typesSeen, std::vector<ULONG>{kVerifyDiscQueryType});
  // The client is local to this test while the layout belongs to the fixture and outlives it.
  object->UnregisterCallback(IQueryCallback::kIid, client.Get());
}

TEST_F(DataLayoutVerifyTest, ALayoutThatWritesItselfIsNotVerifiable) {
  // Set after the fixture has fetched the verifier, so the refusal must come from the layout's
  // state at the time of use. Setup is still accepted, and only Verify answers
  // BO_E_NOTIMPLEMENTED, both as its result and on the progress.
  object->SetFeatureBits(kFeatureCompress);
  ASSERT_EQ(verify->SetupVerify(nullptr, progress.Get()), BO_OK);
  EXPECT_EQ(verify->Verify(nullptr), BO_E_NOTIMPLEMENTED);
  EXPECT_EQ(tmtest::ProgressErrors(progress.Get()), std::vector<ULONG>{BO_E_NOTIMPLEMENTED});
}

}  // namespace

// Caching end to end, through the data and audio layouts over the engine stand-in's module: a
// disc in recorder R: is the source of a project written to R: itself. Its files (or its CD
// tracks, as WAV files) are copied into the cache folder, the recorder then asks for a
// writable medium, the query client puts a blank one in, and the written disc holds the
// sources' bytes; the finish leaves the cache folder empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/AudioLayoutInterface.h"
#include "audiolayout/AudioLayout.h"
#include "datalayout/DataLayout.h"
#include "engine/EngineDevices.h"
#include "engine/EngineProject.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/ClassIds.h"
#include "runtime/EngineRoot.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "runtime/QueryTypes.h"
#include "runtime/ReadAttribute.h"
#include "support/CdImageBuilder.h"
#include "support/DriveFixtures.h"
#include "support/ModuleRegistration.h"
#include "support/RecordingSteps.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
constexpr char16_t kLetter = u'R';

// The regular files below folder, by their path relative to it, with their bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), folder).string()] = bytes.str();
  }
  return files;
}

// Answers the writable-medium request by loading a blank medium, after looking at what the
// cache folder holds then; every other question is answered as not handled.
class CBlankOnRequest : public CObject<CBlankOnRequest, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CBlankOnRequest";
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    types.push_back(query->GetLong(AttrQueryType));
    if (types.back() != kQueryTypeWritableMedium) return BO_E_NOTHANDLED;
    cachedWhenAsked = FilesBelow(cacheFolder);
    return plat::LoadBlankMedium(kLetter) ? BO_OK : BO_E_NOTREADY;
  }
  std::string cacheFolder;  // host path of the cache folder
  std::vector<ULONG> types;
  std::map<std::string, std::string> cachedWhenAsked;
};

// The project aimed at R:, with a query client made and registered and the cache folder below
// tempFolder.
HRESULT AimAtRecorder(IAttributeContainer* project, const std::string& tempFolder, InterfacePtr<CBlankOnRequest>* client,
                      InterfacePtr<ICallbackRegistration>* registration) {
  if (HRESULT made = MakeObject(client->Put()); made != BO_OK) return made;
  (*client)->cacheFolder = tempFolder + "/Bexil Cache Folder";
  if (HRESULT found = registration->QueryFrom(project); found != BO_OK) return found;
  InterfacePtr<IEngineRoot> root;
  InterfacePtr<IDevice> device;
  InterfacePtr<IDeviceCollection> devices;
  HRESULT hr = GetEngineRoot(root.Put());
  if (hr == BO_OK) hr = root->Refresh();
  if (hr == BO_OK) hr = root->GetDevice(kLetter, device.Put());
  if (hr == BO_OK) hr = project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
  if (hr == BO_OK) hr = (*registration)->RegisterCallback(IQueryCallback::kIid, client->Get());
  const std::u16string temp = plat::ToWindowsPath(tempFolder) + u"\\";
  if (hr == BO_OK) hr = project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, temp.c_str());
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  return hr;
}

TEST(CacheEndToEnd, DataDiscWrittenOverItsOwnRecorder) {
  tmtest::ScratchFolder scratch("cache-e2e-data");
  const std::string big(300000, 'b');
  tmtest::ScopedOpticalImage r(kLetter, scratch / "R",
                               {{"A.TXT", "alpha"}, {"DIR/B.BIN", big}, {"DIR/C.TXT", "sea"}}, "RDISC");
  ASSERT_TRUE(r.Loaded());
  fs::create_directories(scratch / "temp");
  InterfacePtr<IDataLayout> layout;
  ASSERT_EQ(CreateDataLayout(IDataLayout::kIid, layout.PutVoid()), BO_OK);
  InterfacePtr<CBlankOnRequest> client;
  InterfacePtr<ICallbackRegistration> registration;
  ASSERT_EQ(AimAtRecorder(layout.Get(), scratch / "temp", &client, &registration), BO_OK);

  // The project over R:\, as a person adds a disc's files.
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> tree;
  ASSERT_EQ(layout->GetEngineObject(object.Put()), BO_OK);
  ASSERT_EQ(fileSystem.QueryFrom(object), BO_OK);
  ASSERT_EQ(fileSystem->GetRootFolder(tree.Put()), BO_OK);
  ASSERT_TRUE(tmtest::AddVolumeTree(tree.Get(), u"R:\\"));
  fileSystem->SetString(ATTR_VOLUME_LABEL, u"COPY");

  ASSERT_EQ(tmtest::RunRecordingStep([&](IProgress** slot) { return layout->PrepareForRecording(slot); }), BO_OK);

  const ULONG discs = layout->GetInterfaceCount(ILayoutProject::kIid);
  if (discs == 0xFFFFFFFFu) {
    EXPECT_EQ(tmtest::RunRecordingStep([&](IProgress** slot) { return layout->WriteToTargets(slot); }), BO_OK);
  } else {
    ASSERT_EQ(discs, 1u);
    InterfacePtr<ILayoutProject> disc;
    ASSERT_EQ(layout->GetInterface(ILayoutProject::kIid, 0, disc.PutVoid()), BO_OK);
    ASSERT_EQ(tmtest::RunRecordingStep([&](IProgress** slot) { return disc->PrepareForRecording(slot); }), BO_OK);
    EXPECT_EQ(tmtest::RunRecordingStep([&](IProgress** slot) { return disc->WriteToTargets(slot); }), BO_OK);
    disc->RecordFinish();
  }
  EXPECT_EQ(layout->RecordFinish(), BO_OK);
  // Cached before the recorder asked for a writable medium: every file, by its source path
  // below a folder of its disc.
  const std::map<std::string, std::string> expected = {
      {"A.TXT", "alpha"}, {"DIR/B.BIN", big}, {"DIR/C.TXT", "sea"}};
  std::map<std::string, std::string> cached;
  for (const auto& [path, bytes] : client->cachedWhenAsked) cached[path.substr(path.find('/') + 1)] = bytes;
  EXPECT_TRUE(cached == expected) << cached.size() << " files cached";
  EXPECT_EQ(std::count(client->types.begin(), client->types.end(), kQueryTypeWritableMedium), 1);

  // The written disc holds the sources' bytes, read back through the volume layer.
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->label, u"COPY");
  for (const auto& [path, bytes] : expected) {
    std::u16string onDisc = u"R:\\" + plat::Utf8ToUtf16(path);
    std::replace(onDisc.begin(), onDisc.end(), u'/', u'\\');
    auto read = plat::ReadVolumeFile(onDisc, 0, bytes.size() + 1);
    ASSERT_TRUE(read) << path;
    EXPECT_EQ(std::string(read->begin(), read->end()), bytes) << path;
  }
  // The copies and their folders are gone; the cache folder itself stays.
  EXPECT_TRUE(FilesBelow(client->cacheFolder).empty());
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "temp"))
    EXPECT_TRUE(entry.path().string().find("DIR") == std::string::npos) << entry.path();
  registration->UnregisterCallback(IQueryCallback::kIid, client.Get());
}

// The codec module built beside the test (the cached WAV files are read through it).
bool RegisterCodecModule() {
  const char* bin = std::getenv("TM_BIN_DIR");
  return bin && tmtest::RegisterBuiltModule(std::string(bin) + "/AudioCodec/libTmCodec30.so");
}

TEST(CacheEndToEnd, AudioTracksWrittenOverTheirOwnRecorder) {
  ASSERT_TRUE(RegisterCodecModule());
  tmtest::ScratchFolder scratch("cache-e2e-audio");
  std::vector<cdfix::TrackSpec> tracks(3);
  tracks[0].blocks = 150;
  tracks[1].blocks = 75;
  tracks[2].blocks = 113;
  const cdfix::CdImage image = cdfix::WriteBinCue(scratch.Path(), "album", tracks, "Album", "Band");
  ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", scratch / "R"));
  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(kLetter, image.cue, &error)) << error;
  fs::create_directories(scratch / "temp");

  InterfacePtr<IAudioLayout> layout;
  ASSERT_EQ(CreateAudioLayout2(IAudioLayout::kIid, layout.PutVoid()), BO_OK);
  InterfacePtr<CBlankOnRequest> client;
  InterfacePtr<ICallbackRegistration> registration;
  ASSERT_EQ(AimAtRecorder(layout.Get(), scratch / "temp", &client, &registration), BO_OK);
  InterfacePtr<IAudioTrackList> list;
  ASSERT_EQ(list.QueryFrom(layout), BO_OK);
  for (ULONG n = 1; n <= 3; ++n) {
    InterfacePtr<IAudioTrack> track;
    ASSERT_EQ(layout->CreateCdTrack(track.Put(), kLetter, n), BO_OK);
    ASSERT_EQ(list->Insert(0xFFFFFFFFu, track.Get()), BO_OK);
  }

  ASSERT_EQ(tmtest::RunRecordingStep([&](IProgress** slot) { return layout->PrepareForRecording(slot); }), BO_OK);
  // Three WAV files, one per track, each the track's samples after its 44-byte header.
  ASSERT_EQ(client->cachedWhenAsked.size(), 3u);
  std::set<std::string> names;
  size_t t = 0;
  for (const auto& [path, bytes] : client->cachedWhenAsked) {
    names.insert(path);
    ++t;
    EXPECT_NE(path.find("_Track0" + std::to_string(t) + ".wav"), std::string::npos) << path;
    ASSERT_EQ(bytes.size(), 44 + tracks[t - 1].blocks * 2352u) << path;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_TRUE(bytes.substr(44) == cdfix::AudioTrackBytes(static_cast<uint32_t>(t), tracks[t - 1].blocks)) << path;
  }
  EXPECT_EQ(tmtest::RunRecordingStep([&](IProgress** slot) { return layout->WriteToTargets(slot); }), BO_OK);
  EXPECT_EQ(layout->RecordFinish(), BO_OK);

  // The written CD's tracks are the source tracks, bit for bit.
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->tracks.size(), 3u);
  std::ifstream in(fs::path(medium->audioImage).replace_filename("disc.bin"), std::ios::binary);
  std::stringstream disc;
  disc << in.rdbuf();
  const std::string written = disc.str();
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = static_cast<size_t>(medium->tracks[i].address) * 2352;
    ASSERT_GE(written.size(), at + tracks[i].blocks * 2352u);
    EXPECT_TRUE(written.substr(at, tracks[i].blocks * 2352u) ==
                cdfix::AudioTrackBytes(static_cast<uint32_t>(i + 1), tracks[i].blocks))
        << "track " << i + 1;
  }
  EXPECT_TRUE(FilesBelow(client->cacheFolder).empty());
  registration->UnregisterCallback(IQueryCallback::kIid, client.Get());
}

}  // namespace

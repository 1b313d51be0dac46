// Discs of the feature run read back: a tree of real files spread over several discs by the
// feature container (split files, enciphered files with their cipher streams), each per-disc
// project written onto a virtual recorder in turn and verified against the sources before the
// next disc goes in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "backup/FeatureContainer.h"
#include "engine/EngineInterfaces.h"
#include "orvath/OrvathObjects.h"
#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "support/EngineBurn.h"
#include "support/LayoutTreeBuilder.h"
#include "support/ScratchFolder.h"
#include "verifydisc/VerifyFile.h"

namespace {

namespace fs = std::filesystem;
// Runs the feature container over four real files, then burns and verifies each disc project it
// produced, once in clear and once enciphered. DiscOwner supplies the container with the source
// layout, the capacity and empty projects, and collects the finished ones in discs. The test takes
// these in list order on one virtual recorder: load a blank, set up the verifier, burn, verify,
// eject. The sources must stay unchanged until the last disc is done, because the verifier reads
// them again. Block counts are summed over the discs and compared with the total of the sources.
constexpr char16_t kLetter = u'S';
constexpr ULONG kCapacity = 2560 + 550 + 1500;  // blocks of each disc the run fills

// The owner the feature run needs: the layout's tree, its capacity and disc count, the clones
// it makes the per-disc projects of, and the layout files it saves.
class DiscOwner : public IFeatureOwner {
 public:
  class Writer : public IFeatureLayoutWriter {
   public:
    // Reports success without writing, so Apply() leaves the disc projects unburned and the test
    // burns them itself, one by one.
    HRESULT Execute(CLayoutProgress&, bool) override { return BO_OK; }
    bool IsWriting() const override { return false; }
    ULONG DiscCount() const override { return 1; }
  };

  tmtest::LayoutTree layout;
  CLayoutProgress progress;
  std::vector<InterfacePtr<IProjectEngine>> discs;

  IProjectEngine* FeatureProject() override { return layout.project.Get(); }
  // The temporary copy is detached, so the caller gets a reference of its own while
  // layout.fileSystem keeps the owner's.
  HRESULT GetFeatureFileSystem(IFileSystemObject** out) override {
    *out = InterfacePtr<IFileSystemObject>(layout.fileSystem).Detach();
    return BO_OK;
  }
  ULONG FeatureCapacity() override { return kCapacity; }
  HRESULT FeatureDiscCount(ULONG, ULONG* count) override {
    *count = 4;
    return BO_OK;
  }
  ULONG FeatureDiscReserve() override { return 2560; }
  CLayoutProgress& FeatureProgress() override { return progress; }
  bool IsCacheActive() override { return false; }
  // Hands out a newly created data project that holds nothing of the layout; the container has to
  // fill it.
  HRESULT CloneFeatureProject(IProjectEngine** out) override {
    return OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, out);
  }
  // The order of these calls is the disc order: the test burns and verifies discs from index 0 up.
  void AppendDiscProject(IProjectEngine* project) override { discs.emplace_back(project); }
  std::vector<InterfacePtr<IProjectEngine>> DiscProjects() override { return discs; }
  HRESULT RemoveRestoreToolEntries() override { return BO_OK; }
  // Six fixed bytes stand for the layout file, since the test checks its presence on no disc and
  // parses none. WriteWholeFileW returns 0 on success, hence the comparison.
  bool SaveLayoutFile(IFileSystemObject*, ULONG, const std::u16string& path) override {
    return plat::WriteWholeFileW(path, "layout", 6) == 0;
  }
  HRESULT SetLayoutString(ULONG, const char16_t*) override { return BO_OK; }
  HRESULT CreateLayoutWriter(IProjectEngine*, ULONG, std::unique_ptr<IFeatureLayoutWriter>* out) override {
    *out = std::make_unique<Writer>();
    return BO_OK;
  }
  HRESULT WaitWhileDeviceBusy(IProgress*) override { return BO_OK; }
};

// The same seed gives the same bytes on each run, as mt19937's sequence is fixed by the standard.
// The stream is a temporary, closed at the end of its statement; the time must be set after that,
// or the flush of the last bytes would replace it.
void MakeFile(const std::string& path, size_t size, unsigned seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  timespec times[2] = {{1600000000, 300000000}, {1600000000, 300000000}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(SpannedDiscs, EveryDiscOfTheRunMatchesItsSources) {
  struct Case {
    const char* name;
    bool encrypted;
  };
  for (const Case& c : {Case{"split files", false}, Case{"split and enciphered files", true}}) {
    SCOPED_TRACE(c.name);
    tmtest::ScratchFolder folder{"verify-spanned"};
    plat::WriteRecorderSettings(kLetter, plat::RecorderSettings{});
    ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", folder / "recorder"));
    DiscOwner owner;
    std::u16string sub = u"sub";
    InterfacePtr<IFolderNode> subFolder;
    ASSERT_EQ(owner.layout.root->AddSingleFolder(sub.c_str(), nullptr, subFolder.Put()), BO_OK);
    struct File {
      const char* name;
      size_t size;
      bool inSub;
    };
    // With 2048-byte blocks these take 1, 3001, 900 and 1201 blocks, 5103 together. That is more
    // than the 4610 blocks of one disc, so the run has to span, and big.bin alone exceeds the 2050
    // blocks left beside the reserve.
    const File files[] = {{"small.txt", 777, false}, {"big.bin", 3000 * 2048 + 100, true},
                          {"middle.bin", 900 * 2048, false}, {"last.bin", 1200 * 2048 + 5, true}};
    unsigned seed = 1;
    for (const File& f : files) {
      std::string host = folder / f.name;
      MakeFile(host, f.size, seed++);
      // Widens the name character by character, which is right for ASCII names such as these.
      std::u16string name(f.name, f.name + std::strlen(f.name));
      IFolderNode* into = f.inSub ? subFolder.Get() : owner.layout.root.Get();
      ASSERT_EQ(into->AddSingleFile(plat::ToWindowsPath(host).c_str(), name.c_str(), nullptr, nullptr), BO_OK);
    }
    owner.layout.project->SetBool(ATTR_DATA_IS_ENCRYPTED, c.encrypted);
    owner.layout.fileSystem->SetString(ATTR_VOLUME_LABEL, u"SPAN");
    CFeatureContainer container(&owner);
    container.SetPassword(u"password1");
    container.UpdateFeatures(kFeatureMaskAll, true);
    ASSERT_TRUE(container.Flags() & kFeatureSpan);
    ASSERT_EQ(container.Apply(), BO_OK) << std::string(container.LastError().begin(), container.LastError().end());
    // At least three discs are required, so that the loop below also meets a disc that is neither
    // the first nor the last.
    ASSERT_GT(owner.discs.size(), 2u);

    InterfacePtr<IEngineRoot> root;
    InterfacePtr<IDevice> device;
    ASSERT_EQ(OrvathCreate<IEngineRoot>(CLSID_EngineRoot, root.Put()), BO_OK);
    ASSERT_EQ(root->GetDevice(kLetter, device.Put()), BO_OK);
    // Installed before the verifier runs, so that its waits advance the fake clock and cost no
    // real time.
    plat::FakeClock clock;
    plat::ScopedClock useClock(clock);
    // Every byte of every file is compared once: whole blocks of each split part, the rest in
    // the last; an enciphered file is longer by its head.
    ULONGLONG expected = 0;
    // Rounds up to whole blocks: 777 bytes give (777 + 2047) / 2048 = 1. The four files add up to
    // 5103.
    for (const File& f : files) expected += (f.size + kDataBlockBytes - 1) / kDataBlockBytes;
    ULONGLONG verified = 0;
    for (size_t i = 0; i < owner.discs.size(); ++i) {
      SCOPED_TRACE("disc " + std::to_string(i + 1));
      IProjectEngine* disc = owner.discs[i].Get();
      InterfacePtr<IDeviceCollection> devices;
      ASSERT_EQ(disc->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
      ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
      ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
      InterfacePtr<IProgress> progress;
      ASSERT_EQ(OrvathCreate<IProgress>(CLSID_Progress, progress.Put()), BO_OK);
      CDiscVerifier verifier;
      // Must come before the burn: the setup switches off the project's eject after writing, which
      // would otherwise take the disc away before Verify reads it.
      ASSERT_EQ(verifier.SetupVerify(disc, progress.Get()), BO_OK);
      ASSERT_EQ(tmtest::BurnEngineProject(disc), BO_OK);
      VerifyRequest request;
      request.project = disc;
      EXPECT_EQ(verifier.Verify(request), BO_OK);
      std::vector<std::string> errors;
      // The entries have no count here; the first index without an entry ends the loop.
      for (ULONG e = 0;; ++e) {
        InterfacePtr<IAttributeContainer> entry;
        if (progress->GetErrorEntry(e, entry.Put()) != BO_OK || !entry) break;
        std::u16string text = ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u"");
        errors.emplace_back(text.begin(), text.end());
      }
      // front() is evaluated only when the check fails, so an empty list is not accessed.
      EXPECT_TRUE(errors.empty()) << errors.front();
      verified += verifier.VerifiedBlocks();
      plat::EjectMedium(kLetter);
    }
    if (c.encrypted) {
      // Heads and padding add blocks that the source sizes do not show, so the sum for enciphered
      // files is only a lower bound.
      EXPECT_GE(verified, expected);
    } else {
      EXPECT_EQ(verified, expected);
    }
  }
}

}  // namespace

// A compressed (and a compressed, enciphered) data project written by the layout's own writer
// over several small discs of a virtual recorder: between discs the layout asks its query
// client for the next medium, and each written disc goes to the recorder's shelf. Every disc's
// image is read back by the outside tools (7z, xorriso, where installed) and through the
// platform's libiso9660 reader; each file's parts are decoded by the tests' own stream decoder
// and joined in disc order, bit for bit the source. The client's answers: cancel, stop (the
// next write continues), and a medium that is not blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "StreamDecoder.h"
#include "datalayout/DataLayout.h"
#include "engine/EngineMediaValues.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "runtime/ReadAttribute.h"
#include "support/EngineBurn.h"
#include "support/HangGuard.h"
#include "support/IsoToolsSupport.h"
#include "support/MediumFiles.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kLetter = u'S';
constexpr char16_t kPassword[] = u"span-pass";
// A small disc: somewhat under 4,000 blocks for file data beside the special files.
constexpr ULONG kCapacity = 4000;

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The layout's client: answers the question for the next medium as a person with a pile of
// blank media would, or as the case scripts it.
class MediumChanger : public CObject<MediumChanger, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"MediumChanger";
  std::vector<ULONG> asked;            // the disc numbers asked for
  std::vector<HRESULT> refusedWith;    // AttrCallbackExtra of each question
  ULONG cancelAt = 0;                  // answer cancel when this disc is asked for
  ULONG stopAt = 0;                    // answer "not handled" when this disc is asked for
  bool keepWrittenOnce = false;        // first answer "loaded" with the written disc still in the tray

  HRESULT QueryCallback(IBoUnknown* sender, IAttributeContainer* query) override {
    if (!query || query->GetLong(AttrQueryType) != kDataLayoutQueryType ||
        query->GetLong(AttrCallbackSubtype) != kQueryNextMedium)
      return BO_E_NOTHANDLED;
    EXPECT_NE(sender, nullptr);
    InterfacePtr<IDevice> device;
    EXPECT_EQ(query->GetInterface(IDevice::kIid, 0, device.PutVoid()), BO_OK);
    EXPECT_TRUE(device);
    const ULONG disc = query->GetLong(AttrCallbackValue);
    asked.push_back(disc);
    refusedWith.push_back(query->GetLong(AttrCallbackExtra));
    if (disc == cancelAt) return BO_E_CANCELLED;
    if (disc == stopAt) {
      stopAt = 0;
      return BO_E_NOTHANDLED;
    }
    if (keepWrittenOnce) {
      keepWrittenOnce = false;
      return BO_OK;
    }
    plat::EjectMedium(kLetter);
    EXPECT_TRUE(plat::LoadBlankMedium(kLetter));
    return BO_OK;
  }
};

// Files 7z extracts from an image: path -> bytes.
std::map<std::string, std::vector<uint8_t>> SevenZipExtract(const std::string& image, const fs::path& into) {
  std::map<std::string, std::vector<uint8_t>> files;
  fs::remove_all(into);
  int code = -1;
  const std::string log = isotest::Run("7z x -y -o" + isotest::Quote(into) + " " + isotest::Quote(image), &code);
  EXPECT_EQ(code, 0) << log;
  for (const auto& entry : fs::recursive_directory_iterator(into)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), into).string()] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

bool Installed(const char* tool) { return isotest::Run(std::string("command -v ") + tool).find('/') != std::string::npos; }

class DataLayoutSpanWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    m_main = nullptr;
    m_changer = nullptr;
    m_scratch.reset();
    m_scratch = std::make_unique<tmtest::ScratchFolder>("datalayout-span-write");
    m_recorder = (Scratch() / "recorder").string();
    ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", m_recorder));
    plat::WriteRecorderSettings(kLetter, {65536, kCapacity});
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
    ASSERT_EQ(MakeObject(m_changer.Put()), BO_OK);
  }

  // A project of host files: each name and its bytes (random, so compression keeps them long).
  void MakeLayout(const std::map<std::string, std::vector<uint8_t>>& files, ULONG flags) {
    m_files = files;
    m_flags = flags;
    ASSERT_EQ(CreateDataLayout(IDataLayout::kIid, m_main.PutVoid()), BO_OK);
    m_main->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
    InterfacePtr<IBoUnknown> object;
    ASSERT_EQ(m_main->GetEngineObject(object.Put()), BO_OK);
    InterfacePtr<IFileSystemObject> fileSystem(object);
    ASSERT_TRUE(fileSystem);
    fileSystem->SetString(ATTR_VOLUME_LABEL, u"SPAN");
    InterfacePtr<IFolderNode> root;
    ASSERT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
    for (const auto& [name, bytes] : files) {
      const fs::path host = Scratch() / "src" / name;
      fs::create_directories(host.parent_path());
      std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      InterfacePtr<IFolderNode> folder = root;
      fs::path relative(name);
      for (const auto& part : relative.parent_path()) {
        const std::u16string wide = plat::Utf8ToUtf16(part.string());
        InterfacePtr<ILayoutNode> found;
        InterfacePtr<IFolderNode> next;
        if (folder->FindChild(ATTR_LONG_NAME, wide.c_str(), found.Put()) == BO_OK && found) {
          next.QueryFrom(found);
        } else {
          ASSERT_EQ(folder->AddSingleFolder(wide.c_str(), nullptr, next.Put()), BO_OK);
        }
        ASSERT_TRUE(next);
        folder = next;
      }
      InterfacePtr<ILayoutNode> node;
      const std::u16string leaf = plat::Utf8ToUtf16(relative.filename().string());
      ASSERT_EQ(folder->AddSingleFile(plat::ToWindowsPath(host.string()).c_str(), leaf.c_str(), nullptr, node.Put()),
                BO_OK);
    }
    InterfacePtr<IDevice> device;
    ASSERT_EQ(GetDeviceForDrive(kLetter, device.Put()), BO_OK);
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(m_main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
    m_main->SetBool(ATTR_DATA_IS_COMPRESSED, (flags & 0x1) != 0);
    if (flags & 0x2) {
      m_main->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
      m_main->SetString(AttrBackupPassword, kPassword);
    }
    ULONG discs = 0;
    ULONG reserve = 0;
    ASSERT_EQ(m_main->GetNumberOfDiscs(&discs, m_capacity, 1, &reserve), BO_OK);
    InterfacePtr<ICallbackRegistration> registration(m_main);
    ASSERT_TRUE(registration);
    ASSERT_EQ(registration->RegisterCallback(IQueryCallback::kIid, m_changer.Get()), BO_OK);
  }

  HRESULT Wait(IProgress* progress) {
    HRESULT status = BO_S_RUNNING;
    tmtest::MustReturn("the layout's operation", [&] { status = progress->GetStatus(INFINITE); },
                       std::chrono::seconds(240));
    return progress->GetStatus(0);
  }

  HRESULT Prepare() {
    InterfacePtr<IProgress> progress;
    HRESULT hr = m_main->PrepareForRecording(progress.Put());
    return hr != BO_OK ? hr : Wait(progress.Get());
  }

  HRESULT Write(ULONG* processed = nullptr) {
    InterfacePtr<IProgress> progress;
    HRESULT hr = m_main->WriteToTargets(progress.Put());
    if (hr != BO_OK) return hr;
    hr = Wait(progress.Get());
    if (processed) *processed = progress->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS);
    return hr;
  }

  // The written discs in shelf order (the last one still in the tray goes there first).
  std::vector<plat::ShelvedMedium> ShelveAll() {
    plat::EjectMedium(kLetter);
    auto shelf = plat::ShelvedMedia(kLetter);
    std::sort(shelf.begin(), shelf.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return shelf;
  }

  // Every disc read by the readers at hand; each file's decoded parts joined in disc order.
  void CheckDiscs(const std::vector<plat::ShelvedMedium>& shelf) {
    std::map<std::string, std::vector<uint8_t>> joined;
    const std::string suffix = (m_flags & 0x2) ? ".$CX" : ".$CP";
    for (size_t i = 0; i < shelf.size(); ++i) {
      SCOPED_TRACE("disc " + std::to_string(i + 1) + " " + shelf[i].name);
      EXPECT_EQ(shelf[i].name, "0" + std::to_string(i + 1) + "-SPAN_0" + std::to_string(i + 1));
      std::string error;
      ASSERT_TRUE(plat::LoadShelvedMedium(kLetter, shelf[i].name, &error)) << error;
      std::map<std::string, std::vector<uint8_t>> tray;
      tmtest::ReadMediumFiles(u"S:", "", &tray);  // libiso9660 through the platform
      const std::string image = plat::ReadMedium(kLetter)->dataImage;
      if (Installed("7z")) {
        EXPECT_TRUE(SevenZipExtract(image, Scratch() / "x") == tray) << "7z and libiso9660 differ";
      }
      if (Installed("xorriso")) {
        for (const auto& [path, entry] : isotest::XorrisoFiles(image)) {
          ASSERT_EQ(tray.count(path.substr(1)), 1u) << path;
          EXPECT_EQ(tray[path.substr(1)].size(), entry.size) << path;
        }
        std::string report;
        EXPECT_TRUE(isotest::MediaCheckGood(image, &report)) << report;
      }
      // Each disc carries its layout file, which knows the disc's place and label in the set,
      // and the set's size from its last disc on (the writer cannot know it before).
      ASSERT_EQ(tray.count("$BEXIL$/LAYOUT.kfl"), 1u) << "layout file";
      {
        const fs::path copy = Scratch() / "layout-read.kfl";
        const auto& text = tray["$BEXIL$/LAYOUT.kfl"];
        std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size()));
        CInfReader reader;
        ASSERT_TRUE(reader.ReadNonLayoutSections(plat::ToWindowsPath(copy.string())));
        ASSERT_NE(reader.OverSpanInfo(), nullptr);
        EXPECT_EQ(reader.OverSpanInfo()->DiscNumber, i + 1);
        EXPECT_EQ(reader.OverSpanInfo()->NumofDiscs, i + 1 == shelf.size() ? ULONG(shelf.size()) : 0xFFFFFFFFu);
        EXPECT_EQ(reader.OverSpanInfo()->cVolumeLabel, plat::Utf8ToUtf16(shelf[i].name.substr(3)));
      }
      for (const auto& [path, bytes] : tray) {
        if (path.rfind("$BEXIL$", 0) == 0) continue;
        ASSERT_GT(path.size(), suffix.size()) << path;
        ASSERT_EQ(path.substr(path.size() - suffix.size()), suffix) << path;
        auto plain = fixture::DecodeStream(bytes, m_flags & 0x3, kPassword);
        ASSERT_TRUE(plain) << path << " does not decode";
        auto& whole = joined[path.substr(0, path.size() - suffix.size())];
        whole.insert(whole.end(), plain->begin(), plain->end());
      }
      plat::EjectMedium(kLetter);
    }
    for (const auto& [name, bytes] : m_files) {
      ASSERT_EQ(joined.count(name), 1u) << name;
      EXPECT_TRUE(joined[name] == bytes) << name << ": " << joined[name].size() << " of " << bytes.size() << " bytes";
    }
    EXPECT_EQ(joined.size(), m_files.size());
  }

  // Three discs and more of random bytes: a file cut twice, whole files, one in a folder.
  static std::map<std::string, std::vector<uint8_t>> SpanningFiles() {
    return {{"first.bin", Random(3500 * kDataBlockBytes + 11, 1)},
            {"docs/long.bin", Random(5000 * kDataBlockBytes + 5, 2)},
            {"docs/small.txt", Random(700, 3)},
            {"last.dat", Random(1500 * kDataBlockBytes, 4)}};
  }

  fs::path Scratch() const { return m_scratch->Path(); }

  std::unique_ptr<tmtest::ScratchFolder> m_scratch;
  std::string m_recorder;
  InterfacePtr<IDataLayout> m_main;
  InterfacePtr<MediumChanger> m_changer;
  std::map<std::string, std::vector<uint8_t>> m_files;
  ULONG m_flags = 0;
  ULONG m_capacity = kCapacity;
};

TEST_F(DataLayoutSpanWrite, CompressedProjectsSpanDiscsAndDecodeBitIdentical) {
  for (ULONG flags : {0x1u, 0x3u}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    SetUp();
    MakeLayout(SpanningFiles(), flags);
    ASSERT_EQ(Prepare(), BO_OK);
    ULONG processed = 0;
    ASSERT_EQ(Write(&processed), BO_OK);
    ASSERT_EQ(m_main->RecordFinish(), BO_OK);
    // The write's progress moved with the blocks written on every disc.
    EXPECT_GE(processed, 10000u);
    const auto shelf = ShelveAll();
    ASSERT_GE(shelf.size(), 3u);
    EXPECT_EQ(m_changer->asked.size(), shelf.size() - 1);
    for (size_t i = 0; i < m_changer->asked.size(); ++i) {
      EXPECT_EQ(m_changer->asked[i], i + 2);
      EXPECT_EQ(m_changer->refusedWith[i], BO_OK);
    }
    CheckDiscs(shelf);
  }
}

// The client's answers: cancel ends the write with 7 after the discs written; "not handled"
// ends this write after its disc with BO_E_MOREDISCS and the next write goes on from there; a
// "loaded" answer with the written disc still in the tray is checked and asked again.
TEST_F(DataLayoutSpanWrite, TheClientsAnswersToTheNextMediumQuestion) {
  struct Case {
    const char* name;
    ULONG cancelAt;
    ULONG stopAt;
    bool keepWrittenOnce;
  };
  for (const Case& c : {Case{"cancel at disc 3", 3, 0, false}, Case{"stop before disc 3", 0, 3, false},
                        Case{"stop before disc 2", 0, 2, false}, Case{"written disc left in the tray", 0, 0, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    m_changer->cancelAt = c.cancelAt;
    m_changer->stopAt = c.stopAt;
    m_changer->keepWrittenOnce = c.keepWrittenOnce;
    MakeLayout(SpanningFiles(), 0x1);
    ASSERT_EQ(Prepare(), BO_OK);
    if (c.cancelAt) {
      EXPECT_EQ(Write(), BO_E_CANCELLED);
      EXPECT_EQ(m_main->RecordFinish(), BO_OK);
      EXPECT_EQ(ShelveAll().size(), c.cancelAt - 1);
      EXPECT_EQ(m_changer->asked.back(), c.cancelAt);
    } else {
      HRESULT hr = Write();
      if (c.stopAt) {
        EXPECT_EQ(hr, BO_E_MOREDISCS);
        // The disc written stays in the tray; a blank one goes in, and the next write goes on.
        plat::EjectMedium(kLetter);
        ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
        hr = Write();
      }
      ASSERT_EQ(hr, BO_OK);
      ASSERT_EQ(m_main->RecordFinish(), BO_OK);
      const auto shelf = ShelveAll();
      ASSERT_GE(shelf.size(), 3u);
      if (c.keepWrittenOnce) {
        ASSERT_GE(m_changer->refusedWith.size(), 2u);
        EXPECT_EQ(m_changer->asked[0], 2u);
        EXPECT_EQ(m_changer->asked[1], 2u);
        EXPECT_EQ(m_changer->refusedWith[1], ENGINE_E_MEDIUM_NOT_WRITABLE);
      }
      CheckDiscs(shelf);
    }
  }
}

// Each disc's special files are measured once they are made: with a restore tool larger than
// the base reserve, discs that the distribution filled to their last blocks are laid out again
// with the blocks measured, so that no disc needs more than its medium holds. Every disc is
// written onto a blank medium and the split file's parts join to its source.
TEST_F(DataLayoutSpanWrite, SpecialFilesFitBesideDiscsFilledToTheirLastBlocks) {
  constexpr ULONG kLargeCapacity = 12000;
  plat::WriteRecorderSettings(kLetter, {65536, kLargeCapacity});
  ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
  const fs::path tools = Scratch() / "tools";
  fs::create_directories(tools);
  const auto tool = Random(4000 * kDataBlockBytes, 9);
  std::ofstream(tools / "Salvey12OEM.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(tool.data()), std::streamsize(tool.size()));
  m_capacity = kLargeCapacity;
  MakeLayout({{"big.bin", Random(20000 * kDataBlockBytes + 3, 5)}, {"tail.txt", Random(100, 6)}}, 0);
  m_main->SetString(AttrRestoreToolFolder, (plat::ToWindowsPath(tools.string()) + u"\\").c_str());
  ASSERT_EQ(Prepare(), BO_OK);
  const auto discs = static_cast<CDataLayout*>(m_main.Get())->DiscProjects();
  ASSERT_GE(discs.size(), 3u);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < discs.size(); ++i) {
    SCOPED_TRACE("disc " + std::to_string(i + 1));
    InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(discs[i].Get());
    ASSERT_TRUE(fileSystem);
    EXPECT_LE(ULONGLONG(fileSystem->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS)) +
                  fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT),
              kLargeCapacity);
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
    ASSERT_EQ(tmtest::BurnEngineProject(discs[i].Get()), BO_OK);
    std::map<std::string, std::vector<uint8_t>> tray;
    tmtest::ReadMediumFiles(u"S:", "", &tray);
    EXPECT_TRUE(tray["$BEXIL$/Salvey12OEM.exe"] == tool);
    if (tray.count("big.bin")) joined.insert(joined.end(), tray["big.bin"].begin(), tray["big.bin"].end());
    plat::EjectMedium(kLetter);
  }
  EXPECT_TRUE(joined == m_files["big.bin"]) << joined.size() << " of " << m_files["big.bin"].size() << " bytes";
  EXPECT_EQ(m_main->RecordFinish(), BO_OK);
}

}  // namespace

// The disc writer through the engine module onto small virtual media: files cut over discs and
// resumed at their byte offset, a disc full before a file's first read, exact fits, retries,
// cancellation, engine buffers of 2, 64 and 256 KiB, the engine's scripted faults, and
// compressed and enciphered streams that decode back to their sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "StreamDecoder.h"
#include "backup/Cryptographor.h"
#include "orvath/OrvathObjects.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/RecorderSettings.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "support/MediumFiles.h"
#include "support/ScratchFolder.h"
#include "writers/DiscWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kLetter = u'W';
constexpr ULONG kCapacity = 5000;  // blocks of the test medium

class TestOwner : public IWriterOwner {
 public:
  ULONG FeatureFlags() const override { return flags; }
  void SetFeatureBits(ULONG bits) override { flags |= bits; }
  HRESULT AdviseSinks(IBoUnknown*) override { return BO_OK; }
  HRESULT UnadviseSinks(IBoUnknown*) override { return BO_OK; }
  std::u16string* LayoutText() override { return text.empty() ? nullptr : &text; }
  CCryptographor* StreamCryptographor() override { return cryptographor; }
  ULONG StreamThreads() const override { return threads; }
  ULONG flags = 0;
  std::u16string text;
  CCryptographor* cryptographor = nullptr;  // not owned
  ULONG threads = 0;
};

std::vector<char> Pattern(size_t size, unsigned seed) {
  std::vector<char> bytes(size);
  std::mt19937 random(seed);
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// The files of the medium in the tray: path below the root -> content.
void ReadTree(const std::u16string& folder, const std::string& prefix, std::map<std::string, std::vector<char>>* out) {
  tmtest::ReadMediumFiles(folder, prefix, out);
}

class DiscWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    const char* home = std::getenv("TM_TEST_HOME");
    m_recorder = std::string(home && *home ? home : "/tmp/tm-disc-writer") + "/disc-writer";
    fs::remove_all(m_recorder);
    SetBuffer(65536);
    ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", m_recorder));
    ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_project.Put()), BO_OK);
    InterfacePtr<IDevice> device;
    ASSERT_EQ(GetDeviceForDrive(kLetter, device.Put()), BO_OK);
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(m_project->GetInterface(IDeviceCollection::kIid, 0, reinterpret_cast<void**>(devices.Put())), BO_OK);
    ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
    ASSERT_EQ(GetRootFolder(m_project.Get(), m_root.Put()), BO_OK);
    ASSERT_EQ(BoCreate<IProgress>(CLSID_Progress, m_progress.Put()), BO_OK);
  }
  void TearDown() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey); }

  void SetBuffer(ULONG bytes) { plat::WriteRecorderSettings(kLetter, {bytes, kCapacity}); }

  // A source file of size bytes, added to folder (the root when null); content replaces the
  // random bytes.
  void AddSource(const std::string& name, size_t size, IFolderNode* folder = nullptr,
                 const std::vector<char>* content = nullptr) {
    const std::string path = m_sources / name;
    fs::create_directories(fs::path(path).parent_path());
    m_content[name] = content ? *content : Pattern(size, unsigned(m_content.size() + 1));
    std::ofstream(path, std::ios::binary).write(m_content[name].data(), std::streamsize(size));
    const std::u16string leaf = plat::Utf8ToUtf16(fs::path(name).filename().string());
    InterfacePtr<ILayoutNode> node;
    ASSERT_EQ((folder ? folder : m_root.Get())
                  ->AddSingleFile(plat::ToWindowsPath(path).c_str(), leaf.c_str(), nullptr, node.Put()),
              BO_OK);
  }

  // Blocks a disc of the test medium has for file data.
  ULONG FreeBlocks() { return kCapacity - GetFileSystemOverhead(m_project.Get()) - kSpecialFilesReserve; }

  // One disc: its result, the disc's files read back, and a blank medium in the tray after it.
  HRESULT WriteDisc(CRTProject& writer, std::map<std::string, std::vector<char>>* files, bool retry = false) {
    m_progress->Reset();
    CLayoutProgress progress;
    progress.AddPartialProgress(m_progress.Get(), 10000);
    m_progress->SetActive(true);
    HRESULT hr = writer.Execute(progress, retry);
    if (files) {
      files->clear();
      ReadTree(u"W:", "", files);
    }
    plat::EjectMedium(kLetter);
    plat::LoadBlankMedium(kLetter);
    return hr;
  }

  tmtest::ScratchFolder m_sources{"disc-writer-sources"};
  std::string m_recorder;
  InterfacePtr<IProjectEngine> m_project;
  InterfacePtr<IFolderNode> m_root;
  InterfacePtr<IProgress> m_progress;
  std::map<std::string, std::vector<char>> m_content;
  TestOwner m_owner;
};

TEST_F(DiscWriterTest, FilesSpanDiscsAndConcatenateToTheirSources) {
  for (ULONG buffer : {2048u, 65536u, 262144u}) {
    SCOPED_TRACE(buffer);
    SetUp();
    SetBuffer(buffer);
    InterfacePtr<IFolderNode> nested;
    ASSERT_EQ(m_root->AddSingleFolder(u"nested", nullptr, nested.Put()), BO_OK);
    for (size_t size : {0, 1, 2047, 2048, 2049}) AddSource("small" + std::to_string(size), size);
    const size_t big = size_t(FreeBlocks()) * kDataBlockBytes * 3 / 2;  // cut once
    AddSource("nested/big.bin", big, nested.Get());
    AddSource("nested/after.bin", 5000, nested.Get());
    CRTProject writer(m_project.Get(), 0, &m_owner);
    std::map<std::string, std::vector<char>> disc1, disc2;
    ASSERT_EQ(WriteDisc(writer, &disc1), BO_OK);
    EXPECT_EQ(writer.State(), kWriterDiscFull);
    ASSERT_TRUE(writer.SplitRecord());
    EXPECT_EQ(writer.SplitRecord()->firstDisc, 1u);
    ASSERT_EQ(WriteDisc(writer, &disc2), BO_OK);
    EXPECT_EQ(writer.State(), kWriterDone);
    EXPECT_TRUE(m_owner.flags & 0x8);
    // Every small file whole on the first disc; the big one in two parts; the one after it on
    // the second disc.
    for (size_t size : {0, 1, 2047, 2048, 2049}) {
      const std::string name = "small" + std::to_string(size);
      EXPECT_EQ(disc1[name], m_content[name]) << name;
      EXPECT_EQ(disc2.count(name), 0u) << name;
    }
    std::vector<char> joined = disc1["nested/big.bin"];
    EXPECT_GT(joined.size(), 0u);
    EXPECT_LT(joined.size(), big);
    const auto& rest = disc2["nested/big.bin"];
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_TRUE(joined == m_content["nested/big.bin"]);
    EXPECT_EQ(disc1.count("nested/after.bin"), 0u);
    EXPECT_EQ(disc2["nested/after.bin"], m_content["nested/after.bin"]);
    ASSERT_TRUE(writer.CarriedRecord());
    EXPECT_EQ(writer.CarriedRecord()->lastDisc, 2u);
    EXPECT_EQ(writer.CarriedRecord()->segmentCount, 2u);
    // A finished writer refuses further runs without touching the engine.
    EXPECT_EQ(WriteDisc(writer, nullptr), BO_E_NOTREADY);
    TearDown();
    m_content.clear();
    m_owner = TestOwner{};
  }
}

TEST_F(DiscWriterTest, DiscFullBeforeAFilesFirstReadListsNothingOfIt) {
  // The first file's last read starts with 512 or more blocks free and leaves fewer.
  const ULONG readBlocks = kStreamReadBytes / kDataBlockBytes;
  const ULONG reads = (FreeBlocks() - kDiscFullMargin) / readBlocks + 1;
  AddSource("first.bin", size_t(reads) * kStreamReadBytes);
  AddSource("second.bin", 100000);
  CRTProject writer(m_project.Get(), 0, &m_owner);
  std::map<std::string, std::vector<char>> disc1, disc2;
  ASSERT_EQ(WriteDisc(writer, &disc1), BO_OK);
  EXPECT_EQ(disc1["first.bin"], m_content["first.bin"]);
  // No byte of the second file is on this disc: it is not listed (with another file's bytes).
  EXPECT_EQ(disc1.count("second.bin"), 0u);
  EXPECT_FALSE(writer.SplitRecord());
  ASSERT_EQ(WriteDisc(writer, &disc2), BO_OK);
  EXPECT_EQ(disc2["second.bin"], m_content["second.bin"]);
  EXPECT_EQ(disc2.count("first.bin"), 0u);
  EXPECT_EQ(writer.State(), kWriterDone);
}

TEST_F(DiscWriterTest, ExactFitEndsOnOneDisc) {
  // The last read of a file that fits is not a reason to cut it.
  AddSource("fits.bin", size_t(FreeBlocks() - kDiscFullMargin) * kDataBlockBytes);
  CRTProject writer(m_project.Get(), 0, &m_owner);
  std::map<std::string, std::vector<char>> disc1;
  ASSERT_EQ(WriteDisc(writer, &disc1), BO_OK);
  EXPECT_EQ(writer.State(), kWriterDone);
  EXPECT_EQ(disc1["fits.bin"], m_content["fits.bin"]);
}

TEST_F(DiscWriterTest, RetryWritesTheSameDiscAgain) {
  AddSource("big.bin", size_t(FreeBlocks()) * kDataBlockBytes * 3 / 2);
  CRTProject writer(m_project.Get(), 0, &m_owner);
  std::map<std::string, std::vector<char>> first, again, second;
  // A retry before any disc ran is the first attempt.
  ASSERT_EQ(WriteDisc(writer, &first, true), BO_OK);
  EXPECT_EQ(writer.DiscIndex(), 1u);
  ASSERT_EQ(WriteDisc(writer, &again, true), BO_OK);
  EXPECT_EQ(writer.DiscIndex(), 1u);
  EXPECT_TRUE(first == again);
  ASSERT_TRUE(writer.SplitRecord());
  EXPECT_EQ(writer.SplitRecord()->firstDisc, 1u);
  ASSERT_EQ(WriteDisc(writer, &second), BO_OK);
  std::vector<char> joined = again["big.bin"];
  joined.insert(joined.end(), second["big.bin"].begin(), second["big.bin"].end());
  EXPECT_TRUE(joined == m_content["big.bin"]);
}

TEST_F(DiscWriterTest, CancelEndsTheRunAndCommitsNothing) {
  AddSource("a.bin", 300000);
  CRTProject writer(m_project.Get(), 0, &m_owner);
  m_progress->Reset();
  CLayoutProgress progress;
  progress.AddPartialProgress(m_progress.Get(), 10000);
  m_progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
  EXPECT_EQ(writer.Execute(progress, false), BO_E_CANCELLED);
  EXPECT_EQ(writer.State(), kWriterCancelled);
  EXPECT_FALSE(writer.CanExecute());
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  EXPECT_TRUE(medium->tracks.empty());
}

TEST_F(DiscWriterTest, EngineFaultsEndWithAnErrorAndNoHang) {
  struct Case {
    const char* name;
    const char* fault;
    DWORD value;
    bool cancel;
    bool succeeds;
  };
  const Case cases[] = {
      {"write again a few times", orvath::kWriteAgainCount, 3, false, true},
      {"status held running, then done", orvath::kStatusHeldRunning, 5, false, true},
      {"status held running for ever, cancel", orvath::kStatusHeldRunning, orvath::kForever, true, false},
      {"status held running for ever", orvath::kStatusHeldRunning, orvath::kForever, false, false},
      {"medium full", orvath::kMediumFull, 1, false, false},
      {"device not ready", orvath::kDeviceNotReadyCount, orvath::kForever, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddSource("a.bin", 300000);
    plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, c.fault, c.value);
    CRTProject writer(m_project.Get(), 0, &m_owner);
    m_progress->Reset();
    CLayoutProgress progress;
    progress.AddPartialProgress(m_progress.Get(), 10000);
    if (c.cancel) m_progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
    const HRESULT hr = writer.Execute(progress, false);
    EXPECT_EQ(hr == BO_OK, c.succeeds) << std::hex << hr;
    if (c.cancel) {
      EXPECT_EQ(hr, BO_E_CANCELLED);
    }
    auto medium = plat::ReadMedium(kLetter);
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->tracks.empty(), !c.succeeds);
    TearDown();
    m_content.clear();
  }
}

TEST_F(DiscWriterTest, HundredthDiscIsRefused) {
  AddSource("a.bin", 10);
  CRTProject writer(m_project.Get(), 0, &m_owner);
  // Disc numbers are two digits in the layout text: the writer stops before number 100.
  for (ULONG i = 0; i < kMaxDiscNumber; ++i) {
    CLayoutProgress progress;
    writer.Execute(progress, false);  // no progress object: each run fails, the index moves on
  }
  CLayoutProgress progress;
  progress.AddPartialProgress(m_progress.Get(), 10000);
  EXPECT_EQ(writer.Execute(progress, false), BO_E_OUTOFRANGE);
}

std::vector<char> TextLike(size_t size) {
  static const char* words[] = {"layout ", "session ", "disc ", "folder\n", "file ", "block "};
  std::vector<char> out;
  for (size_t i = 0; out.size() < size; ++i) {
    for (const char* w = words[(i * 7 + i / 3) % 6]; *w && out.size() < size; ++w) out.push_back(*w);
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::vector<char>& chars) { return std::vector<uint8_t>(chars.begin(), chars.end()); }

// Compressed and enciphered files on the disc: one stream per file, the same for every engine
// buffer size and thread count, which the tests' decoder turns back into the source.
TEST_F(DiscWriterTest, CompressedAndEncipheredStreamsDecodeFromTheDisc) {
  CCryptographor cryptographor;
  cryptographor.SetPassword(u"disc-pass");
  ASSERT_TRUE(cryptographor.SelectAlgorithm(3));
  const auto text = TextLike(300000);
  const auto chunk = TextLike(65536);
  for (ULONG flags : {1u, 2u, 3u}) {
    std::map<std::string, std::vector<char>> reference;
    for (ULONG buffer : {2048u, 65536u, 1048576u}) {
      for (ULONG threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " buffer " << buffer << " threads " << threads);
        SetUp();
        SetBuffer(buffer);
        AddSource("text.txt", text.size(), nullptr, &text);
        AddSource("random.bin", 100000);
        AddSource("empty", 0);
        AddSource("chunk", chunk.size(), nullptr, &chunk);
        m_owner.cryptographor = &cryptographor;
        m_owner.threads = threads;
        CRTProject writer(m_project.Get(), flags, &m_owner);
        std::map<std::string, std::vector<char>> disc;
        ASSERT_EQ(WriteDisc(writer, &disc), BO_OK);
        EXPECT_EQ(writer.State(), kWriterDone);
        for (const auto& [name, content] : m_content) {
          EXPECT_EQ(fixture::DecodeStream(Bytes(disc[name]), flags, u"disc-pass"), Bytes(content)) << name;
        }
        if (reference.empty()) reference = disc;
        EXPECT_TRUE(disc == reference);
        TearDown();
        m_content.clear();
        m_owner = TestOwner{};
      }
    }
  }
}

// A compressed file cut by a full disc: each disc holds a whole stream of its part.
TEST_F(DiscWriterTest, ACompressedFileCutOverDiscsDecodesPartByPart) {
  m_owner.threads = 8;
  AddSource("big.bin", size_t(FreeBlocks()) * kDataBlockBytes * 3 / 2);
  CRTProject writer(m_project.Get(), kWriteCompress, &m_owner);
  std::map<std::string, std::vector<char>> disc1, disc2;
  ASSERT_EQ(WriteDisc(writer, &disc1), BO_OK);
  EXPECT_EQ(writer.State(), kWriterDiscFull);
  ASSERT_EQ(WriteDisc(writer, &disc2), BO_OK);
  EXPECT_EQ(writer.State(), kWriterDone);
  auto first = fixture::DecodeStream(Bytes(disc1["big.bin"]), kWriteCompress);
  auto second = fixture::DecodeStream(Bytes(disc2["big.bin"]), kWriteCompress);
  ASSERT_TRUE(first && second);
  EXPECT_GT(first->size(), 0u);
  EXPECT_EQ(first->size() % kStreamChunkBytes, 0u);  // cut between chunks
  first->insert(first->end(), second->begin(), second->end());
  EXPECT_TRUE(*first == Bytes(m_content["big.bin"]));
}

}  // namespace

// The hard-disk writer: the layout's tree as files with their sources' times, refused unsafe
// names, and no half-written file after a cancel or a full disk.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include "StreamDecoder.h"
#include "backup/Cryptographor.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "support/ScratchFolder.h"
#include "writers/HardDiskWriter.h"
#include "writers/SpecialFileWriter.h"

namespace {

namespace fs = std::filesystem;

class HdOwner : public IWriterOwner {
 public:
  ULONG FeatureFlags() const override { return 0x400 | 0x800; }
  void SetFeatureBits(ULONG) override {}
  HRESULT AdviseSinks(IBoUnknown*) override { return BO_OK; }
  HRESULT UnadviseSinks(IBoUnknown*) override { return BO_OK; }
  std::u16string BackupName() override { return name; }
  std::u16string name = u"Backup1";
};

// Every regular file under folder, relative path -> size.
std::map<std::string, uintmax_t> Files(const std::string& folder) {
  std::map<std::string, uintmax_t> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = entry.file_size();
  }
  return files;
}

class HardDiskWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_project.Put()), BO_OK);
    ASSERT_EQ(GetRootFolder(m_project.Get(), m_root.Put()), BO_OK);
    ASSERT_EQ(BoCreate<IProgress>(CLSID_Progress, m_progress.Put()), BO_OK);
    m_project->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, plat::ToWindowsPath(m_scratch / "target").c_str());
  }

  InterfacePtr<ILayoutNode> AddSource(const std::string& name, size_t size, IFolderNode* folder = nullptr,
                                      const std::vector<uint8_t>* content = nullptr) {
    const std::string path = m_scratch / ("src-" + std::to_string(m_sources++));
    if (content) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(content->data()), static_cast<std::streamsize>(content->size()));
    } else {
      std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    // A fixed time in the past, so that a copied time is told from a new one.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(240));
    InterfacePtr<ILayoutNode> node;
    const std::u16string leaf(name.begin(), name.end());
    EXPECT_EQ((folder ? folder : m_root.Get())->AddSingleFile(plat::ToWindowsPath(path).c_str(), leaf.c_str(), nullptr, node.Put()),
              BO_OK);
    m_times[name] = fs::last_write_time(path);
    return node;
  }

  HRESULT Run(CRTProjectHD& writer, bool cancel = false) {
    m_progress->Reset();
    if (cancel) m_progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
    CLayoutProgress progress;
    progress.AddPartialProgress(m_progress.Get(), 10000);
    return writer.Execute(progress, false);
  }

  tmtest::ScratchFolder m_scratch{"hd-writer"};
  InterfacePtr<IProjectEngine> m_project;
  InterfacePtr<IFolderNode> m_root;
  InterfacePtr<IProgress> m_progress;
  HdOwner m_owner;
  int m_sources = 0;
  std::map<std::string, fs::file_time_type> m_times;
};

TEST_F(HardDiskWriterTest, TreeAndTimes) {
  InterfacePtr<IFolderNode> sub;
  ASSERT_EQ(m_root->AddSingleFolder(u"sub", nullptr, sub.Put()), BO_OK);
  InterfacePtr<IFolderNode> deeper;
  ASSERT_EQ(sub->AddSingleFolder(u"deeper", nullptr, deeper.Put()), BO_OK);
  AddSource("top.txt", 10);
  AddSource("mid.bin", 200000, sub.Get());
  AddSource("empty", 0, deeper.Get());
  CRTProjectHD writer(m_project.Get(), 0, &m_owner);
  ASSERT_EQ(Run(writer), BO_OK);
  EXPECT_EQ(writer.State(), kWriterDone);
  const std::string target = m_scratch / "target/Backup1";
  EXPECT_EQ(Files(target), (std::map<std::string, uintmax_t>{{"top.txt", 10}, {"sub/mid.bin", 200000}, {"sub/deeper/empty", 0}}));
  // File times keep 100 ns steps.
  const auto difference = fs::last_write_time(target + "/sub/mid.bin") - m_times["mid.bin"];
  EXPECT_LT(std::chrono::abs(difference), std::chrono::microseconds(1));
  // A second run is refused.
  EXPECT_EQ(Run(writer), BO_E_NOTREADY);
}

TEST_F(HardDiskWriterTest, PathEndingWithSeparatorAndNoBackupName) {
  m_project->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, (plat::ToWindowsPath(m_scratch / "target") + u"\\").c_str());
  m_owner.name.clear();
  AddSource("a.txt", 3);
  CRTProjectHD writer(m_project.Get(), 0, &m_owner);
  ASSERT_EQ(Run(writer), BO_OK);
  EXPECT_EQ(Files(m_scratch / "target"), (std::map<std::string, uintmax_t>{{"a.txt", 3}}));
}

TEST_F(HardDiskWriterTest, UnsafeNamesAreRefused) {
  int reached = 0;  // names the tree took, so that the writer had to refuse them
  for (const char16_t* name : {u"..", u".", u"a\\b", u"a/b", u""}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    SetUp();
    fs::remove_all(m_scratch / "target");
    InterfacePtr<ILayoutNode> file = AddSource("plain.txt", 5);
    file->SetString(ATTR_LONG_NAME, name);
    if (ReadString(file.Get(), ATTR_LONG_NAME).value_or(u"") != name) continue;  // the tree refused it
    ++reached;
    CRTProjectHD writer(m_project.Get(), 0, &m_owner);
    EXPECT_EQ(Run(writer), BO_E_WRITEFAILED);
    EXPECT_EQ(writer.State(), kWriterFailed);
    EXPECT_TRUE(Files(m_scratch / "target").empty());
    EXPECT_FALSE(fs::exists(m_scratch / "target/plain.txt"));
  }
  EXPECT_GE(reached, 3);
  // A backup name that climbs out is refused before anything is created.
  m_owner.name = u"..";
  CRTProjectHD writer(m_project.Get(), 0, &m_owner);
  EXPECT_EQ(Run(writer), BO_E_WRITEFAILED);
}

TEST_F(HardDiskWriterTest, CancelLeavesNoHalfFile) {
  AddSource("big.bin", 3 << 20);
  CRTProjectHD writer(m_project.Get(), 0, &m_owner);
  EXPECT_EQ(Run(writer, true), BO_OK);  // the caller reads the cancel from the progress object
  EXPECT_TRUE(Files(m_scratch / "target").empty());
}

TEST_F(HardDiskWriterTest, FullDiskLeavesNoHalfFile) {
  AddSource("small.txt", 100);
  AddSource("big.bin", 1 << 20);
  // A file-size limit stands in for a full disk: writes past it fail.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 256 * 1024;
  setrlimit(RLIMIT_FSIZE, &limit);
  CRTProjectHD writer(m_project.Get(), 0, &m_owner);
  const HRESULT hr = Run(writer);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(hr, BO_E_WRITEFAILED);
  EXPECT_EQ(Files(m_scratch / "target/Backup1"), (std::map<std::string, uintmax_t>{{"small.txt", 100}}));
}

// A target that was there before: names of another case find their files and folders, which
// are replaced in place; a folder the run makes takes its files by name; a link where a folder
// of the tree goes is never followed, and the run fails.
TEST_F(HardDiskWriterTest, AnEarlierTargetKeepsItsNamesAndLinksAreNotFollowed) {
  const std::string backup = m_scratch / "target/Backup1";
  fs::create_directories(backup + "/SUB");
  std::ofstream(backup + "/SUB/Mid.BIN") << "earlier";
  std::ofstream(backup + "/TOP.TXT") << "earlier";
  InterfacePtr<IFolderNode> sub, fresh;
  ASSERT_EQ(m_root->AddSingleFolder(u"sub", nullptr, sub.Put()), BO_OK);
  ASSERT_EQ(m_root->AddSingleFolder(u"fresh", nullptr, fresh.Put()), BO_OK);
  AddSource("top.txt", 10);
  AddSource("mid.bin", 20, sub.Get());
  AddSource("new.bin", 30, fresh.Get());
  {
    CRTProjectHD writer(m_project.Get(), 0, &m_owner);
    ASSERT_EQ(Run(writer), BO_OK);
  }
  EXPECT_EQ(Files(backup),
            (std::map<std::string, uintmax_t>{{"TOP.TXT", 10}, {"SUB/Mid.BIN", 20}, {"fresh/new.bin", 30}}));

  // The same tree again, with a link to another folder in place of "fresh".
  const std::string outside = m_scratch / "outside";
  fs::create_directories(outside);
  fs::remove_all(backup + "/fresh");
  fs::create_directory_symlink(outside, backup + "/fresh");
  CRTProjectHD writer(m_project.Get(), 0, &m_owner);
  EXPECT_EQ(Run(writer), BO_E_WRITEFAILED);
  EXPECT_TRUE(Files(outside).empty());
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compressed and enciphered files in the folder: one stream per file, the same for every
// thread count, which the tests' decoder turns back into the source.
TEST_F(HardDiskWriterTest, CompressedAndEncipheredFilesDecodeFromTheFolder) {
  struct Owner : HdOwner {
    CCryptographor* StreamCryptographor() override { return cryptographor; }
    ULONG StreamThreads() const override { return threads; }
    CCryptographor* cryptographor = nullptr;  // not owned
    ULONG threads = 1;
  };
  CCryptographor cryptographor;
  cryptographor.SetPassword(u"folder-pass");
  ASSERT_TRUE(cryptographor.SelectAlgorithm(3));
  std::mt19937 random(7);
  std::vector<uint8_t> noise(100000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> text;
  for (size_t i = 0; text.size() < 300000; ++i) text.push_back(static_cast<uint8_t>("block name disc\n"[i % 16]));
  const std::vector<uint8_t> chunkAndOne(text.begin(), text.begin() + 65537);
  const std::vector<uint8_t> empty;
  const std::map<std::string, const std::vector<uint8_t>*> sources = {
      {"text.txt", &text}, {"sub/noise.bin", &noise}, {"sub/empty", &empty}, {"sub/chunk-and-one", &chunkAndOne}};
  for (ULONG flags : {1u, 2u, 3u}) {
    std::map<std::string, std::vector<uint8_t>> reference;
    for (ULONG threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " threads " << threads);
      SetUp();
      fs::remove_all(m_scratch / "target");
      InterfacePtr<IFolderNode> sub;
      ASSERT_EQ(m_root->AddSingleFolder(u"sub", nullptr, sub.Put()), BO_OK);
      for (const auto& [path, content] : sources) {
        const bool inSub = path.rfind("sub/", 0) == 0;
        AddSource(inSub ? path.substr(4) : path, content->size(), inSub ? sub.Get() : nullptr, content);
      }
      Owner owner;
      owner.cryptographor = &cryptographor;
      owner.threads = threads;
      CRTProjectHD writer(m_project.Get(), flags, &owner);
      ASSERT_EQ(Run(writer), BO_OK);
      EXPECT_EQ(writer.State(), kWriterDone);
      std::map<std::string, std::vector<uint8_t>> written;
      for (const auto& [path, size] : Files(m_scratch / "target/Backup1")) {
        written[path] = ReadHostFile(m_scratch / ("target/Backup1/" + path));
      }
      ASSERT_EQ(written.size(), sources.size());
      for (const auto& [path, content] : sources) {
        EXPECT_EQ(fixture::DecodeStream(written[path], flags, u"folder-pass"), *content) << path;
      }
      if (reference.empty()) reference = written;
      EXPECT_TRUE(written == reference);
    }
  }
}

}  // namespace

namespace {

// An owner that adds a private folder with a layout file at the end of the disc, through the
// running writer as the data layout does.
class SpecialFilesOwner : public HdOwner {
 public:
  bool SaveLayoutFile(IFileSystemObject* fileSystem, ULONG, CRTProject& writer, WriteContext& run) override {
    SpecialFileContext context{&writer, &run};
    CContextSpecialFileWriter direct;
    InterfacePtr<IFolderNode> root;
    InterfacePtr<IFolderNode> folder;
    InterfacePtr<ILayoutNode> file;
    if (!fileSystem || fileSystem->GetRootFolder(root.Put()) != BO_OK) return false;
    if (root->AddSingleFolder(u"$BEXIL$", u"$BEXIL$", folder.Put()) != BO_OK) return false;
    if (direct.CreateTargetFolder(folder.Get(), &context) != BO_OK) return false;
    if (folder->AddSingleFile(layoutSource.c_str(), u"LAYOUT.kfl", u"LAYOUT.kfl", file.Put()) != BO_OK) return false;
    return direct.WriteSpecialFile(file.Get(), &context) == BO_OK;
  }
  std::u16string layoutSource;
};

TEST_F(HardDiskWriterTest, SpecialFilesAddedAfterTheTreeGoToTheirFolder) {
  AddSource("top.txt", 10);
  const std::string layout = m_scratch / "layout-source";
  std::ofstream(layout, std::ios::binary) << "layout text";
  SpecialFilesOwner owner;
  owner.layoutSource = plat::ToWindowsPath(layout);
  CRTProjectHD writer(m_project.Get(), 0, &owner);
  ASSERT_EQ(Run(writer), BO_OK);
  EXPECT_EQ(Files(m_scratch / "target/Backup1"),
            (std::map<std::string, uintmax_t>{{"top.txt", 10}, {"$BEXIL$/LAYOUT.kfl", 11}}));
}

TEST_F(HardDiskWriterTest, SpecialFileThatCannotBeWrittenFailsTheRun) {
  AddSource("top.txt", 10);
  const std::string layout = m_scratch / "layout-source";
  std::ofstream(layout, std::ios::binary) << "layout text";
  // The layout file's source is gone by the time the writer's owner adds it.
  struct RemovingOwner : SpecialFilesOwner {
    std::string path;
    bool SaveLayoutFile(IFileSystemObject* fs, ULONG disc, CRTProject& writer, WriteContext& run) override {
      std::filesystem::remove(path);
      return SpecialFilesOwner::SaveLayoutFile(fs, disc, writer, run);
    }
  } removing;
  removing.layoutSource = plat::ToWindowsPath(layout);
  removing.path = layout;
  CRTProjectHD writer(m_project.Get(), 0, &removing);
  EXPECT_EQ(Run(writer), BO_E_WRITEFAILED);
  EXPECT_FALSE(fs::exists(m_scratch / "target/Backup1/$BEXIL$/LAYOUT.kfl"));
}

}  // namespace

// The engine's own data sessions through the module: an engine data project laid out, written
// and committed onto a virtual recorder, then read back by xorriso, isoinfo, 7z, iso-info and
// the engine's session import, which must agree on names, sizes and times; and multisession,
// interrupted writes, scripted faults and the prepare refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/IsoToolsSupport.h"
#include "engine/EngineInterfaces.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ReadAttribute.h"
#include "support/EngineBurn.h"
#include "support/OfflineFiles.h"
#include "runtime/ResultCodes.h"

namespace {

namespace fs = std::filesystem;
using isotest::Entry;
using isotest::Listing;

// Burns whole data sessions onto a virtual DVD+R recorder and reads the image back with four
// outside tools and the engine's own import, so that a mistake shared by the engine's writer and
// importer still shows. Project holds the engine, its file system and its root folder: Import
// loads the last session, Add fills the tree, and Burn prepares, writes and finishes. When a
// session is appended, Import comes before Add, so that Add can replace imported files. Faults are
// set through registry values, and two tests fork a child whose stream hangs, so that it can be
// killed in the middle of a write.
constexpr const char* kFaultKey = "SOFTWARE\\Tallowmere\\Engine\\Faults";
constexpr char16_t kLetter = u'W';

void SetFault(const char* name, DWORD value) { plat::reg::SetDword(plat::reg::Hive::CurrentUser, kFaultKey, name, value); }

// A string that cannot be read comes back as empty text.
std::u16string Text(IAttributeContainer* object, ULONG id) {
  return ReadString(object, id).value_or(u"");
}

// Writes a host file of size bytes (a pattern that differs by offset and seed) with a time
// of seconds + 0.7 s, so the truncation to the second shows.
void MakeFile(const std::string& path, uint64_t size, int64_t seconds, unsigned seed = 1) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk(65536, '\0');
  // A size of 0 skips the loop and leaves an empty file; the last write is cut to what remains, so
  // 2049 bytes are one write of 2049.
  for (uint64_t done = 0; done < size; done += chunk.size()) {
    // Offset times 131 alone repeats every 256 bytes, which would make all 2048-byte blocks alike.
    // The division by 4093 shifts the pattern, so neighbouring blocks differ and a misplaced block
    // shows in the byte comparison.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((done + i) * 131 + seed * 7 + (done + i) / 4093);
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - done)));
  }
  // Closing comes first because a later flush would overwrite the times set below.
  out.close();
  timespec times[2] = {{seconds, 700000000}, {seconds, 700000000}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One engine data project aimed at the test recorder.
struct Project {
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;

  // If the engine cannot be created, the pointers stay empty. Otherwise the project ends up with
  // the test recorder in its device collection, the target of the later burn.
  Project() {
    if (BoCreate<IProjectEngine>(CLSID_EngineDataProject, engine.Put()) != BO_OK) return;
    InterfacePtr<IBoUnknown> object;
    engine->GetEngineObject(object.Put());
    fileSystem.QueryFrom(object);
    fileSystem->GetRootFolder(root.Put());
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    GetDeviceForDrive(kLetter, device.Put());
    engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
    if (device && devices) devices->Add(device.Get(), 0);
  }

  // Loads the layout of the last session only, which is enough because a later session also lists
  // the files it took over from earlier ones. The first failing step ends it and gives the result.
  HRESULT Import() {
    InterfacePtr<IDevice> device;
    InterfacePtr<IDisc> disc;
    InterfacePtr<ISession> session;
    HRESULT hr = GetDeviceForDrive(kLetter, device.Put());
    if (hr == BO_OK) hr = device->GetDiscInfo(disc.Put());
    if (hr == BO_OK) hr = disc->GetSession(disc->GetLong(ATTR_SESSION_COUNT) - 1, session.Put());
    if (hr == BO_OK) hr = fileSystem->ImportSessionLayout(session.Get(), nullptr);
    return hr;
  }

  // Adds a host file or folder (recursively) under folder; a file of the same name goes first.
  HRESULT Add(IFolderNode* folder, const std::string& host) {
    std::u16string name = plat::Utf8ToUtf16(fs::path(host).filename().string());
    InterfacePtr<ILayoutNode> existing;
    // Node type 0 is a file and 1 a folder. A file of this name is removed so that the new one
    // takes its place; an existing folder is kept, and the host folder's contents are merged into
    // it below.
    if (folder->FindChild(ATTR_LONG_NAME, name.c_str(), existing.Put()) == BO_OK && existing &&
        existing->GetLong(ATTR_NODE_TYPE) == 0) {
      existing->Remove();
      existing = nullptr;
    }
    if (!fs::is_directory(host)) {
      std::u16string source = plat::ToWindowsPath(host);
      return folder->AddSingleFile(source.c_str(), name.c_str(), nullptr, nullptr);
    }
    InterfacePtr<IFolderNode> sub;
    if (existing) {
      sub.QueryFrom(existing);
    } else {
      HRESULT hr = folder->AddSingleFolder(name.c_str(), nullptr, sub.Put());
      if (hr != BO_OK) return hr;
      // A new folder gets a fixed time, seconds since 1970 turned into 100 ns units, so that its
      // record does not depend on when the test runs.
      sub->SetLongLong(ATTR_FILETIME_64_BIT, plat::kFileTimeUnixEpoch + 1500000000ull * 10000000ull);
    }
    for (const auto& entry : fs::directory_iterator(host)) {
      // Each entry goes through Add again, so the replace and merge rules hold at every depth; the
      // first failure stops the walk.
      HRESULT hr = Add(sub.Get(), entry.path().string());
      if (hr != BO_OK) return hr;
    }
    return BO_OK;
  }

  // Prepare, write (waiting at most about a minute) and finish; the first failure.
  HRESULT Burn(IProgress** writeProgress = nullptr) { return tmtest::BurnEngineProject(engine.Get(), writeProgress); }
};

// The files of the imported last session, by path, with the first block of each.
Listing ImportedFiles(std::map<std::string, uint32_t>* blocks = nullptr) {
  Project project;
  Listing files;
  // A failed import gives an empty listing, which then differs from any expected set of files.
  if (project.Import() != BO_OK) return files;
  // Folders still to be visited, with their paths. The order of the visits does not matter,
  // because the results are keyed by path.
  std::vector<std::pair<InterfacePtr<IFolderNode>, std::string>> pending{{project.root, ""}};
  while (!pending.empty()) {
    // The pair is copied out, since a reference into the vector would dangle after pop_back.
    auto [folder, path] = pending.back();
    pending.pop_back();
    ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<ILayoutNode> child;
      folder->GetChild(i, child.Put());
      std::string childPath = path + "/" + plat::Utf16ToUtf8(Text(child.Get(), ATTR_LONG_NAME));
      InterfacePtr<IFolderNode> sub;
      if (child->GetLong(ATTR_NODE_TYPE) == 1 && sub.QueryFrom(child) == BO_OK) {
        pending.push_back({sub, childPath});
        continue;
      }
      timespec t = plat::FileTimeToTimespec(child->GetLongLong(ATTR_FILETIME_64_BIT));
      // Only whole seconds are kept, as in the expected listings.
      files[childPath] = {child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), static_cast<int64_t>(t.tv_sec)};
      if (blocks) (*blocks)[childPath] = child->GetLong(ATTR_FILE_FOLDER_AT_LBN);
    }
  }
  return files;
}

class IsoWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey);
    const char* home = std::getenv("TM_TEST_HOME");
    m_folder = std::string(home && *home ? home : "/tmp/tm-iso-write") + "/iso-write";
    fs::remove_all(m_folder);
    fs::create_directories(m_folder + "/src");
    // Puts the defaults back in case an earlier test changed the recorder's settings and stopped
    // before restoring them.
    plat::WriteRecorderSettings(kLetter, plat::RecorderSettings{});
    ASSERT_TRUE(plat::AddRecorder(kLetter, "DVD+R", m_folder + "/W"));
  }
  void TearDown() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey); }

  std::string Src(const std::string& name) const { return m_folder + "/src/" + name; }
  // Looked up in the recorder's state on each call; ExpectReadersAgree takes an empty path to mean
  // that there is no image.
  std::string Image() const { return plat::ReadMedium(kLetter)->dataImage; }

  // Every reader agrees with expected; the bytes that 7z extracts are the sources'.
  void ExpectReadersAgree(const Listing& expected, const std::map<std::string, std::string>& sources) {
    std::string image = Image();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(isotest::XorrisoFiles(image), expected) << "xorriso";
    EXPECT_EQ(isotest::SevenZipFiles(image), expected) << "7z";
    EXPECT_EQ(isotest::IsoInfoFiles(image), expected) << "iso-info";
    // isoinfo is compared by the sizes in each folder, so names and times rest on the other
    // readers.
    EXPECT_EQ(isotest::IsoinfoSizes(image), isotest::SizesByFolder(expected)) << "isoinfo";
    EXPECT_EQ(ImportedFiles(), expected) << "engine import";
    std::string report;
    EXPECT_TRUE(isotest::MediaCheckGood(image, &report)) << report;
    // The counter gives each extraction a new folder. A test may call this more than once, and
    // files left from an earlier extraction could otherwise hide one that is now missing.
    std::string out = m_folder + "/x-" + std::to_string(++m_extractions);
    int code = -1;
    std::string log = isotest::Run("7z x -y -o" + isotest::Quote(out) + " " + isotest::Quote(image), &code);
    ASSERT_EQ(code, 0) << log;
    // Only the files named in sources are compared byte by byte; a caller may leave some out, as
    // the three-session test does with /.secret.
    for (const auto& [path, source] : sources) {
      int same = -1;
      isotest::Run("cmp -s " + isotest::Quote(out + path) + " " + isotest::Quote(source), &same);
      EXPECT_EQ(same, 0) << path;
    }
  }

  std::string m_folder;
  int m_extractions = 0;
};

constexpr int64_t kTime = 1600000000;  // 2020-09-13 12:26:40 UTC

TEST_F(IsoWriteTest, RoundTripOfOneSessionAgreesInEveryReader) {
  struct Case {
    std::string path;  // below the source root
    uint64_t size;
  };
  // 103 units is the longest name the engine takes; the prepare test below has 104 refused.
  std::string longName(103, 'n');
  // The sizes 2047, 2048 and 2049 lie on both sides of one block. The deep path has nine folders
  // below tree, eleven levels with the root, beyond the eight that plain ISO 9660 allows.
  const Case cases[] = {
      {"empty.bin", 0},
      {"one.bin", 1},
      {"block-1.bin", 2047},
      {"block.bin", 2048},
      {"block+1.bin", 2049},
      {"large.bin", 20u << 20},
      {"a/b/c/d/e/f/g/h/i/deep.txt", 33},
      {"Grüße aus Köln – été.txt", 5},
      {"日本語のファイル.dat", 4096},
      {longName, 7},
      {".hidden-file", 11},
  };
  Listing expected;
  std::map<std::string, std::string> sources;
  Project project;
  ASSERT_TRUE(project.engine);
  for (const Case& c : cases) {
    MakeFile(Src("tree/" + c.path), c.size, kTime);
    expected["/tree/" + c.path] = {c.size, kTime};
    sources["/tree/" + c.path] = Src("tree/" + c.path);
  }
  // A name with "." first reads as hidden: the directory records carry the existence flag.
  ASSERT_EQ(project.Add(project.root.Get(), Src("tree")), BO_OK);
  project.fileSystem->SetString(ATTR_VOLUME_LABEL, u"Round Trip");
  ASSERT_EQ(project.Burn(), BO_OK);

  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::Appendable);
  EXPECT_EQ(medium->label, u"Round Trip");
  ASSERT_EQ(medium->tracks.size(), 1u);
  ExpectReadersAgree(expected, sources);
  // The hidden file's records carry the existence flag (isoinfo shows the flags byte after the
  // extent), in both trees; the others do not.
  for (const char* options : {"-l", "-l -J"}) {
    std::string listing = isotest::Run(std::string("isoinfo ") + options + " -i " + isotest::Quote(Image()));
    std::istringstream lines(listing);
    std::string line;
    int hidden = 0, shown = 0;
    while (std::getline(lines, line)) {
      // Lines for files begin with "-"; headings and directories are passed over.
      if (line.empty() || line[0] != '-') continue;
      bool flagged = line.find(" 01]") != std::string::npos;
      // The primary tree cannot keep the leading dot and lists the name in capitals, while the
      // Joliet tree keeps it as it is. Either spelling marks the hidden file's line.
      bool isHidden = line.find("HIDDEN") != std::string::npos || line.find(".hidden-file") != std::string::npos;
      (flagged ? hidden : shown) += 1;
      EXPECT_EQ(flagged, isHidden) << line;
    }
    EXPECT_EQ(hidden, 1) << listing;
    // Ten of the eleven files are not hidden; the lower bound keeps a nearly empty listing from
    // passing.
    EXPECT_GT(shown, 5) << listing;
  }
}

TEST_F(IsoWriteTest, PrimaryNamesFollowTheIsoLevelAndStayUnique) {
  struct Case {
    ULONG isoLevel;
    std::vector<std::string> expected;  // the primary names isoinfo lists
  };
  // "Report 2026.txt" and "report_2026.txt" both turn into REPORT_2026.TXT, so one of them gets
  // ~1. With setting 1 the base is cut to 8 characters, and the suffix has to fit inside them:
  // REPORT_2 becomes REPORT~1. With setting 0 there is room to append it, giving REPORT_2026~1.
  const Case cases[] = {
      {0, {"REPORT_2026.TXT;1", "REPORT_2026~1.TXT;1", "A_VERY_LONG_FILE_NAME_INDE.DAT;1", "NO_EXTENSION.;1"}},
      {1, {"REPORT_2.TXT;1", "REPORT~1.TXT;1", "A_VERY_L.DAT;1", "NO_EXTEN.;1"}},
  };
  for (const char* name : {"Report 2026.txt", "report_2026.txt", "a very long file name indeed.dat", "no extension"}) {
    MakeFile(Src(std::string("names/") + name), 3, kTime);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isoLevel);
    // Each case starts on a blank medium, so the listing shows the names of one setting only.
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
    Project project;
    project.fileSystem->SetSettings(1, c.isoLevel, 1);
    // The directory is read in no fixed order, so which of the two report files gets ~1 is open.
    // The test therefore asks only that both primary names appear.
    for (const auto& entry : fs::directory_iterator(Src("names"))) {
      ASSERT_EQ(project.Add(project.root.Get(), entry.path().string()), BO_OK);
    }
    ASSERT_EQ(project.Burn(), BO_OK);
    std::string listing = isotest::Run("isoinfo -l -i " + isotest::Quote(Image()));
    for (const std::string& name : c.expected) EXPECT_NE(listing.find("  " + name), std::string::npos) << name << "\n" << listing;
    // The Joliet tree keeps the long names.
    EXPECT_EQ(isotest::SevenZipFiles(Image()).count("/report_2026.txt"), 1u);
  }
}

TEST_F(IsoWriteTest, ThreeSessionsShowTheUnionAndReferenceEarlierFiles) {
  MakeFile(Src("keep.bin"), 1u << 20, kTime, 1);
  MakeFile(Src("change.txt"), 3000, kTime, 2);
  MakeFile(Src("dir/inner.txt"), 10, kTime, 3);
  MakeFile(Src(".secret"), 5, kTime, 6);  // hidden, and it stays hidden in later sessions
  {
    // The braces end each project before the next begins, so a later one knows the earlier files
    // only through Import.
    Project first;
    ASSERT_EQ(first.Add(first.root.Get(), Src(".secret")), BO_OK);
    ASSERT_EQ(first.Add(first.root.Get(), Src("keep.bin")), BO_OK);
    ASSERT_EQ(first.Add(first.root.Get(), Src("change.txt")), BO_OK);
    ASSERT_EQ(first.Add(first.root.Get(), Src("dir")), BO_OK);
    ASSERT_EQ(first.Burn(), BO_OK);
  }
  std::map<std::string, uint32_t> firstBlocks;
  isotest::IsoInfoFiles(Image(), &firstBlocks);
  // Taken before session 2, so that the growth caused by that session alone can be measured
  // further down.
  uint64_t firstSize = fs::file_size(Image());

  // Session 2 replaces change.txt; session 3 adds a folder.
  MakeFile(Src("v2/change.txt"), 5000, kTime + 60, 4);
  {
    Project second;
    ASSERT_EQ(second.Import(), BO_OK);
    // Add finds the imported change.txt under the same name and removes it, which is why the union
    // holds the new version once.
    ASSERT_EQ(second.Add(second.root.Get(), Src("v2/change.txt")), BO_OK);
    ASSERT_EQ(second.Burn(), BO_OK);
  }
  uint64_t secondSize = fs::file_size(Image());
  MakeFile(Src("more/new.txt"), 20, kTime + 120, 5);
  {
    Project third;
    ASSERT_EQ(third.Import(), BO_OK);
    ASSERT_EQ(third.Add(third.root.Get(), Src("more")), BO_OK);
    ASSERT_EQ(third.Burn(), BO_OK);
  }
  Listing expected = {{"/keep.bin", {1u << 20, kTime}},
                      {"/change.txt", {5000, kTime + 60}},
                      {"/dir/inner.txt", {10, kTime}},
                      {"/more/new.txt", {20, kTime + 120}},
                      {"/.secret", {5, kTime}}};
  ExpectReadersAgree(expected, {{"/keep.bin", Src("keep.bin")},
                                {"/change.txt", Src("v2/change.txt")},
                                {"/dir/inner.txt", Src("dir/inner.txt")},
                                {"/more/new.txt", Src("more/new.txt")}});
  std::string joliet = isotest::Run("isoinfo -l -J -i " + isotest::Quote(Image()));
  size_t secret = joliet.find(".secret");
  ASSERT_NE(secret, std::string::npos) << joliet;
  // Cuts out the text from the last "[" before the name up to the name itself, which is where
  // isoinfo prints the flags for that line.
  EXPECT_EQ(joliet.substr(joliet.rfind('[', secret), secret - joliet.rfind('[', secret)).find(" 01]") != std::string::npos,
            true)
      << joliet;
  std::map<std::string, uint32_t> lastBlocks, importedBlocks;
  isotest::IsoInfoFiles(Image(), &lastBlocks);
  ImportedFiles(&importedBlocks);
  // An unchanged file keeps its first address in later sessions, in an outside reader and in the
  // engine's import alike; the replaced one must have moved.
  EXPECT_EQ(lastBlocks["/keep.bin"], firstBlocks["/keep.bin"]);
  EXPECT_EQ(lastBlocks["/dir/inner.txt"], firstBlocks["/dir/inner.txt"]);
  EXPECT_EQ(importedBlocks["/keep.bin"], firstBlocks["/keep.bin"]);
  EXPECT_NE(lastBlocks["/change.txt"], firstBlocks["/change.txt"]);
  // Session 2 added the new file's 3 blocks and its file system, never keep.bin's 512 blocks.
  uint64_t grown = (secondSize - firstSize) / 2048;
  // 5000 bytes take 3 blocks, so the bounds leave 19 to 39 blocks for the file system of session
  // 2.
  EXPECT_GE(grown, 3u + 19u);
  EXPECT_LT(grown, 3u + 40u);
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_EQ(medium->tracks.size(), 3u);
  EXPECT_EQ(medium->SessionCount(), 3u);
  // The second track begins at the block right after the first one ends.
  EXPECT_EQ(medium->tracks[1].address, medium->tracks[0].address + medium->tracks[0].length);
}

TEST_F(IsoWriteTest, OverheadEstimateBoundsTheFileSystemWritten) {
  // Empty files only: the session's track is its file system alone. Wide folders of the
  // longest names, and names whose primary forms collide.
  for (int i = 0; i < 1200; ++i) {
    std::string stem = std::to_string(i);
    // Padded to exactly 103 characters with the number at the end: for 7 that is 102 times "w" and
    // then "7", so the names stay unique.
    MakeFile(Src("wide/" + std::string(103 - stem.size(), 'w') + stem), 0, kTime);
  }
  for (int f = 0; f < 40; ++f) {
    for (int i = 0; i < 12; ++i) {
      // The 40 folder names share their first 90 characters and differ only in the number behind
      // them, so their shortened primary names clash.
      MakeFile(Src("many/" + std::string(90, 'f') + std::to_string(f) + "/same name " + std::to_string(i) + ".txt"), 0,
               kTime);
    }
  }
  Project project;
  ASSERT_EQ(project.Add(project.root.Get(), Src("wide")), BO_OK);
  ASSERT_EQ(project.Add(project.root.Get(), Src("many")), BO_OK);
  // Read before the burn, since the estimate has to hold before anything is written.
  ULONG estimate = project.fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT);
  ASSERT_EQ(project.Burn(), BO_OK);
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_EQ(medium->tracks.size(), 1u);
  EXPECT_GE(estimate, medium->tracks[0].length);
  EXPECT_LT(estimate, medium->tracks[0].length * 2);  // a bound, not a guess far off
  EXPECT_EQ(isotest::XorrisoFiles(Image()).size(), 1200u + 480u);
}

// A stream of bytes 0x5A, as an enciphered node's stream delivers its data; past stallAfter
// bytes it waits for ever, so a write hangs mid-file.
class StallingStream : public CObject<StallingStream, IDataStream> {
 public:
  static constexpr const char16_t* kClassName = u"StallingStream";
  // The default of 4 MiB lies above the 2 MiB of growth that the kill tests wait for and below
  // their 16 MiB file, so the write gets far enough to be noticed but cannot complete.
  explicit StallingStream(uint64_t stallAfter = 4u << 20) : m_stallAfter(stallAfter) {}
  HRESULT Open(ULONG, ULONG, ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT Seek(ULONG, ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT Read(BYTE* buffer, ULONG size, ULONG* delivered) override {
    // Checked before delivering, so the call that crosses the limit is still served in full and
    // the following one hangs.
    if (m_delivered >= m_stallAfter) {
      // pause returns after a handled signal, hence the loop. The reading thread never comes back,
      // so a stream that reaches its limit belongs in a process that will be killed.
      for (;;) pause();
    }
    std::memset(buffer, 0x5A, size);
    m_delivered += size;
    *delivered = size;
    return BO_OK;
  }
  HRESULT Write(ULONG, ULONG, ULONG) override { return BO_E_BUSY; }
  HRESULT Close() override { return BO_OK; }
  // The stream offers no size of its own; the size attribute of the node decides how much is
  // written.
  ULONGLONG GetSize() override { return 0; }
  HRESULT SetOption(ULONG, ULONG) override { return BO_E_BUSY; }

 private:
  uint64_t m_stallAfter;
  // Counts the bytes handed out over the stream's whole life; neither Open nor Seek resets it.
  uint64_t m_delivered = 0;
};

TEST_F(IsoWriteTest, AStreamNodeIsWrittenFromItsStream) {
  // The node's size is what goes on the disc; its source on disk is not read.
  MakeFile(Src("enciphered.bin"), 10000, kTime);
  Project project;
  ASSERT_EQ(project.Add(project.root.Get(), Src("enciphered.bin")), BO_OK);
  InterfacePtr<ILayoutNode> node;
  ASSERT_EQ(project.root->FindChild(ATTR_LONG_NAME, u"enciphered.bin", node.Put()), BO_OK);
  // The limit of 1 TiB is far beyond the 11280 bytes asked for, so this stream does not stall. The
  // local pointer keeps it alive through the burn.
  InterfacePtr<StallingStream> stream(new StallingStream(1ull << 40));
  node->SetPtr(ATTR_DATA_STREAM_POINTER, static_cast<IDataStream*>(stream.Get()));
  // Larger than the 10000 bytes of the host file, so a writer that went by the source file would
  // produce the wrong length as well as the wrong bytes.
  node->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 11280);
  ASSERT_EQ(project.Burn(), BO_OK);
  std::string expected = Src("expected.bin");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // compared.
  std::ofstream(expected, std::ios::binary) << std::string(11280, '\x5A');
  ExpectReadersAgree({{"/enciphered.bin", {11280, kTime}}}, {{"/enciphered.bin", expected}});
}

TEST_F(IsoWriteTest, AWriteKilledMidSessionLeavesTheLastSessionReadable) {
  MakeFile(Src("first.txt"), 100, kTime);
  {
    Project first;
    ASSERT_EQ(first.Add(first.root.Get(), Src("first.txt")), BO_OK);
    ASSERT_EQ(first.Burn(), BO_OK);
  }
  auto before = plat::ReadMedium(kLetter);
  uint64_t committed = fs::file_size(Image());
  MakeFile(Src("big.bin"), 16u << 20, kTime);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child writes a second session whose big file never ends.
    Project second;
    second.Import();
    second.Add(second.root.Get(), Src("big.bin"));
    InterfacePtr<ILayoutNode> node;
    second.root->FindChild(ATTR_LONG_NAME, u"big.bin", node.Put());
    // The added reference is not released, as the child ends by SIGKILL or _exit.
    auto* stream = new StallingStream();
    stream->AddRef();
    if (node) node->SetPtr(ATTR_DATA_STREAM_POINTER, static_cast<IDataStream*>(stream));
    second.Burn();
    // _exit keeps the child from running on into the remaining test code and from flushing output
    // buffers copied from the parent.
    _exit(0);
  }
  // Once part of the new session is in the image, the writer dies.
  bool grew = false;
  // Waits at most about 20 seconds, in steps of 10 ms.
  for (int i = 0; i < 2000 && !grew; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ec;
    grew = fs::file_size(Image(), ec) >= committed + (2u << 20);
  }
  kill(child, SIGKILL);
  int status = 0;
  // The child has to be gone before the recorder's state is read, so that nothing can change it
  // any more.
  waitpid(child, &status, 0);
  ASSERT_TRUE(grew);
  auto after = plat::ReadMedium(kLetter);
  ASSERT_TRUE(after);
  // The track count shows that the bytes already appended to the image were not committed as a
  // session.
  EXPECT_EQ(after->tracks.size(), before->tracks.size());
  EXPECT_EQ(after->status, plat::MediumStatus::Appendable);
  Listing expected = {{"/first.txt", {100, kTime}}};
  ExpectReadersAgree(expected, {{"/first.txt", Src("first.txt")}});
  // The next session starts where the committed one ended and reads as the union.
  MakeFile(Src("second.txt"), 200, kTime);
  Project next;
  ASSERT_EQ(next.Import(), BO_OK);
  ASSERT_EQ(next.Add(next.root.Get(), Src("second.txt")), BO_OK);
  ASSERT_EQ(next.Burn(), BO_OK);
  expected["/second.txt"] = {200, kTime};
  ExpectReadersAgree(expected, {{"/first.txt", Src("first.txt")}, {"/second.txt", Src("second.txt")}});
}

TEST_F(IsoWriteTest, AFirstSessionKilledMidWriteLeavesABlankDiscAndNoStrayFile) {
  MakeFile(Src("big.bin"), 16u << 20, kTime);
  std::string folder = m_folder + "/W";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Project first;
    first.Add(first.root.Get(), Src("big.bin"));
    InterfacePtr<ILayoutNode> node;
    first.root->FindChild(ATTR_LONG_NAME, u"big.bin", node.Put());
    auto* stream = new StallingStream();
    stream->AddRef();
    if (node) node->SetPtr(ATTR_DATA_STREAM_POINTER, static_cast<IDataStream*>(stream));
    first.Burn();
    _exit(0);
  }
  // A first session has no committed image to ask the recorder for, so progress is judged by the
  // largest file in its folder.
  auto largestFile = [&] {
    uintmax_t largest = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) largest = std::max(largest, entry.file_size(ec));
    return largest;
  };
  bool grew = false;
  for (int i = 0; i < 2000 && !grew; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    grew = largestFile() >= (2u << 20);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(grew);
  EXPECT_EQ(plat::ReadMedium(kLetter)->status, plat::MediumStatus::Blank);
  // The half-written image is the recorder's own by name: the next blank medium removes it.
  ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // the state file alone
}

TEST_F(IsoWriteTest, ScriptedFaultsEndWithAnErrorAndKeepTheImage) {
  MakeFile(Src("first.txt"), 100, kTime);
  {
    Project first;
    ASSERT_EQ(first.Add(first.root.Get(), Src("first.txt")), BO_OK);
    ASSERT_EQ(first.Burn(), BO_OK);
  }
  auto before = plat::ReadMedium(kLetter);
  MakeFile(Src("big.bin"), 8u << 20, kTime);
  // Gives the number of the last error entry, or BO_OK when there is no progress object, no entry
  // or the entry cannot be read.
  auto errorOf = [](IProgress* progress) -> HRESULT {
    ULONG count = progress ? progress->GetLong(ATTR_ERROR_COUNT) : 0;
    InterfacePtr<IAttributeContainer> entry;
    if (count == 0 || progress->GetErrorEntry(count - 1, entry.Put()) != BO_OK) return BO_OK;
    return entry->GetLong(ATTR_ERROR_NUMBER);
  };
  struct Case {
    const char* name;
    const char* fault;
    DWORD value;
    bool cancel;
    HRESULT expected;
    bool written;
  };
  // The small counts run out and the write then succeeds. The value 0xFFFFFFFF does not run out
  // within the test, so those cases can end only through the cancel.
  const Case cases[] = {
      {"blocks refused a few times", "WriteAgainCount", 3, false, BO_OK, true},
      {"status held a few polls", "StatusHeldRunning", 5, false, BO_OK, true},
      {"status held for ever, cancelled", "StatusHeldRunning", 0xFFFFFFFFu, true, BO_E_CANCELLED, false},
      {"blocks refused for ever, cancelled", "WriteAgainCount", 0xFFFFFFFFu, true, BO_E_CANCELLED, false},
      {"medium full", "MediumFull", 1, false, ENGINE_E_MEDIUM_FULL, false},
      {"device not ready", "DeviceNotReadyCount", 1, false, ENGINE_E_DEVICE_NOT_READY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey);
    // Taken anew for each case, since the cases that succeed add a track for the ones after them.
    auto start = plat::ReadMedium(kLetter);
    Project project;
    ASSERT_EQ(project.Import(), BO_OK);
    ASSERT_EQ(project.Add(project.root.Get(), Src("big.bin")), BO_OK);
    // Set only after the import and the add, so that the fault meets the prepare or the write and
    // not the reading of the disc.
    SetFault(c.fault, c.value);
    InterfacePtr<IProgress> prepare;
    HRESULT hr = project.engine->PrepareForRecording(prepare.Put());
    InterfacePtr<IProgress> writing;
    if (hr == BO_OK) {
      hr = project.engine->WriteToTargets(writing.Put());
      if (c.cancel) writing->Abort();
      // A status held for ever is given up after a bounded number of polls.
      for (int i = 0; hr == BO_OK && i < 500; ++i) {
        HRESULT status = writing->GetStatus(10);
        if (status != BO_S_RUNNING) {
          hr = status;
          break;
        }
        // A cancelled write that still answers running at the last poll is counted as cancelled
        // here; the error entry checked after RecordFinish must still carry that code.
        if (c.cancel && i == 499) hr = BO_E_CANCELLED;
      }
      project.engine->RecordFinish();
    }
    EXPECT_EQ(hr, c.expected);
    if (c.expected != BO_OK) {
      // When the prepare itself refuses, no write progress exists and the error is looked for in
      // the prepare progress.
      EXPECT_EQ(errorOf(writing ? writing.Get() : prepare.Get()), c.expected);
    }
    // Cleared before ImportedFiles reads the disc again.
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey);
    auto after = plat::ReadMedium(kLetter);
    EXPECT_EQ(after->tracks.size(), start->tracks.size() + (c.written ? 1 : 0));
    EXPECT_EQ(ImportedFiles().count("/first.txt"), 1u);
  }
}

TEST_F(IsoWriteTest, PrepareRefusesWhatTheDiscOrItsReadersCannotHold) {
  MakeFile(Src("small.txt"), 10, kTime);
  // Adds a file by name and size alone, so a 4 GiB case needs no such file on disk.
  auto offline = [](IFolderNode* folder, const std::u16string& name, ULONGLONG size) {
    return tmtest::AddOffline(folder, name, size, nullptr, u"", u"Z:\\nowhere\\" + name);
  };
  // folders nested under the root: with the root, levels + 1 levels.
  auto nest = [](Project& p, int levels) {
    InterfacePtr<IFolderNode> folder = p.root;
    for (int i = 0; i < levels; ++i) {
      InterfacePtr<IFolderNode> next;
      folder->AddSingleFolder(u"level", nullptr, next.Put());
      folder = next;
    }
  };
  struct Case {
    const char* name;
    std::function<void(Project&)> build;
    HRESULT expected;
  };
  // U+1F600 takes two UTF-16 units, a surrogate pair, which UCS-2 names cannot express.
  std::u16string surrogate = u"a\U0001F600.txt";
  // 1 << 32 is the first size that no longer fits a 32-bit length. One byte less fits the field
  // but needs 2,097,152 blocks of 2048 bytes, so that case fails on space instead.
  const Case cases[] = {
      {"a file of 4 GiB", [&](Project& p) { offline(p.root.Get(), u"huge.bin", 1ull << 32); }, ENGINE_E_FILE_TOO_LARGE},
      {"a file just below 4 GiB fits no DVD+R of 40 blocks",
       [&](Project& p) { offline(p.root.Get(), u"big.bin", (1ull << 32) - 1); }, ENGINE_E_MEDIUM_FULL},
      {"65,536 folders",
       [](Project& p) {
         // An ISO 9660 path table numbers parent folders with 16 bits, and together with the root
         // these are 65,537 folders.
         for (int i = 0; i < 65536; ++i) p.root->AddSingleFolder((u"f" + plat::Utf8ToUtf16(std::to_string(i))).c_str(), nullptr, nullptr);
       },
       ENGINE_E_TOO_MANY_FOLDERS},
      {"a name of 104 units", [&](Project& p) { offline(p.root.Get(), std::u16string(104, u'x'), 1); },
       ENGINE_E_NAME_TOO_LONG},
      {"a name beyond U+FFFF", [&](Project& p) { offline(p.root.Get(), surrogate, 1); }, ENGINE_E_NAME_NOT_UCS2},
      {"9 levels without deep directories",
       [&](Project& p) {
         // The third argument of 0 turns deep directories off, so the ninth level is refused. The
         // last case builds the same tree without this call and passes.
         p.fileSystem->SetSettings(1, 0, 0);
         nest(p, 8);
       },
       ENGINE_E_TOO_DEEP},
      {"9 levels with deep directories", [&](Project& p) { nest(p, 8); }, BO_OK},
  };
  // The settings are written before the blank medium is loaded, so that the medium is made with
  // them.
  plat::WriteRecorderSettings(kLetter, {plat::kDefaultWriteBufferBytes, 400});
  ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    c.build(project);
    InterfacePtr<IProgress> progress;
    EXPECT_EQ(project.engine->PrepareForRecording(progress.Put()), c.expected);
    // A progress object comes back even from a refused prepare, and it reports the same code at
    // once.
    EXPECT_EQ(progress->GetStatus(0), c.expected);
    project.engine->RecordFinish();
  }
  plat::WriteRecorderSettings(kLetter, plat::RecorderSettings{});
  // Files imported from a disc that is no longer in the tray would be listed over other bytes.
  {
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
    Project first;
    ASSERT_EQ(first.Add(first.root.Get(), Src("small.txt")), BO_OK);
    ASSERT_EQ(first.Burn(), BO_OK);
    Project second;
    ASSERT_EQ(second.Import(), BO_OK);
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
    InterfacePtr<IProgress> progress;
    // The imported file's blocks lie on no track of the new blank medium, hence the outside-track
    // code.
    EXPECT_EQ(second.engine->PrepareForRecording(progress.Put()), ENGINE_E_OUTSIDE_TRACK);
    second.engine->RecordFinish();
  }
  // The disk add takes regular files only.
  std::string fifo = Src("pipe");
  // Opening a pipe that has no writer for reading would block, so the add has to refuse it by its
  // type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Project project;
  EXPECT_EQ(project.root->AddSingleFile(plat::ToWindowsPath(fifo).c_str(), nullptr, nullptr, nullptr),
            ENGINE_E_NOT_REGULAR_FILE);
}

}  // namespace

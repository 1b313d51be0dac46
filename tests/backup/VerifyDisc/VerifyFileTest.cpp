// The disc verifier over virtual recorders of the engine module: a data session written once,
// then read back from copies of its image (intact or altered) against sources that the cases
// change, with the error entries named by path and recorder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "support/EngineBurn.h"
#include "verifydisc/VerifyFile.h"

namespace {

namespace fs = std::filesystem;

// Checks the disc verifier's result codes, error entries, block counts and waits against virtual
// recorders. The suite setup burns one tree onto two discs that differ in their label and keeps
// both images; SetUp rebuilds the sources with the same bytes and times and loads a fresh copy of
// the VERIFY image. A case then alters the image copy, a source, a node or the progress object,
// runs the verifier and compares the entries it left. Image and sources agree only because
// MakeFile is repeatable, so a change to MakeTree affects both sides. A fake clock absorbs the
// verifier's waits.
constexpr char16_t kFirst = u'V';
constexpr char16_t kSecond = u'U';
constexpr int64_t kTime = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr long kTimeNanos = 100000000; // .1 s: a change within the second must not count

// An unset or empty variable falls back to a folder under /tmp. The fixed last part matters
// because SetUpTestSuite deletes this folder with all it holds: only the subfolder goes, not the
// folder the variable names.
std::string Home() {
  const char* home = std::getenv("TM_TEST_HOME");
  return std::string(home && *home ? home : "/tmp/tm-verify") + "/verify";
}

// Sets access and modification time alike. It has to follow the last write to a file, since a
// write moves the modification time. The assertion makes this usable only in functions returning
// void.
void SetTime(const std::string& path, int64_t seconds, long nanos = kTimeNanos) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Bytes that differ by offset and seed.
char PatternByte(uint64_t offset, unsigned seed) {
  // The mixing steps of SplitMix64, of which the lowest byte is kept. A byte depends on offset and
  // seed alone, so a file can be produced from any position without the bytes before it, and 64
  // bytes are enough to find one file's data in an image.
  uint64_t z = offset + uint64_t{seed} * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<char>(z ^ (z >> 31));
}

// size is the length of the whole file and from the offset where its content starts. For big.bin,
// 4 GiB + 10000 and 4 GiB, only 10000 bytes are written; the part before them is a hole that reads
// as zeros.
void MakeFile(const std::string& path, uint64_t size, unsigned seed, uint64_t from = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  out.seekp(static_cast<std::streamoff>(from));
  std::string chunk(65536, '\0');
  // done moves on by a full chunk even after a short one, which still ends the loop. 300000 bytes
  // are written as four chunks of 65536 and one of 37856.
  for (uint64_t done = from; done < size; done += chunk.size()) {
    uint64_t n = std::min<uint64_t>(chunk.size(), size - done);
    for (uint64_t i = 0; i < n; ++i) chunk[i] = PatternByte(done + i, seed);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
  }
  // Closing flushes the buffer; the size check and the time below need the finished file.
  out.close();
  if (fs::file_size(path) < size) fs::resize_file(path, size);
  SetTime(path, kTime);
}

void CopyFile(const std::string& from, const std::string& to) {
  // copy_file without options fails when the target exists, so an earlier copy goes first.
  // Removing a file that is not there is no error.
  fs::remove(to);
  fs::copy_file(from, to);
}

// Flips one byte of the image copy at the first place where the needle's bytes lie.
bool AlterImage(const std::string& image, const std::string& needle, size_t within) {
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.find(needle);
  // False makes LoadCopy fail and with it the case's assertion, so a case cannot go on with an
  // image that was left intact.
  if (at == std::string::npos) return false;
  // Opened for reading and writing without trunc, which keeps the rest of the image.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at + within));
  // Flipping one bit with XOR gives a different value whatever the byte was.
  char flipped = static_cast<char>(bytes[at + within] ^ 0x40);
  out.write(&flipped, 1);
  return true;
}

std::string FileBytes(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // The string has the full size from the start; bytes a short read does not deliver stay zero.
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

// The enciphered form of a source as a stream: a head, then the source's bytes changed, then
// zeros to the end of the node's length (as the cipher stream delivers them).
class XorStream : public CObject<XorStream, IDataStream> {
 public:
  static constexpr const char16_t* kClassName = u"XorStream";
  static constexpr size_t kHead = 1280;
  explicit XorStream(std::string path) : m_path(std::move(path)) {}
  // Starts over from the head: both the file and the position are reset, so one object can be read
  // through more than once.
  HRESULT Open(ULONG, ULONG, ULONG, ULONG, ULONG) override {
    m_in = std::ifstream(m_path, std::ios::binary);
    m_position = 0;
    return m_in ? BO_OK : BO_E_WRITEFAILED;
  }
  // Answers success but moves nothing, so the stream must be read in order from Open on.
  HRESULT Seek(ULONG, ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT Read(BYTE* buffer, ULONG size, ULONG* delivered) override {
    // Example for secret.bin with 70000 bytes in a node of 73728: positions 0 to 1279 are the
    // head, 1280 to 71279 the changed source bytes, and the last 2448 are zeros. m_position lives
    // across calls, so the caller may choose the buffer size.
    for (ULONG i = 0; i < size; ++i, ++m_position) {
      if (m_position < kHead) {
        buffer[i] = static_cast<BYTE>(0xE0 + m_position % 16);
        continue;
      }
      char c = 0;
      // Once the source is used up, get() fails and zeros follow without end. The caller has to
      // stop at the length the node gives.
      buffer[i] = m_in.get(c) ? static_cast<BYTE>(c ^ 0x5A) : 0;
    }
    *delivered = size;
    return BO_OK;
  }
  HRESULT Write(ULONG, ULONG, ULONG) override { return BO_E_BUSY; }
  HRESULT Close() override {
    m_in.close();
    return BO_OK;
  }
  // The length is not known here; the users of this stream set it on the node as kSecretDiscSize.
  ULONGLONG GetSize() override { return 0; }
  HRESULT SetOption(ULONG, ULONG) override { return BO_E_BUSY; }

 private:
  std::string m_path;
  std::ifstream m_in;
  uint64_t m_position = 0;
};

// The layout's side of the disc request.
class DiscRequests : public CObject<DiscRequests, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"DiscRequests";
  // Left empty, the query is answered with BO_E_NOTHANDLED, which is how the "not handled" case is
  // made.
  std::function<HRESULT(IAttributeContainer*)> answer;
  int asked = 0;
  std::u16string label;
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    ++asked;
    EXPECT_EQ(query->GetLong(AttrQueryType), kVerifyDiscQueryType);
    EXPECT_EQ(query->GetLong(AttrCallbackSubtype), kVerifyDiscQuerySubtype);
    InterfacePtr<IDevice> device;
    EXPECT_EQ(query->GetInterface(IDevice::kIid, 0, device.PutVoid()), BO_OK);
    // Kept for the test, which checks that the request names the label of the disc wanted, not
    // that of the disc inserted.
    label = ReadString(query, ATTR_VOLUME_LABEL).value_or(u"");
    return answer ? answer(query) : BO_E_NOTHANDLED;
  }
};

// One engine data project over the tree of a host folder, aimed at the given recorders.
struct Project {
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  InterfacePtr<IProgress> progress;

  // Returns early when the engine object cannot be created and leaves the other pointers empty, so
  // engine is the one to test before use. A letter without a device is skipped and not reported.
  explicit Project(std::vector<char16_t> letters = {kFirst}) {
    if (BoCreate<IProjectEngine>(CLSID_EngineDataProject, engine.Put()) != BO_OK) return;
    InterfacePtr<IBoUnknown> object;
    engine->GetEngineObject(object.Put());
    fileSystem.QueryFrom(object);
    fileSystem->GetRootFolder(root.Put());
    InterfacePtr<IDeviceCollection> devices;
    engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
    for (char16_t letter : letters) {
      InterfacePtr<IDevice> device;
      GetDeviceForDrive(letter, device.Put());
      if (device && devices) devices->Add(device.Get(), 0);
    }
    BoCreate<IProgress>(CLSID_Progress, progress.Put());
  }

  // Adds a file directly and a folder with all below it by calling itself. The first failure ends
  // the walk and is returned; what was added before it stays in the tree.
  HRESULT Add(IFolderNode* folder, const std::string& host) {
    std::u16string name = plat::Utf8ToUtf16(fs::path(host).filename().string());
    if (!fs::is_directory(host)) {
      std::u16string source = plat::ToWindowsPath(host);
      return folder->AddSingleFile(source.c_str(), name.c_str(), nullptr, nullptr);
    }
    InterfacePtr<IFolderNode> sub;
    HRESULT hr = folder->AddSingleFolder(name.c_str(), nullptr, sub.Put());
    if (hr != BO_OK) return hr;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(host)) entries.push_back(entry.path());
    // directory_iterator gives no fixed order. Sorting makes the order of the nodes the same for
    // each project built from the tree.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      hr = Add(sub.Get(), entry.string());
      if (hr != BO_OK) return hr;
    }
    return BO_OK;
  }

  // The path is relative to the root and uses backslashes. The lookup's result code is dropped, so
  // the pointer itself is the only sign of success.
  InterfacePtr<ILayoutNode> Node(const char16_t* path) {
    InterfacePtr<ILayoutNode> node;
    root->FindChildByPath(path, node.Put());
    return node;
  }

  HRESULT Burn() { return tmtest::BurnEngineProject(engine.Get()); }
};

struct ErrorEntry {
  HRESULT code;
  std::string path;
  std::string drive;  // of the entry's device, "" without one
  bool operator==(const ErrorEntry&) const = default;
};
// Lets gtest print an entry readably, the code in hexadecimal, when two lists differ.
std::ostream& operator<<(std::ostream& out, const ErrorEntry& e) {
  return out << std::hex << "{0x" << e.code << std::dec << ", " << e.path << ", " << e.drive << "}";
}

// Reads entries by index until none is delivered and keeps their order, which the tests compare
// too. Each entry must also carry an error text; an empty one fails the running test from here.
std::vector<ErrorEntry> Errors(IProgress* progress) {
  std::vector<ErrorEntry> entries;
  for (ULONG i = 0;; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    if (progress->GetErrorEntry(i, entry.Put()) != BO_OK || !entry) break;
    ErrorEntry e{entry->GetLong(ATTR_ERROR_NUMBER), plat::Utf16ToUtf8(ReadString(entry.Get(), ATTR_LONG_PATH_NAME).value_or(u"")), ""};
    InterfacePtr<IDevice> device;
    // Failures of a source carry no device; for these drive stays empty, as the expected lists
    // have it.
    if (entry->GetInterface(IDevice::kIid, 0, device.PutVoid()) == BO_OK && device)
      e.drive = plat::Utf16ToUtf8(ReadString(device.Get(), ATTR_DRIVE_LETTER).value_or(u""));
    EXPECT_FALSE(ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u"").empty());
    entries.push_back(e);
  }
  return entries;
}

// Shares the two written images among the tests, while sources, image copies, clock and stream
// belong to one test. The images are burned once because SetUp can recreate sources that match
// them exactly.
class VerifyFileTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    fs::remove_all(Home());
    fs::create_directories(Home());
    MakeTree();
    plat::WriteRecorderSettings(kFirst, plat::RecorderSettings{});
    plat::WriteRecorderSettings(kSecond, plat::RecorderSettings{});
    ASSERT_TRUE(plat::AddRecorder(kFirst, "DVD+R", Home() + "/V"));
    ASSERT_TRUE(plat::AddRecorder(kSecond, "DVD+R", Home() + "/U"));
    // The same tree on two discs of different labels; the images are kept as copies.
    for (const char* label : {"VERIFY", "OTHER"}) {
      ASSERT_TRUE(plat::LoadBlankMedium(kFirst));
      Project project;
      ASSERT_TRUE(project.engine);
      ASSERT_EQ(project.Add(project.root.Get(), Src("tree")), BO_OK);
      // On the disc part.bin is an ordinary file. MakeProject later describes the same name as a
      // fragment of big.bin, so both must hold the same 10000 bytes.
      ASSERT_EQ(project.Add(project.root.Get(), Src("part.bin")), BO_OK);
      InterfacePtr<ILayoutNode> secret = project.Node(u"tree\\secret.bin");
      ASSERT_TRUE(secret);
      InterfacePtr<XorStream> stream;
      // The burn takes this file's content from the stream, not from the source, so the image
      // holds the changed bytes that the verification must meet again.
      ASSERT_EQ(MakeObject<XorStream>(stream.Put(), Src("tree/secret.bin")), BO_OK);
      secret->SetPtr(ATTR_DATA_STREAM_POINTER, static_cast<IDataStream*>(stream.Get()));
      // The source's own 70000 bytes would cut the stream short, so the node gets the length of
      // the enciphered form.
      secret->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, kSecretDiscSize);
      project.fileSystem->SetString(ATTR_VOLUME_LABEL, plat::Utf8ToUtf16(label).c_str());
      ASSERT_EQ(project.Burn(), BO_OK) << label;
      // Copied before the eject, while ReadMedium still names the image in the recorder.
      CopyFile(plat::ReadMedium(kFirst)->dataImage, Home() + "/" + label + ".iso");
      ASSERT_TRUE(plat::EjectMedium(kFirst));
    }
  }

  static std::string Src(const std::string& name) { return Home() + "/src/" + name; }
  static std::string Image(const std::string& label) { return Home() + "/" + label + ".iso"; }
  // Exactly 2^32, one more than 32 bits can hold. An offset cut to 32 bits would become 0 and read
  // the hole at the start of big.bin, so the comparison would fail.
  static constexpr uint64_t kBigFragmentAt = 4ull << 30;  // a fragment from 4 GiB on
  static constexpr uint64_t kPartSize = 10000;
  static constexpr uint64_t kSecretSize = 70000;
  // 36 blocks of 2048 bytes. Head and cipher text take 1280 + 70000 = 71280 of them; the other
  // 2448 bytes are zeros.
  static constexpr uint64_t kSecretDiscSize = 73728;  // head, cipher text, padding to whole blocks

  static void MakeTree() {
    MakeFile(Src("tree/a.bin"), 300000, 1);  // two whole chunks and a shorter one
    MakeFile(Src("tree/empty.dat"), 0, 2);
    MakeFile(Src("tree/sub/b.txt"), 5000, 3);
    MakeFile(Src("tree/sub/deeper/c.bin"), kVerifyChunkBytes, 4);
    MakeFile(Src("tree/secret.bin"), kSecretSize, 5);
    // The bytes of a fragment of a large (sparse) file, as the split put them on the disc.
    MakeFile(Src("big.bin"), kBigFragmentAt + kPartSize, 6, kBigFragmentAt);
    // Taken from big.bin itself, so fragment and part cannot differ. The stream below is a
    // temporary that is closed before the time is set.
    std::string part = FileBytes(Src("big.bin"), kBigFragmentAt, kPartSize);
    std::ofstream(Src("part.bin"), std::ios::binary).write(part.data(), static_cast<std::streamsize>(part.size()));
    SetTime(Src("part.bin"), kTime);
  }

  void SetUp() override {
    // Removes what an earlier case changed or added, such as ghost.bin. Tests that loop over cases
    // call SetUp themselves, as gtest runs it once per test and not once per case.
    fs::remove_all(Src(""));
    MakeTree();
    fs::remove_all(Home() + "/work");
    fs::create_directories(Home() + "/work");
    ASSERT_TRUE(LoadCopy(kFirst, "VERIFY"));
    // The second recorder starts empty; a test that uses it loads a disc first.
    plat::EjectMedium(kSecond);
  }

  // A fresh copy of a written image in the recorder's tray, changed by alter first.
  bool LoadCopy(char16_t letter, const std::string& label,
                const std::function<bool(const std::string&)>& alter = nullptr) {
    // The counter gives each copy a name of its own (VERIFY-1.iso, VERIFY-2.iso), so a new copy
    // does not overwrite one that still lies in a tray.
    std::string copy = Home() + "/work/" + label + "-" + std::to_string(++m_copies) + ".iso";
    CopyFile(Image(label), copy);
    // The change is made before the tray is touched; when it fails, the recorder keeps the disc it
    // had.
    if (alter && !alter(copy)) return false;
    plat::EjectMedium(letter);
    std::string error;
    bool loaded = plat::LoadImageMedium(letter, copy, &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }

  // The verification project: the written tree, the fragment node and the stream node.
  std::unique_ptr<Project> MakeProject(std::vector<char16_t> letters = {kFirst}) {
    auto project = std::make_unique<Project>(letters);
    EXPECT_EQ(project->Add(project->root.Get(), Src("tree")), BO_OK);
    std::u16string big = plat::ToWindowsPath(Src("big.bin"));
    InterfacePtr<ILayoutNode> part;
    EXPECT_EQ(project->root->AddSingleFile(big.c_str(), u"part.bin", nullptr, part.Put()), BO_OK);
    // Together these three describe the fragment: a part after the first, starting at block
    // 2097152 (4 GiB / 2048) of the source and 10000 bytes long. The node's source is all of
    // big.bin, so without the length the size could not match the disc.
    part->SetLong(ATTR_FILE_FRAGMENT_NUMBER, 2);
    part->SetLong(ATTR_ADDRESS_IN_BLOCKS, static_cast<ULONG>(kBigFragmentAt / kDataBlockBytes));
    part->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, kPartSize);
    project->fileSystem->SetString(ATTR_VOLUME_LABEL, u"VERIFY");
    // The fixture holds the stream, so it outlives this function and is there when the verifier
    // reads through the plain pointer set on the node.
    EXPECT_EQ(MakeObject<XorStream>(m_stream.Put(), Src("tree/secret.bin")), BO_OK);
    InterfacePtr<ILayoutNode> secret = project->Node(u"tree\\secret.bin");
    secret->SetPtr(ATTR_DATA_STREAM_POINTER, static_cast<IDataStream*>(m_stream.Get()));
    secret->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, kSecretDiscSize);
    return project;
  }

  // Nothing is burned between setup and verification, because the written disc is already in the
  // recorder. Without a layout callback the verifier has nobody to ask for another disc.
  HRESULT Run(Project& project, bool ownWriter = false, IQueryCallback* layout = nullptr) {
    CDiscVerifier verifier;
    HRESULT hr = verifier.SetupVerify(project.engine.Get(), project.progress.Get());
    if (hr != BO_OK) return hr;
    VerifyRequest request;
    request.project = project.engine.Get();
    request.layout = layout;
    request.ownWriter = ownWriter;
    return verifier.Verify(request);
  }

  // Must be declared before m_useClock, which is built from it and, as the later member, is
  // destroyed first.
  plat::FakeClock m_clock;
  plat::ScopedClock m_useClock{m_clock};
  InterfacePtr<XorStream> m_stream;
  int m_copies = 0;
};

// Fixed to the letter of kFirst; a test with the second recorder writes its paths out.
std::string DiscPath(const char* relative) { return std::string("V:\\") + relative; }

TEST_F(VerifyFileTest, EachChangeIsReportedWithItsFile) {
  struct Case {
    const char* name;
    std::function<void(VerifyFileTest&, Project&)> change;
    HRESULT result;
    std::vector<ErrorEntry> errors;  // paths: "V:\..." on the disc, "src:..." a source
  };
  auto source = [](const char* name) { return "src:" + std::string(name); };
  const Case cases[] = {
      {"clean", nullptr, BO_OK, {}},
      {"byte of the last, shorter chunk",
       [](VerifyFileTest& t, Project&) {
         ASSERT_TRUE(t.LoadCopy(kFirst, "VERIFY", [](const std::string& image) {
           // 262144 is two chunks of 131072, so the search text is the start of the third, shorter
           // chunk and the changed byte lies at 262154 of the file.
           return AlterImage(image, FileBytes(Src("tree/a.bin"), 262144, 64), 10);
         }));
       },
       BO_E_VERIFYCONTENT, {{BO_E_VERIFYCONTENT, DiscPath("tree\\a.bin"), "V"}}},
      {"byte of a file that is one whole chunk",
       [](VerifyFileTest& t, Project&) {
         ASSERT_TRUE(t.LoadCopy(kFirst, "VERIFY", [](const std::string& image) {
           return AlterImage(image, FileBytes(Src("tree/sub/deeper/c.bin"), 0, 64), 0);
         }));
       },
       BO_E_VERIFYCONTENT, {{BO_E_VERIFYCONTENT, DiscPath("tree\\sub\\deeper\\c.bin"), "V"}}},
      {"size",
       [](VerifyFileTest&, Project&) {
         // 5001 bytes still fill three blocks, as 5000 do, so the difference shows only in the
         // exact byte size. The time is set back, or the append would have changed it too.
         std::ofstream(Src("tree/sub/b.txt"), std::ios::binary | std::ios::app) << 'x';
         SetTime(Src("tree/sub/b.txt"), kTime);
       },
       BO_E_VERIFYSIZE, {{BO_E_VERIFYSIZE, DiscPath("tree\\sub\\b.txt"), "V"}}},
      {"time one second later", [](VerifyFileTest&, Project&) { SetTime(Src("tree/sub/b.txt"), kTime + 1); },
       BO_E_VERIFYDATE, {{BO_E_VERIFYDATE, DiscPath("tree\\sub\\b.txt"), "V"}}},
      {"time one second earlier", [](VerifyFileTest&, Project&) { SetTime(Src("tree/a.bin"), kTime - 1, 999000000); },
       BO_E_VERIFYDATE, {{BO_E_VERIFYDATE, DiscPath("tree\\a.bin"), "V"}}},
      {"milliseconds only", [](VerifyFileTest&, Project&) { SetTime(Src("tree/sub/b.txt"), kTime, 987000000); },
       BO_OK, {}},
      {"empty file: its time is compared", [](VerifyFileTest&, Project&) { SetTime(Src("tree/empty.dat"), kTime + 60); },
       BO_E_VERIFYDATE, {{BO_E_VERIFYDATE, DiscPath("tree\\empty.dat"), "V"}}},
      {"source gone", [](VerifyFileTest&, Project&) { fs::remove(Src("tree/sub/deeper/c.bin")); },
       BO_E_WRITEFAILED, {{BO_E_WRITEFAILED, source("tree/sub/deeper/c.bin"), ""}}},
      {"file missing on the disc",
       [](VerifyFileTest&, Project& p) {
         // Added to the project after the images were written, so the source exists and the disc
         // lacks it. The entry therefore names the path on the disc and the recorder.
         MakeFile(Src("ghost.bin"), 10, 7);
         InterfacePtr<ILayoutNode> folder = p.Node(u"tree\\sub");
         InterfacePtr<IFolderNode> sub;
         sub.QueryFrom(folder);
         sub->AddSingleFile(plat::ToWindowsPath(Src("ghost.bin")).c_str(), u"ghost.bin", nullptr, nullptr);
       },
       BO_E_WRITEFAILED, {{BO_E_WRITEFAILED, DiscPath("tree\\sub\\ghost.bin"), "V"}}},
      {"cached source compared with the node's time",
       [](VerifyFileTest&, Project& p) {
         CopyFile(Src("tree/a.bin"), Src("cached-a.bin"));
         // An hour off the written time: the case passes only when the time comes from the node
         // and not from the copy.
         SetTime(Src("cached-a.bin"), kTime + 3600);
         InterfacePtr<ILayoutNode> node = p.Node(u"tree\\a.bin");
         node->SetString(ATTR_LONG_PATH_NAME, plat::ToWindowsPath(Src("cached-a.bin")).c_str());
         node->SetBool(AttrSourceCached, true);
         // A file time counts units of 100 ns, hence ten million per second on top of the constant
         // for the Unix epoch. The missing tenth of a second does not matter, as times are
         // compared by whole seconds.
         node->SetLongLong(ATTR_FILETIME_64_BIT, plat::kFileTimeUnixEpoch + kTime * 10000000ull);
       },
       BO_OK, {}},
      {"a copy that is not marked cached has its own time",
       [](VerifyFileTest&, Project& p) {
         CopyFile(Src("tree/a.bin"), Src("cached-a.bin"));
         SetTime(Src("cached-a.bin"), kTime + 3600);
         // The same copy as in the case before, but without the cached mark and the node's time,
         // so its own later time counts and is reported.
         p.Node(u"tree\\a.bin")->SetString(ATTR_LONG_PATH_NAME, plat::ToWindowsPath(Src("cached-a.bin")).c_str());
       },
       BO_E_VERIFYDATE, {{BO_E_VERIFYDATE, DiscPath("tree\\a.bin"), "V"}}},
      {"fragment of the source from 4 GiB on: bytes there changed",
       [](VerifyFileTest&, Project&) {
         std::fstream f(Src("big.bin"), std::ios::binary | std::ios::in | std::ios::out);
         // The fifth byte after the fragment's start. The time is put back afterwards, so that
         // content is the one difference left.
         f.seekp(static_cast<std::streamoff>(kBigFragmentAt + 5));
         f.put('\x7F');
         f.close();
         SetTime(Src("big.bin"), kTime);
       },
       BO_E_VERIFYCONTENT, {{BO_E_VERIFYCONTENT, DiscPath("part.bin"), "V"}}},
      {"fragment longer than what its source still holds: a short read",
       [](VerifyFileTest&, Project&) {
         // Leaves 9900 of the fragment's 10000 bytes. The fault lies with the source, so the entry
         // names big.bin and no recorder.
         fs::resize_file(Src("big.bin"), kBigFragmentAt + kPartSize - 100);
         SetTime(Src("big.bin"), kTime);
       },
       BO_E_WRITEFAILED, {{BO_E_WRITEFAILED, source("big.bin"), ""}}},
      {"enciphered file tampered on the disc",
       [](VerifyFileTest& t, Project&) {
         ASSERT_TRUE(t.LoadCopy(kFirst, "VERIFY", [](const std::string& image) {
           // Builds the search text as XorStream put it on the disc: source bytes XOR 0x5A. Source
           // offset 40000 lies at 1280 + 40000 = 41280 of the written file.
           std::string plain = FileBytes(Src("tree/secret.bin"), 40000, 64);
           for (char& c : plain) c = static_cast<char>(c ^ 0x5A);
           return AlterImage(image, plain, 3);
         }));
       },
       BO_E_VERIFYCONTENT, {{BO_E_VERIFYCONTENT, DiscPath("tree\\secret.bin"), "V"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto project = MakeProject();
    // Runs after the project is built, because some changes work on its nodes and the tree must
    // not pick up files the change adds.
    if (c.change) c.change(*this, *project);
    EXPECT_EQ(Run(*project), c.result);
    std::vector<ErrorEntry> expected = c.errors;
    // The marked source paths depend on the home folder, so they are made into full Windows paths
    // here: "src:big.bin" loses its four-character mark and goes through Src().
    for (ErrorEntry& e : expected) {
      if (e.path.rfind("src:", 0) == 0) e.path = plat::Utf16ToUtf8(plat::ToWindowsPath(Src(e.path.substr(4))));
    }
    // The lists must be equal, so a second entry for the same file or one for an untouched file
    // fails the case.
    EXPECT_EQ(Errors(project->progress.Get()), expected);
  }
}

TEST_F(VerifyFileTest, EveryByteIsCompared) {
  // The verified blocks cover every file: a.bin 147, c.bin 64, b.txt 3, secret 36, part 5.
  auto project = MakeProject();
  CDiscVerifier verifier;
  ASSERT_EQ(verifier.SetupVerify(project->engine.Get(), project->progress.Get()), BO_OK);
  VerifyRequest request;
  request.project = project->engine.Get();
  ASSERT_EQ(verifier.Verify(request), BO_OK);
  // 255 blocks, each file rounded up by itself; empty.dat adds none. The secret counts with its
  // 73728 bytes on the disc, not with the 70000 of its source.
  EXPECT_EQ(verifier.VerifiedBlocks(), 147u + 64u + 3u + 36u + 5u);
}

// Different files are altered on the two discs, so each entry can be traced to its recorder. The
// list also fixes the order: the recorder added first reports first.
TEST_F(VerifyFileTest, EachRecorderIsJudgedOnItsOwn) {
  ASSERT_TRUE(LoadCopy(kSecond, "VERIFY", [](const std::string& image) {
    return AlterImage(image, FileBytes(Src("tree/sub/b.txt"), 100, 64), 0);
  }));
  // The first recorder fails a file first; the second must still be compared on its own.
  ASSERT_TRUE(LoadCopy(kFirst, "VERIFY", [](const std::string& image) {
    return AlterImage(image, FileBytes(Src("tree/a.bin"), 0, 64), 0);
  }));
  auto project = MakeProject({kFirst, kSecond});
  EXPECT_EQ(Run(*project), BO_E_VERIFYCONTENT);
  EXPECT_EQ(Errors(project->progress.Get()),
            (std::vector<ErrorEntry>{{BO_E_VERIFYCONTENT, "V:\\tree\\a.bin", "V"},
                                     {BO_E_VERIFYCONTENT, "U:\\tree\\sub\\b.txt", "U"}}));
}

TEST_F(VerifyFileTest, TwoGoodRecordersMatch) {
  ASSERT_TRUE(LoadCopy(kSecond, "VERIFY"));
  auto project = MakeProject({kFirst, kSecond});
  EXPECT_EQ(Run(*project), BO_OK);
  EXPECT_TRUE(Errors(project->progress.Get()).empty());
}

TEST_F(VerifyFileTest, WrongDisc) {
  struct Case {
    const char* name;
    // False passes no callback at all, which differs from a callback that leaves the query
    // unhandled: the result is the same, but asked stays 0.
    bool handler;
    std::function<HRESULT(IAttributeContainer*)> answer;
    HRESULT result;
    int asked;
  };
  const Case cases[] = {
      {"inserted and accepted: checked again",
       true,
       [this](IAttributeContainer* query) {
         // Changes the disc while the verifier waits for the answer, as a user would. Accepting
         // alone is not enough, since the disc is checked again.
         LoadCopy(kFirst, "VERIFY");
         return query->SetBool(AttrCallbackAccepted, true);
       },
       BO_OK, 1},
      {"cancelled", true, [](IAttributeContainer* query) { return query->SetBool(AttrCallbackAccepted, false); },
       BO_E_CANCELLED, 1},
      {"not handled", true, nullptr, BO_E_CANCELLED, 1},
      {"nobody to ask", false, nullptr, BO_E_CANCELLED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This disc was written from the same tree and differs in its label, so the label alone must
    // give it away.
    ASSERT_TRUE(LoadCopy(kFirst, "OTHER"));
    auto project = MakeProject();
    InterfacePtr<DiscRequests> requests;
    ASSERT_EQ(MakeObject<DiscRequests>(requests.Put()), BO_OK);
    requests->answer = c.answer;
    EXPECT_EQ(Run(*project, false, c.handler ? requests.Get() : nullptr), c.result);
    EXPECT_EQ(requests->asked, c.asked);
    if (c.asked) {
      EXPECT_EQ(requests->label, u"VERIFY");
    }
    auto errors = Errors(project->progress.Get());
    if (c.result == BO_OK) {
      EXPECT_TRUE(errors.empty());
    } else {
      // The recorder's failure, then that nothing was verified.
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_EQ(errors[0], (ErrorEntry{BO_E_CANCELLED, "V:", "V"}));
      EXPECT_EQ(errors[1].code, BO_E_CANCELLED);
    }
  }
}

// With a matching disc in the first recorder something was verified, so the closing entry that
// WrongDisc expects is absent and the second recorder's failure stands alone.
TEST_F(VerifyFileTest, ARecorderWithoutTheDiscFailsEvenWhenAnotherMatches) {
  ASSERT_TRUE(LoadCopy(kSecond, "OTHER"));
  auto project = MakeProject({kFirst, kSecond});
  EXPECT_EQ(Run(*project), BO_E_CANCELLED);
  EXPECT_EQ(Errors(project->progress.Get()), (std::vector<ErrorEntry>{{BO_E_CANCELLED, "U:", "U"}}));
}

TEST_F(VerifyFileTest, NothingToVerifyIsNoSuccess) {
  struct Case {
    const char* name;
    std::function<void(Project&)> before;
    bool ownWriter;
    HRESULT result;
  };
  const Case cases[] = {
      {"blank medium", [](Project&) { ASSERT_TRUE(plat::LoadBlankMedium(kFirst)); }, false, BO_E_CANCELLED},
      {"empty tray", [](Project&) { plat::EjectMedium(kFirst); }, false, BO_E_CANCELLED},
      {"the write failed",
       [](Project& p) {
         // An error without a device is not tied to one recorder, so nothing is verified, although
         // the right disc is in the tray.
         InterfacePtr<IAttributeContainer> entry;
         p.progress->AddError(ENGINE_E_WRITE_FAILED, entry.Put());
         entry->SetString(ATTR_ERROR_STRING, u"write failed");
       },
       false,
       BO_E_CANCELLED},
      {"written by the own writer", nullptr, true, BO_E_NOTIMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto project = MakeProject();
    if (c.before) c.before(*project);
    // The "write failed" case starts with one entry. Counting first proves that the verifier added
    // an entry of its own, which must be the last one and carry the result code.
    ULONG errorsBefore = project->progress->GetLong(ATTR_ERROR_COUNT);
    EXPECT_EQ(Run(*project, c.ownWriter), c.result);
    auto errors = Errors(project->progress.Get());
    ASSERT_GT(errors.size(), errorsBefore);
    EXPECT_EQ(errors.back().code, c.result);
  }
}

TEST_F(VerifyFileTest, AnErrorOfAnotherRecorderSkipsOnlyThatRecorder) {
  ASSERT_TRUE(LoadCopy(kSecond, "OTHER"));
  auto project = MakeProject({kFirst, kSecond});
  InterfacePtr<IDevice> second;
  ASSERT_EQ(GetDeviceForDrive(kSecond, second.Put()), BO_OK);
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(project->progress->AddError(ENGINE_E_WRITE_FAILED, entry.Put()), BO_OK);
  entry->SetString(ATTR_ERROR_STRING, u"write failed");
  // Ties the error to the second recorder. That one holds the wrong disc and would fail the run if
  // it were looked at; BO_OK and an unchanged count of 1 show that it was skipped.
  entry->AddInterface(IDevice::kIid, second.Get(), false);
  EXPECT_EQ(Run(*project), BO_OK);
  EXPECT_EQ(project->progress->GetLong(ATTR_ERROR_COUNT), 1u);
}

TEST_F(VerifyFileTest, SetupVerifyKeepsTheDiscInTheRecorderUntilTheEnd) {
  auto project = MakeProject();
  project->engine->SetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_OPERATIONS, true);
  project->fileSystem->SetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT, 10);
  // The overhead of 10 blocks belongs to the file system and not to file content, so it is left
  // out of the length the verification announces.
  ULONG total = project->fileSystem->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS) - 10;
  ASSERT_GT(total, 0u);
  CDiscVerifier verifier;
  ASSERT_EQ(verifier.SetupVerify(project->engine.Get(), project->progress.Get()), BO_OK);
  EXPECT_FALSE(project->engine->GetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_OPERATIONS));
  EXPECT_FALSE(project->engine->GetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_RELEASE));
  InterfacePtr<IAttributeContainer> partial;
  // The setup's own partial progress is the last in the list. The pointer is kept, so the same
  // object shows the announced length now and the processed length after Verify.
  ASSERT_EQ(project->progress->GetPartialProgress(project->progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT) - 1,
                                                  partial.Put()),
            BO_OK);
  EXPECT_EQ(partial->GetLong(ATTR_LENGTH_IN_BLOCKS), total);
  VerifyRequest request;
  request.project = project->engine.Get();
  ASSERT_EQ(verifier.Verify(request), BO_OK);
  EXPECT_EQ(partial->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), total);
  // The settings were on: the disc goes once the verification is over.
  auto medium = plat::ReadMedium(kFirst);
  ASSERT_TRUE(medium);
  // Setup turned the eject off, yet the tray ends up empty, so the verifier remembered the wish
  // and carried it out itself.
  EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium);
}

TEST_F(VerifyFileTest, ACancelEndsTheVerificationWithoutBlamingTheRecorders) {
  struct Case {
    const char* name;
    bool secondHoldsOther;
  };
  for (const Case& c : {Case{"both hold the disc", false}, Case{"the second holds another", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadCopy(kSecond, c.secondHoldsOther ? "OTHER" : "VERIFY"));
    auto project = MakeProject({kFirst, kSecond});
    CDiscVerifier verifier;
    ASSERT_EQ(verifier.SetupVerify(project->engine.Get(), project->progress.Get()), BO_OK);
    // Aborted after the setup and before the first read: a cancel by the user must give no error
    // entries, not even for a recorder that holds the wrong disc, and no verified blocks.
    project->progress->Abort();
    VerifyRequest request;
    request.project = project->engine.Get();
    EXPECT_EQ(verifier.Verify(request), BO_E_CANCELLED);
    EXPECT_TRUE(Errors(project->progress.Get()).empty());
    EXPECT_EQ(verifier.VerifiedBlocks(), 0u);
  }
}

TEST_F(VerifyFileTest, VerifyWithoutSetupAnswersNotFound) {
  auto project = MakeProject();
  CDiscVerifier verifier;
  VerifyRequest request;
  request.project = project->engine.Get();
  EXPECT_EQ(verifier.Verify(request), BO_E_NOTFOUND);
  // The missing project is judged before the missing setup, so the same verifier now answers with
  // another code.
  request.project = nullptr;
  EXPECT_EQ(verifier.Verify(request), BO_E_INVALIDARG);
}

TEST_F(VerifyFileTest, OnlyTheFirstFileWaitsForTheDisc) {
  // Two files missing on the disc: the first is tried six times a second apart, the second once.
  auto project = std::make_unique<Project>();
  // Set by hand because this project is not made by MakeProject. The label has to match the disc,
  // or the run would end as a wrong disc before it came to the files.
  project->fileSystem->SetString(ATTR_VOLUME_LABEL, u"VERIFY");
  MakeFile(Src("ghost1.bin"), 10, 7);
  MakeFile(Src("ghost2.bin"), 10, 8);
  for (const char* name : {"ghost1.bin", "ghost2.bin"}) {
    std::u16string wide = plat::Utf8ToUtf16(name);
    ASSERT_EQ(project->root->AddSingleFile(plat::ToWindowsPath(Src(name)).c_str(), wide.c_str(), nullptr, nullptr),
              BO_OK);
  }
  // Loading the disc in SetUp may already have used the clock, so only the difference counts.
  uint64_t before = m_clock.SleptMs();
  EXPECT_EQ(Run(*project), BO_E_WRITEFAILED);
  // The mount probe: 2 s around the file-system switch, 3 s, again 2 s, then 6 s; the first
  // file: five retries of 1 s.
  EXPECT_EQ(m_clock.SleptMs() - before, 2000u + 3000u + 2000u + 6000u + 5000u);
  EXPECT_EQ(Errors(project->progress.Get()).size(), 2u);
}

}  // namespace

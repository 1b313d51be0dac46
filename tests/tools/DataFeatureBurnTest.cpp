// A compressed, enciphered data burn with hidden names, as a person runs it, read back without
// the library: every file of the written disc is decoded by the tests' own stream decoder
// (zlib inflate and the reference AES-128M), the disc's layout file is deciphered the same way
// and read for its cipher settings and the real names of the disguised entries, and the disc
// is imported back through `data list` and taken over by an appended session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "StreamDecoder.h"
#include "TargetRestore.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"
#include "support/ClientRun.h"

namespace {

namespace fs = std::filesystem;
using tmtest::ClientRun;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCompressEncipher = 3;  // the stream's write flags of such a burn
constexpr uint32_t kEncipherOnly = 2;      // the special files are enciphered, not compressed
const std::u16string kPassword = u"correct horse";

ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-feature", name); }

void Write(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes TextLike(size_t size, uint32_t seed) {
  static const char* words[] = {"disc ", "session ", "folder\n", "block ", "name ", "track "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += words[random() % 6];
  text.resize(size);
  return TextBytes(text);
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

bool Contains(const Bytes& haystack, const std::u16string& text) {
  const auto* first = reinterpret_cast<const uint8_t*>(text.data());
  return std::search(haystack.begin(), haystack.end(), first, first + text.size() * 2) != haystack.end();
}

// What a disc written from the sources must hold: each source, by its path below the disc's
// root ("src/sub/noise.bin"), decoded bit for bit from the disc file its layout file names;
// the layout file enciphered, with hidden names and without the set's spanning section.
void CheckDisc(const std::string& folder, const std::map<std::string, Bytes>& sources) {
  fixture::VolumeFiles disc;
  fixture::ReadVolumeFiles(u"V:\\", &disc);
  if (::testing::Test::HasFatalFailure()) return;

  // The private folder holds the enciphered layout file, never one in clear.
  EXPECT_EQ(disc.count(u"\\$BEXIL$\\LAYOUT.kfl"), 0u);
  EXPECT_EQ(disc.count(u"\\$BEXIL$\\Encrypt.id"), 1u);
  ASSERT_EQ(disc.count(u"\\$BEXIL$\\LAYOUT.$cr"), 1u);
  const Bytes& stored = disc.at(u"\\$BEXIL$\\LAYOUT.$cr");
  EXPECT_FALSE(Contains(stored, u"[CryptInfo]"));
  auto layoutText = fixture::DecodeStream(stored, kEncipherOnly, kPassword);
  ASSERT_TRUE(layoutText) << "the layout file does not decipher";
  EXPECT_FALSE(fixture::DecodeStream(stored, kEncipherOnly, u"wrong password") == layoutText);
  const std::string layoutHost = folder + "/layout-read.kfl";
  Write(layoutHost, *layoutText);
  const std::u16string layoutPath = plat::ToWindowsPath(layoutHost);

  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(layoutPath));
  ASSERT_NE(reader.CryptInfo(), nullptr);
  EXPECT_EQ(reader.CryptInfo()->bEncrypted, 1);
  EXPECT_EQ(reader.CryptInfo()->bHideFilename, 1);
  EXPECT_EQ(reader.OverSpanInfo(), nullptr) << "a single disc is no spanned set";

  // Each tree entry: its disguised name on the disc, its real name in the layout file.
  fixture::RestoredFiles restored;
  std::string error;
  ASSERT_TRUE(fixture::DecodeThroughLayoutFile(disc, *layoutText, folder + "/layout-tree.kfl", kCompressEncipher,
                                               kPassword, &restored, &error))
      << error;
  for (const auto& [path, bytes] : sources) {
    auto found = restored.find(path);
    ASSERT_NE(found, restored.end()) << path << " is not in the layout file";
    EXPECT_TRUE(found->second == bytes) << path << ": " << found->second.size() << " of " << bytes.size() << " bytes";
  }
  EXPECT_EQ(restored.size(), sources.size());
  // No name of the tree shows on the disc.
  for (const auto& [path, bytes] : disc) {
    for (const auto& [source, content] : sources) {
      EXPECT_EQ(plat::Utf16ToUtf8(path).find(fs::path(source).filename().string()), std::string::npos) << source;
    }
  }
}

// The disc imported back through `data list` with the password: every source and the empty
// folder under its real name, nothing of the private folder or the hidden names.
void CheckListing(const std::string& folder, const std::map<std::string, Bytes>& sources) {
  ClientRun list = Client("data list --drive V --password-file " + folder + "/pw");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const auto& [path, bytes] : sources) {
    const std::string line = "/" + path + "\t";
    EXPECT_NE(list.output.find(line), std::string::npos) << line << "\n" << list.output;
  }
  EXPECT_NE(list.output.find("/src/void/\t"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("$BEXIL$"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("F0000000"), std::string::npos) << list.output;
}

TEST(ClientDataFeatureBurn, CompressedEncipheredDiscDecodesAndImportsWithItsNames) {
  const std::string folder = TestFolder("feature-burn");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add V --medium CD-R --folder " + folder + "/V").exitCode, 0);
  std::ofstream(folder + "/pw") << plat::Utf16ToUtf8(kPassword) << "\n";

  // Chunk edges (a whole chunk, one byte over), empty, incompressible and text-like files.
  std::map<std::string, Bytes> sources = {
      {"src/letters.txt", TextLike(300000, 1)},
      {"src/Read me.txt", TextBytes("alpha")},
      {"src/sub/noise.bin", Noise(150000, 2)},
      {"src/sub/empty.dat", {}},
      {"src/sub/deep/chunk.bin", Noise(65536, 3)},
      {"src/sub/deep/chunk-and-one.txt", TextLike(65537, 4)},
  };
  for (const auto& [path, bytes] : sources) Write(folder + "/" + path, bytes);
  fs::create_directories(folder + "/src/void");

  const std::string options = " --compress --encrypt --password-file " + folder + "/pw --hidden-names --threads 4 ";
  ClientRun burn = Client("data burn --drive V" + options + folder + "/src");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_EQ(burn.output.find(plat::Utf16ToUtf8(kPassword)), std::string::npos) << burn.output;
  EXPECT_EQ(plat::ReadMedium(u'V')->SessionCount(), 1u);
  {
    SCOPED_TRACE("first session");
    CheckDisc(folder, sources);
  }

  // Imported back with the password: the real names, the empty folder too.
  CheckListing(folder, sources);

  // An appended session takes the disc over with the same password: a file replaced, one
  // added, the rest carried at their extents, all of it readable through the new layout file.
  const std::map<std::string, Bytes> second = {
      {"src/Read me.txt", TextBytes("second version")},
      {"src/more/added.txt", TextLike(70000, 5)},
  };
  for (const auto& [path, bytes] : second) {
    Write(folder + "/v2/" + path, bytes);
    sources[path] = bytes;
  }
  ClientRun append = Client("data burn --drive V --append" + options + folder + "/v2/src");
  ASSERT_EQ(append.exitCode, 0) << append.output;
  EXPECT_EQ(plat::ReadMedium(u'V')->SessionCount(), 2u);
  {
    SCOPED_TRACE("appended session");
    CheckDisc(folder, sources);
  }
  CheckListing(folder, sources);
}

// Hostile input: a password file that is a FIFO, cut short or empty, and a source folder
// named "..", for the burn, the listing and the appended session. Nothing is written, and
// the disc keeps its sessions.
TEST(ClientDataFeatureBurn, HostileInputIsRefusedAndLeavesTheDisc) {
  const std::string folder = TestFolder("feature-burn-hostile");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add V --medium CD-R --folder " + folder + "/V").exitCode, 0);
  std::ofstream(folder + "/pw") << plat::Utf16ToUtf8(kPassword) << "\n";
  std::ofstream(folder + "/truncated") << "correct";  // the first characters, no line end
  std::ofstream(folder + "/empty");
  ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
  Write(folder + "/src/a.txt", TextBytes("alpha"));
  Write(folder + "/outer/inner/b.txt", TextBytes("bee"));
  const std::string options = " --compress --encrypt --hidden-names --threads 4 --password-file ";
  ASSERT_EQ(Client("data burn --drive V" + options + folder + "/pw " + folder + "/src").exitCode, 0);

  struct Case {
    std::string command;
    int exitCode;
    const char* says;
  } cases[] = {
      {"data burn --drive V --append" + options + folder + "/fifo " + folder + "/src", 1, "is no regular file"},
      {"data burn --drive V --append" + options + folder + "/empty " + folder + "/src", 1, "holds no password"},
      // A password cut short is another password: the disc is not taken over, and the
      // client says why (it said only "cancelled").
      {"data burn --drive V --append" + options + folder + "/truncated " + folder + "/src", 1,
       "does not fit it: 0x35000002"},
      {"data burn --drive V --append " + folder + "/src", 1, "its password is needed (--encrypt --password-file FILE): 0x80040402"},
      {"data list --drive V --password-file " + folder + "/fifo", 1, "is no regular file"},
      {"data list --drive V --password-file " + folder + "/truncated", 1, "does not fit it: 0x35000002"},
      {"data list --drive V", 1, "its password is needed (--password-file FILE): 0x80040402"},
      // ".." names the folder above: the source is that folder, under its own name.
      {"data burn --drive V --append" + options + folder + "/pw " + folder + "/outer/inner/..", 0, "session 2 written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ClientRun run = Client(c.command);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(plat::Utf16ToUtf8(kPassword)), std::string::npos) << run.output;
  }
  ClientRun list = Client("data list --drive V --password-file " + folder + "/pw");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("/outer/inner/b.txt\t"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("/src/a.txt\t"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("/../"), std::string::npos) << list.output;
}

// A disc enciphered without hidden names and without compression (the engine writes it): taken
// over and read back with its password, refused with the wrong one or none. Its "Encrypt.id",
// which the import deciphers to check the password, went in clear and fitted no password.
TEST(ClientDataFeatureBurn, EncipheredDiscTakesOnlyItsPassword) {
  const std::string folder = TestFolder("feature-burn-plain-cipher");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add W --medium CD-R --folder " + folder + "/W").exitCode, 0);
  std::ofstream(folder + "/pw") << plat::Utf16ToUtf8(kPassword) << "\n";
  std::ofstream(folder + "/wrong") << "not the password\n";
  Write(folder + "/one/a.txt", TextBytes("alpha"));
  Write(folder + "/two/b.txt", TextBytes("bee"));
  ClientRun burn = Client("data burn --drive W --encrypt --password-file " + folder + "/pw " + folder + "/one");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  struct Case {
    std::string command;
    int exitCode;
    const char* says;
  } cases[] = {
      {"data burn --drive W --append --encrypt --password-file " + folder + "/wrong " + folder + "/two", 1,
       "does not fit it: 0x35000002"},
      {"data burn --drive W --append " + folder + "/two", 1, "0x80040402"},
      {"data list --drive W --password-file " + folder + "/wrong", 1, "0x35000002"},
      {"data list --drive W --password-file " + folder + "/pw", 0, "/one/a.txt\t"},
      {"data burn --drive W --append --encrypt --password-file " + folder + "/pw " + folder + "/two", 0,
       "session 2 written"},
      {"data list --drive W --password-file " + folder + "/pw", 0, "/two/b.txt\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ClientRun run = Client(c.command);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

}  // namespace

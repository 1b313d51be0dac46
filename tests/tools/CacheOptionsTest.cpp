// The disc-writing commands' questions and caching options, run as a person would run them: a
// recorder holding a disc it cannot write (a closed disc, a loaded image) is asked to take a
// writable medium, answered by --insert or cancelled without one; --cache-all and
// --cache-folder on data burn and audio burn, with their usage errors; --help tells them; a
// recorder's own disc (files, CD tracks) burnt onto a new medium in the same recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/CdImageBuilder.h"
#include "support/ClientRun.h"

namespace {

namespace fs = std::filesystem;
using tmtest::ClientRun;

ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-cache", name); }

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool Has(const ClientRun& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

// A recorder T holding a closed disc of one file, and the image of that disc copied out.
class ClientWritableMedium : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = TestFolder(std::string("cache-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(Client("register").exitCode, 0);
    ClientRun add = Client("drive add T --medium CD-R --folder " + folder + "/T");
    ASSERT_EQ(add.exitCode, 0) << add.output;
    Write(folder + "/first.txt", "the first disc");
    Write(folder + "/second.txt", "the second disc");
    ClientRun burn = Client("data burn --drive T --close --label First " + folder + "/first.txt");
    ASSERT_EQ(burn.exitCode, 0) << burn.output;
  }
  std::string folder;
};

TEST_F(ClientWritableMedium, AClosedDiscIsReplacedOnlyWhenAnswered) {
  struct Case {
    const char* name;
    std::string inserts;
    int exitCode;
    const char* code;       // in the output of a failure
    bool written;           // second.txt on the disc in T afterwards
  };
  const Case cases[] = {
      {"no answer cancels", "", 1, "0x00000007", false},
      {"an answer for another drive cancels", "--insert S:=blank", 1, "0x00000007", false},
      {"an image that cannot be loaded fails", "--insert T=" + folder + "/missing.iso", 1, "0x0000000C", false},
      {"a blank medium is written", "--insert T:=blank", 0, "", true},
      {"answers are used in order", "--insert T=" + folder + "/missing.iso --insert T=blank", 1, "0x0000000C", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun burn = Client("data burn --drive T " + c.inserts + " " + folder + "/second.txt");
    EXPECT_EQ(burn.exitCode, c.exitCode) << burn.output;
    EXPECT_TRUE(Has(burn, "T: the medium cannot be written (0x21000045")) << burn.output;
    if (c.exitCode != 0) {
      EXPECT_TRUE(Has(burn, c.code)) << burn.output;
    }
    ClientRun list = Client("data list --drive T");
    // Written: the new disc holds second.txt alone; else the closed disc is still in T.
    EXPECT_EQ(Has(list, "/second.txt\t15\t"), c.written) << list.output;
    EXPECT_EQ(Has(list, "0x35000020"), !c.written) << list.output;
    // The closed disc again for the next case.
    ASSERT_EQ(Client("drive load T blank").exitCode, 0);
    ASSERT_EQ(Client("data burn --drive T --close " + folder + "/first.txt").exitCode, 0);
  }
}

TEST_F(ClientWritableMedium, ALoadedImageIsOnlyReadAndReplacedWhenAnswered) {
  // An appendable disc's image copied out and loaded is one the recorder did not write.
  ASSERT_EQ(Client("drive load T blank").exitCode, 0);
  ASSERT_EQ(Client("data burn --drive T --label Image " + folder + "/first.txt").exitCode, 0);
  ClientRun shelf = Client("drive eject T");
  ASSERT_EQ(shelf.exitCode, 0) << shelf.output;
  std::string image;
  for (const auto& entry : fs::recursive_directory_iterator(folder + "/T"))
    if (entry.path().extension() == ".iso") image = entry.path().string();
  ASSERT_FALSE(image.empty());
  fs::copy_file(image, folder + "/copy.iso");
  ASSERT_EQ(Client("drive load T " + folder + "/copy.iso").exitCode, 0);
  const auto before = fs::file_size(folder + "/copy.iso");

  ClientRun refused = Client("data burn --drive T --append " + folder + "/second.txt");
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_TRUE(Has(refused, "0x00000007")) << refused.output;
  EXPECT_EQ(fs::file_size(folder + "/copy.iso"), before);

  ClientRun burn = Client("data burn --drive T --insert T=blank " + folder + "/second.txt");
  EXPECT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_EQ(fs::file_size(folder + "/copy.iso"), before);
  EXPECT_TRUE(Has(Client("data list --drive T"), "/second.txt\t15\t"));
}

TEST(ClientCacheOptions, UsageAndFolderChecks) {
  std::string folder = TestFolder("cache-options");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add U --medium CD-R --folder " + folder + "/U").exitCode, 0);
  Write(folder + "/a.txt", "alpha");
  Write(folder + "/not-a-folder", "x");
  Write(folder + "/tone.raw", "");
  struct Case {
    const char* name;
    std::string arguments;
    int exitCode;
    const char* text;
  };
  const Case cases[] = {
      {"data burn: --cache-folder without its folder", "data burn --drive U " + folder + "/a.txt --cache-folder", 2,
       "--cache-folder needs a folder"},
      {"data burn: a cache folder that does not exist", "data burn --drive U --cache-folder " + folder + "/none " +
       folder + "/a.txt", 1, "is no folder for the cache"},
      {"data burn: a cache folder that is a file", "data burn --drive U --cache-folder " + folder + "/not-a-folder " +
       folder + "/a.txt", 1, "is no folder for the cache"},
      {"audio burn: --cache-folder without its folder", "audio burn --drive U --cache-folder", 2,
       "--cache-folder needs a folder"},
      {"audio burn: a cache folder that does not exist", "audio burn --drive U --cache-folder " + folder + "/none " +
       folder + "/tone.raw", 1, "is no folder for the cache"},
      {"nothing to cache: the options change nothing", "data burn --drive U --cache-all --cache-folder " + folder +
       "/cache " + folder + "/a.txt", 0, "session 1 written"},
  };
  fs::create_directories(folder + "/cache");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun run = Client(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE(Has(run, c.text)) << run.output;
  }
  // The cache folder holds no copy after the burn.
  for (const auto& entry : fs::recursive_directory_iterator(folder + "/cache"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

TEST(ClientCacheOptions, HelpTellsTheOptions) {
  for (const char* command : {"data --help", "audio --help"}) {
    SCOPED_TRACE(command);
    ClientRun help = Client(command);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help, "--cache-all")) << help.output;
    EXPECT_TRUE(Has(help, "--cache-folder DIR")) << help.output;
    EXPECT_TRUE(Has(help, "retry")) << help.output;
  }
}

// The disc in recorder R: is the source of a burn onto R: itself, from a shell with a fresh
// settings home: its files are copied into the cache folder, the recorder asks for a writable
// medium (--insert R:=blank), the new disc holds the files, and no copy is left.
TEST(ClientCaching, DataBurnOfARecordersFilesOntoItself) {
  std::string folder = TestFolder("cache-data-onto-itself");
  const std::string fresh = "TALLOWMERE_HOME=" + folder + "/fresh/config XDG_DATA_HOME=" + folder + "/fresh/data";
  auto run = [&](const std::string& arguments) { return tmtest::RunClient(arguments, fresh); };
  ASSERT_EQ(run("register").exitCode, 0);
  ASSERT_EQ(run("drive add R --medium CD-R --folder " + folder + "/R").exitCode, 0);
  Write(folder + "/src/notes.txt", "some notes");
  Write(folder + "/src/deep/data.bin", std::string(200000, 'd'));
  ClientRun first = run("data burn --drive R --close --label Source " + folder + "/src");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  fs::create_directories(folder + "/cache");

  // Without an answer for the recorder the burn is cancelled: the closed disc stays, no copy.
  ClientRun refused = run("data burn --drive R --cache-folder " + folder + "/cache R:");
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_TRUE(Has(refused, "0x00000007")) << refused.output;
  EXPECT_TRUE(Has(run("data list --drive R"), "0x35000020"));

  ClientRun burn = run("data burn --drive R --cache-folder " + folder + "/cache --insert R:=blank R:");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_TRUE(Has(burn, "R: the medium cannot be written")) << burn.output;
  ClientRun list = run("data list --drive R");
  EXPECT_TRUE(Has(list, "/src/notes.txt\t10\t")) << list.output;
  EXPECT_TRUE(Has(list, "/src/deep/data.bin\t200000\t")) << list.output;
  for (const auto& entry : fs::recursive_directory_iterator(folder + "/cache"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// Three CD tracks of the BIN/CUE image in R: burnt onto R: itself: cached as WAV files, a blank
// medium put in, the tracks written bit for bit.
TEST(ClientCaching, AudioBurnOfARecordersTracksOntoItself) {
  std::string folder = TestFolder("cache-audio-onto-itself");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add R --medium CD-R --folder " + folder + "/R").exitCode, 0);
  std::vector<cdfix::TrackSpec> tracks(3);
  tracks[0].blocks = 100;
  tracks[1].blocks = 40;
  tracks[2].blocks = 75;
  const cdfix::CdImage image = cdfix::WriteBinCue(folder, "album", tracks, "Album", "Band");
  ASSERT_EQ(Client("drive load R " + image.cue).exitCode, 0);
  fs::create_directories(folder + "/cache");
  ClientRun burn = Client("audio burn --drive R --cache-folder " + folder + "/cache --insert R=blank R:1 R:2 R:3");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  std::ifstream in(folder + "/R/disc.bin", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(written == cdfix::AudioTrackBytes(1, 100) + cdfix::AudioTrackBytes(2, 40) + cdfix::AudioTrackBytes(3, 75))
      << written.size() << " bytes written";
  for (const auto& entry : fs::recursive_directory_iterator(folder + "/cache"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// A cache folder on a file system too small for the copies: the space question names the MB
// needed and the folder; without a person to make room it is not handled, and the burn fails
// with 17 before anything is written. The small file system is a tmpfs mounted for the test
// (skipped where mounting is not allowed).
TEST(ClientCaching, TooLittleRoomForTheCacheFailsWith17) {
  std::string folder = TestFolder("cache-no-room");
  fs::create_directories(folder + "/tiny");
  const std::string tiny = folder + "/tiny";
  if (std::system(("mount -t tmpfs -o size=256k tmpfs " + tiny + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { std::system(("umount " + path).c_str()); }
  } unmount{tiny};
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add R --medium CD-R --folder " + folder + "/R").exitCode, 0);
  Write(folder + "/src/big.bin", std::string(3 << 20, 'x'));
  ASSERT_EQ(Client("data burn --drive R --close " + folder + "/src").exitCode, 0);
  ClientRun burn = Client("data burn --drive R --cache-folder " + tiny + " --insert R=blank R: </dev/null");
  EXPECT_EQ(burn.exitCode, 1) << burn.output;
  EXPECT_TRUE(Has(burn, "the cache needs 3 MB of free space in " + tiny)) << burn.output;
  EXPECT_TRUE(Has(burn, "0x00000011")) << burn.output;
  EXPECT_FALSE(Has(burn, "blank medium loaded")) << burn.output;  // failed before the write
  for (const auto& entry : fs::recursive_directory_iterator(tiny)) EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace

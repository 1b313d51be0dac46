// The client's data commands and the recorder's shelf, run as a person would run them: a disc
// burnt from a folder tree, a second session appended (a file of an existing name replaced, a
// folder merged), the listing of the last session, the written disc on the shelf and back in
// the state it left, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "backup/Cryptographor.h"
#include "orvath/OrvathObjects.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "support/ClientRun.h"
#include "support/ProjectFileBuilder.h"

namespace {

using tmtest::ClientRun;

ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-data", name); }

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ClientDataCommand, BurnsAppendsListsAndShelves) {
  std::string folder = TestFolder("client-data");
  ASSERT_EQ(Client("register").exitCode, 0);
  ClientRun add = Client("drive add T --medium DVD+R --capacity 3000 --write-buffer 8192 --folder " + folder + "/T");
  ASSERT_EQ(add.exitCode, 0) << add.output;
  EXPECT_EQ(plat::ReadMedium(u'T')->capacityBlocks, 3000u);

  Write(folder + "/src/docs/a.txt", "first");
  Write(folder + "/src/docs/deep/b.txt", "bee");
  std::filesystem::create_directories(folder + "/src/docs/empty");
  Write(folder + "/src/top.txt", "top");
  ClientRun burn = Client("data burn --drive T --label Docs " + folder + "/src/docs " + folder + "/src/top.txt");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_NE(burn.output.find("session 1 written"), std::string::npos) << burn.output;

  // The second session replaces a.txt, merges into docs and keeps the rest.
  Write(folder + "/v2/docs/a.txt", "second version");
  Write(folder + "/v2/docs/c.txt", "sea");
  ClientRun append = Client("data burn --drive T --append " + folder + "/v2/docs");
  ASSERT_EQ(append.exitCode, 0) << append.output;
  ClientRun list = Client("data list --drive T");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const char* line : {"/docs/\t0\t", "/docs/a.txt\t14\t", "/docs/c.txt\t3\t", "/docs/deep/b.txt\t3\t",
                           "/docs/empty/\t0\t", "/top.txt\t3\t"}) {
    EXPECT_NE(list.output.find(line), std::string::npos) << line << "\n" << list.output;
  }
  EXPECT_EQ(plat::ReadMedium(u'T')->label, u"Docs");  // an appended session keeps the label

  // Ejected, the written disc goes to the shelf and comes back appendable.
  ClientRun eject = Client("drive eject T");
  ASSERT_EQ(eject.exitCode, 0) << eject.output;
  EXPECT_NE(eject.output.find("/shelf/01-Docs"), std::string::npos) << eject.output;
  EXPECT_EQ(plat::ReadMedium(u'T')->status, plat::MediumStatus::NoMedium);
  ClientRun shelf = Client("drive shelf T");
  ASSERT_EQ(shelf.exitCode, 0) << shelf.output;
  EXPECT_NE(shelf.output.find("01-Docs"), std::string::npos) << shelf.output;
  EXPECT_NE(shelf.output.find("appendable"), std::string::npos) << shelf.output;
  ClientRun back = Client("drive load T 01");
  ASSERT_EQ(back.exitCode, 0) << back.output;
  auto medium = plat::ReadMedium(u'T');
  EXPECT_EQ(medium->status, plat::MediumStatus::Appendable);
  EXPECT_EQ(medium->SessionCount(), 2u);
  EXPECT_EQ(Client("data list --drive T").output, list.output);
  EXPECT_NE(Client("drive shelf T").output.find("empty"), std::string::npos);

  // A third session closes the disc; a closed disc takes no more.
  Write(folder + "/last.txt", "last");
  ASSERT_EQ(Client("data burn --drive T --append --close " + folder + "/last.txt").exitCode, 0);
  EXPECT_EQ(plat::ReadMedium(u'T')->status, plat::MediumStatus::Closed);
  ClientRun closed = Client("data burn --drive T " + folder + "/last.txt");
  EXPECT_EQ(closed.exitCode, 1) << closed.output;
  EXPECT_NE(closed.output.find("0x21000045"), std::string::npos) << closed.output;
}

// A project larger than the medium in the recorder is spread over several discs: each one
// written, read back against its sources and shelved, a blank asked for before the next. A
// project the layout writes itself (compressed) reports its session once it is committed.
TEST(ClientDataCommand, SpreadsAProjectOverSeveralDiscs) {
  std::string folder = TestFolder("client-data-span");
  ASSERT_EQ(Client("register").exitCode, 0);
  ClientRun add = Client("drive add M --medium CD-R --capacity 4000 --folder " + folder + "/M");
  ASSERT_EQ(add.exitCode, 0) << add.output;
  for (char name : {'a', 'b', 'c'}) {
    std::string bytes(3000000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + name) >> 3);
    Write(folder + "/src/" + name + ".bin", bytes);
  }
  std::string inserts;
  for (int i = 0; i < 12; ++i) inserts += " --insert M=blank";
  ClientRun burn = Client("data burn --drive M --label SPAN --verify" + inserts + " " + folder + "/src");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_NE(burn.output.find("the project needs"), std::string::npos) << burn.output;
  EXPECT_EQ(burn.output.find("mismatch"), std::string::npos) << burn.output;
  ClientRun shelf = Client("drive shelf M");
  ASSERT_EQ(shelf.exitCode, 0) << shelf.output;
  EXPECT_NE(shelf.output.find("01-SPAN_01"), std::string::npos) << shelf.output;
  EXPECT_NE(shelf.output.find("02-SPAN_02"), std::string::npos) << shelf.output;

  // Without a blank for the second disc the burn is cancelled after the first.
  ASSERT_EQ(Client("drive load M blank").exitCode, 0);
  ClientRun short_ = Client("data burn --drive M --label SPAN " + folder + "/src </dev/null");
  EXPECT_EQ(short_.exitCode, 1) << short_.output;
  EXPECT_NE(short_.output.find("disc 2 was not written"), std::string::npos) << short_.output;

  // A compressed project the layout writes itself spreads over discs the same way: between its
  // discs the layout asks for the next medium, each written disc goes to the shelf, and the
  // write's progress moves. Random bytes keep their size when compressed.
  std::mt19937 random(7);
  for (char name : {'u', 'v', 'w', 'x', 'y', 'z'}) {
    std::string bytes(3000000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    Write(folder + "/random/" + name + ".bin", bytes);
  }
  ASSERT_EQ(Client("drive add P --medium CD-R --capacity 4000 --folder " + folder + "/P").exitCode, 0);
  std::string blanks;
  for (int i = 0; i < 12; ++i) blanks += " --insert P=blank";
  ClientRun spread = Client("data burn --drive P --label PACK --compress" + blanks + " " + folder + "/random </dev/null");
  ASSERT_EQ(spread.exitCode, 0) << spread.output;
  EXPECT_NE(spread.output.find("the project needs at most"), std::string::npos) << spread.output;
  // The write ends once, after its last disc: never at the end of the first (how often the
  // progress is shown between depends on the machine's speed).
  const size_t writeEnd = spread.output.find("writing: 100%");
  EXPECT_NE(writeEnd, std::string::npos) << spread.output;
  EXPECT_GT(writeEnd, spread.output.rfind("needs a blank medium")) << spread.output;
  EXPECT_EQ(spread.output.find("writing: 100%", writeEnd + 1), std::string::npos) << spread.output;
  EXPECT_NE(spread.output.find("P: disc 2 is on the shelf"), std::string::npos) << spread.output;
  ClientRun packed = Client("drive shelf P");
  for (const char* disc : {"01-PACK_01", "02-PACK_02"})
    EXPECT_NE(packed.output.find(disc), std::string::npos) << disc << "\n" << packed.output;
  EXPECT_EQ(plat::ReadMedium(u'P')->label, u"PACK_03");  // the last disc stays in the tray
  // Without a medium for its third disc the write is cancelled after two discs.
  ASSERT_EQ(Client("drive add Q --medium CD-R --capacity 4000 --folder " + folder + "/Q").exitCode, 0);
  ClientRun cut = Client("data burn --drive Q --label CUT --compress --insert Q=blank " + folder + "/random </dev/null");
  EXPECT_EQ(cut.exitCode, 1) << cut.output;
  EXPECT_NE(cut.output.find("disc 3 needs a blank medium"), std::string::npos) << cut.output;
  EXPECT_NE(cut.output.find("disc 3 was not written; the discs before it are on the shelf: 0x00000007"),
            std::string::npos)
      << cut.output;
  ClientRun cutShelf = Client("drive shelf Q");
  EXPECT_NE(cutShelf.output.find("02-CUT_02"), std::string::npos) << cutShelf.output;
  EXPECT_EQ(cutShelf.output.find("03-CUT_03"), std::string::npos) << cutShelf.output;

  ASSERT_EQ(Client("drive add N --medium CD-R --folder " + folder + "/N").exitCode, 0);
  ClientRun compressed = Client("data burn --drive N --compress " + folder + "/src/a.bin");
  ASSERT_EQ(compressed.exitCode, 0) << compressed.output;
  EXPECT_NE(compressed.output.find("session 1 written"), std::string::npos) << compressed.output;
}

TEST(ClientDataCommand, RefusesWhatCannotGoOnTheDisc) {
  std::string folder = TestFolder("client-data-refusals");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add U --medium CD-R --capacity 300 --folder " + folder + "/U").exitCode, 0);
  Write(folder + "/big.bin", std::string(300 * 2048, 'x'));
  ClientRun full = Client("data burn --drive U " + folder + "/big.bin");
  EXPECT_EQ(full.exitCode, 1) << full.output;
  // A disc too small to take even a share of the project beside its reserve is refused
  // before anything is written.
  EXPECT_NE(full.output.find("does not fit discs of 300 free blocks: 0x00000011"), std::string::npos) << full.output;
  Write(folder + "/" + std::string(104, 'n'), "x");
  ClientRun name = Client("data burn --drive U " + folder + "/" + std::string(104, 'n'));
  EXPECT_EQ(name.exitCode, 1) << name.output;
  EXPECT_NE(name.output.find("0x21000042"), std::string::npos) << name.output;
  // A FIFO among the sources is left out with a warning; a FIFO named alone fails.
  std::filesystem::create_directories(folder + "/tree");
  ASSERT_EQ(mkfifo((folder + "/tree/pipe").c_str(), 0600), 0);
  Write(folder + "/tree/ok.txt", "ok");
  ClientRun tree = Client("data burn --drive U " + folder + "/tree");
  EXPECT_EQ(tree.exitCode, 0) << tree.output;
  EXPECT_NE(tree.output.find("not a regular file"), std::string::npos) << tree.output;
  EXPECT_NE(Client("data burn --drive U " + folder + "/tree/pipe").exitCode, 0);
  EXPECT_EQ(plat::ReadMedium(u'U')->SessionCount(), 1u);
  // Usage errors exit 2.
  EXPECT_EQ(Client("data burn " + folder + "/tree").exitCode, 2);
  EXPECT_EQ(Client("data burn --drive U").exitCode, 2);
  EXPECT_EQ(Client("drive add W --medium CD-R --write-buffer 1000").exitCode, 2);
  EXPECT_EQ(Client("data list").exitCode, 2);
}

// An empty tray asks for a blank medium: --insert answers (in order, per letter), a missing
// or unusable answer without a terminal cancels with 7 and nothing is written.
TEST(ClientDataCommand, EmptyTrayAsksForABlankMedium) {
  std::string folder = TestFolder("client-data-insert");
  ASSERT_EQ(Client("register").exitCode, 0);
  Write(folder + "/src/a.txt", "alpha");
  Write(folder + "/not-an-image.iso", "short");
  struct Case {
    const char* name;
    std::string insert;
    int exitCode;
    const char* output;  // expected in the output
    size_t sessions;
  };
  const Case cases[] = {
      {"no answer", "", 1, "0x00000007", 0},
      {"blank", "--insert Y=blank", 0, "blank medium loaded", 1},
      {"answers of another drive", "--insert Z=blank", 1, "0x00000007", 0},
      {"first answer used first", "--insert y:=blank --insert Y=" + folder + "/not-an-image.iso", 0,
       "session 1 written", 1},
      {"an image that cannot be loaded", "--insert Y=" + folder + "/not-an-image.iso", 1, "cannot be loaded", 0},
      {"no such image", "--insert Y=" + folder + "/missing.iso", 1, "disc 1 needs a blank medium", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Client("drive add Y --medium CD-R --capacity 2000 --folder " + folder + "/Y").exitCode, 0);
    ASSERT_EQ(Client("drive eject Y").exitCode, 0);
    ASSERT_EQ(plat::ReadMedium(u'Y')->status, plat::MediumStatus::NoMedium);
    ClientRun burn = Client("data burn --drive Y " + c.insert + " " + folder + "/src </dev/null");
    EXPECT_EQ(burn.exitCode, c.exitCode) << burn.output;
    EXPECT_NE(burn.output.find(c.output), std::string::npos) << burn.output;
    EXPECT_EQ(plat::ReadMedium(u'Y')->SessionCount(), c.sessions);
  }
  // Answers of another form are usage errors.
  for (const char* bad : {"--insert Y", "--insert Y=", "--insert 1=blank", "--insert"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Client(std::string("data burn --drive Y ") + bad + " " + folder + "/src </dev/null").exitCode, 2);
  }
}

TEST(ClientDataCommand, CtrlCCancelsTheBurnAndTheDiscStaysAsItWas) {
  std::string folder = TestFolder("client-data-cancel");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add X --medium DVD+R --folder " + folder + "/X").exitCode, 0);
  {
    std::ofstream big(folder + "/big.bin", std::ios::binary);
    std::string chunk(1 << 20, 'b');
    for (int i = 0; i < 40; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  // A slow medium: every image write waits, so the Ctrl-C always lands while the burn writes,
  // however fast the machine is.
  ASSERT_TRUE(plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, orvath::kWriteDelayMs, 100));
  struct ClearDelay {
    ~ClearDelay() { plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, orvath::kWriteDelayMs, 0); }
  } clearDelay;
  const char* bin = std::getenv("TM_BIN_DIR");
  std::string program = std::string(bin ? bin : ".") + "/tallowmere";
  std::string log = folder + "/burn.log";
  std::string source = folder + "/big.bin";
  const char* argv[] = {program.c_str(), "data", "burn", "--drive", "X", source.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // As soon as the new image is there, Ctrl-C.
  bool started = false;
  for (int i = 0; i < 20000 && !started; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/X", ec)) {
      if (entry.path().filename().string().rfind("disc-", 0) == 0) started = true;
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(started);
  std::ifstream in(log);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("0x00000007"), std::string::npos) << output;
  auto medium = plat::ReadMedium(u'X');
  EXPECT_EQ(medium->status, plat::MediumStatus::Blank);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/X")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // the state file alone
}

}  // namespace

namespace {

// The feature options: what they need, and a password only ever read from a regular file.
TEST(ClientDataCommand, FeatureOptionsAndPasswordFiles) {
  std::string folder = TestFolder("client-data-features");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add V --medium CD-R --capacity 3000 --folder " + folder + "/V").exitCode, 0);
  Write(folder + "/src/a.txt", "alpha");
  Write(folder + "/pw", "right password\n");
  Write(folder + "/empty-pw", "\n");
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  const std::string src = " " + folder + "/src";
  struct Case {
    std::string options;
    int exitCode;
    const char* says;
  } cases[] = {
      {"--hidden-names", 2, "--hidden-names needs --encrypt"},
      {"--encrypt", 2, "--encrypt needs --password-file"},
      {"--compress --password-file " + folder + "/pw", 2, "--password-file goes with --encrypt"},
      {"--threads 0", 2, "no thread count"},
      {"--threads 257", 2, "no thread count"},
      {"--threads 4x", 2, "no thread count"},
      {"--threads", 2, "no thread count"},  // the source taken for the count
      {"--compress --verify", 2, "--verify does not go with --compress or --encrypt"},
      {"--verify --encrypt --password-file " + folder + "/pw", 2, "--verify does not go with"},
      {"--encrypt --password-file " + folder + "/missing", 1, "no such file"},
      {"--encrypt --password-file " + folder + "/fifo", 1, "is no regular file"},
      {"--encrypt --password-file " + folder + "/empty-pw", 1, "holds no password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ClientRun run = Client("data burn --drive V " + c.options + src);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // The password never shows.
    EXPECT_EQ(run.output.find("right password"), std::string::npos) << run.output;
  }
  EXPECT_EQ(plat::ReadMedium(u'V')->SessionCount(), 0u);
  // A plain burn on a thread count of its choosing.
  ClientRun plain = Client("data burn --drive V --threads 3" + src);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  ClientRun fifo = Client("data list --drive V --password-file " + folder + "/fifo");
  EXPECT_EQ(fifo.exitCode, 1) << fifo.output;
  ClientRun list = Client("data list --drive V --password-file " + folder + "/pw");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("/src/a.txt\t5\t"), std::string::npos) << list.output;
  // A compressed, enciphered burn either writes its session or fails: never success without one.
  ClientRun features = Client("data burn --drive V --append --compress --encrypt --password-file " + folder +
                              "/pw --hidden-names --threads 2" + src);
  EXPECT_EQ(features.exitCode == 0, plat::ReadMedium(u'V')->SessionCount() == 2u) << features.output;
  EXPECT_EQ(features.output.find("right password"), std::string::npos) << features.output;
}

// A disc whose private folder says it is enciphered: data list checks the password from the
// file against the disc's "Encrypt.id", offers it once, and a wrong one ends with cancel (7).
TEST(ClientDataCommand, ListOffersThePasswordFromItsFileOnce) {
  std::string folder = TestFolder("client-data-password");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add X --medium CD-R --capacity 3000 --folder " + folder + "/X").exitCode, 0);
  const std::string priv = folder + "/$BEXIL$";
  std::filesystem::create_directories(priv);
  tmtest::ProjectFileBuilder layoutFile;
  layoutFile.Head().Lines({u"[CryptInfo]", u"Encryption=1", u"Provider=P", u"Disguised=0", u"[DiscLayout]",
                           u"Layout=embedded", u":LAYOUT", u":PATHTABLE", u":/PATHTABLE", u":TREE",
                           u"<user>=<user>", u"\"u.txt\"=\"u.txt\",*0,#1,T1,S4,,,,", u":/TREE", u":/LAYOUT"});
  ASSERT_TRUE(layoutFile.WriteTo(priv + "/LAYOUT.kfl"));
  Write(folder + "/id.txt", "id");
  CCryptographor cryptographor;
  ASSERT_TRUE(cryptographor.EncryptFileToFile(u"Microsoft Enhanced Cryptographic Provider v1.0", u"right password",
                                              plat::ToWindowsPath(folder + "/id.txt"),
                                              plat::ToWindowsPath(priv + "/Encrypt.id")));
  Write(folder + "/user/u.txt", "user");
  ClientRun burn = Client("data burn --drive X '" + priv + "' " + folder + "/user");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  Write(folder + "/wrong", "wrong password\n");
  Write(folder + "/right", "right password\r\n");
  struct Case {
    const char* file;
    int exitCode;
    const char* says;
  } cases[] = {
      {"", 1, "its password is needed (--password-file FILE): 0x80040402"},  // asked, answered with cancel
      {"wrong", 1, "does not fit it: 0x35000002"},                             // offered once, then cancel
      {"right", 0, "/user/u.txt\t4\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string option = *c.file ? " --password-file " + folder + "/" + c.file : "";
    ClientRun list = Client("data list --drive X" + option);
    EXPECT_EQ(list.exitCode, c.exitCode) << list.output;
    EXPECT_NE(list.output.find(c.says), std::string::npos) << list.output;
  }
  // The private folder is the layout's own: the imported tree does not show it.
  EXPECT_EQ(Client("data list --drive X --password-file " + folder + "/right").output.find("$BEXIL$"), std::string::npos);
}

}  // namespace

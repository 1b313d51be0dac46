// "backup run" as a person runs it: a backup made by "backup create" written session by session
// into a hard-disk folder and onto small discs in a virtual recorder (the written discs going
// to the shelf, a blank asked for before each further disc), each session restoring the
// sources as they were; the history it leaves; runs that fail leave the master file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "backup/BackupPasswordStore.h"
#include "backup/Cryptographor.h"
#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "support/ClientRun.h"

namespace fs = std::filesystem;

namespace {

using tmtest::ClientRun;
using tmtest::RunClient;
using Snapshot = std::map<std::string, std::string>;

std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-backup", name); }

// The test's folder, and no backup of that name left from an earlier run.
std::string BackupFolder(const std::string& name, const std::string& backup) {
  fs::remove_all(plat::AppDataFolder() + "/tallowmere/backups/" + backup);
  return TestFolder(name);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Noise(size_t size, int seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

Snapshot Take(const fs::path& src) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), src).generic_string()] = ReadAll(entry.path());
  }
  return files;
}

// Three sessions of the sources: full, then same size with a new time plus a new file and a
// deleted one, then a changed and a new file in a new folder.
void Change(const fs::path& src, int step) {
  if (step == 1) {
    Write(src / "small.txt", "SMALL");
    fs::last_write_time(src / "small.txt", fs::last_write_time(src / "small.txt") + std::chrono::seconds(5));
    Write(src / "docs/added.txt", "added in two");
    fs::remove(src / "docs/gone.txt");
  } else {
    Write(src / "docs/deep/data.bin", Noise(20000, 9));
    Write(src / "fresh/three.txt", "three");
  }
}

void MakeSources(const fs::path& src) {
  Write(src / "small.txt", "small");
  Write(src / "docs/gone.txt", "deleted after one");
  Write(src / "docs/deep/data.bin", Noise(20000, 1));
  Write(src / "big/one.bin", Noise(7000000, 2));
  Write(src / "big/two.bin", Noise(7000000, 3));
}

std::string Line(const std::string& output, const std::string& start) {
  const size_t at = output.find(start);
  if (at == std::string::npos) return {};
  return output.substr(at, output.find('\n', at) - at);
}

TEST(ClientBackupRun, SessionsIntoAFolderRestoreTheirSources) {
  const fs::path folder = BackupFolder("backup-run-folder", "FolderRun");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path src = folder / "src";
  MakeSources(src);
  ClientRun create = RunClient("backup create FolderRun --source " + src.string() + " --incremental");
  ASSERT_EQ(create.exitCode, 0) << create.output;
  const fs::path target = folder / "target";
  std::vector<Snapshot> states;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    if (k > 1) Change(src, k - 1);
    ClientRun run = RunClient("backup run FolderRun --folder " + target.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("backup FolderRun: session " + std::to_string(k) + " written"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("1 disc(s)"), std::string::npos) << run.output;
    states.push_back(Take(src));
  }
  const fs::path backup = target / "FolderRun";
  for (size_t k = 1; k <= states.size(); ++k) {
    SCOPED_TRACE(k);
    for (const auto& [path, content] : states[k - 1]) {
      std::optional<std::string> restored;
      for (size_t j = k; j >= 1 && !restored; --j) {
        char session[32];
        std::snprintf(session, sizeof session, "$BAK%03zu$", j);
        if (fs::exists(backup / session / "D_000/src" / path)) restored = ReadAll(backup / session / "D_000/src" / path);
      }
      ASSERT_TRUE(restored.has_value()) << path;
      EXPECT_TRUE(*restored == content) << path;
    }
  }
  for (const char* name : {"LAYOUT.kfl", "LAYOUT_1.inf", "LAYOUT_2.inf", "LAYOUT_3.inf"}) {
    EXPECT_TRUE(fs::exists(backup / "$BEXIL$" / name)) << name;
  }
  ClientRun history = RunClient("backup history FolderRun");
  ASSERT_EQ(history.exitCode, 0) << history.output;
  EXPECT_NE(history.output.find("LAYOUT_3.inf"), std::string::npos) << history.output;

  // Nothing changed: the run says so, fails and leaves the backup as it was.
  const std::string master = ReadAll(plat::AppDataFolder() + "/tallowmere/backups/FolderRun/LAYOUT.kfl");
  ClientRun again = RunClient("backup run FolderRun --folder " + target.string());
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_NE(again.output.find("nothing changed since the last session"), std::string::npos) << again.output;
  EXPECT_EQ(ReadAll(plat::AppDataFolder() + "/tallowmere/backups/FolderRun/LAYOUT.kfl"), master);
  EXPECT_FALSE(fs::exists(backup / "$BAK004$"));

  // A target inside the sources would carry every session into the next: refused, nothing made.
  ClientRun inside = RunClient("backup run FolderRun --folder " + (src / "docs" / "target").string());
  EXPECT_EQ(inside.exitCode, 1) << inside.output;
  EXPECT_NE(inside.output.find("lies inside the backup's source folder"), std::string::npos) << inside.output;
  EXPECT_FALSE(fs::exists(src / "docs" / "target"));
  EXPECT_EQ(ReadAll(plat::AppDataFolder() + "/tallowmere/backups/FolderRun/LAYOUT.kfl"), master);
}

TEST(ClientBackupRun, SessionsOntoSmallDiscs) {
  const fs::path folder = BackupFolder("backup-run-discs", "DiscRun");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  ASSERT_EQ(RunClient("drive add K --medium CD-R --capacity 6000 --folder " + (folder / "K").string()).exitCode, 0);
  const fs::path src = folder / "src";
  MakeSources(src);
  ASSERT_EQ(RunClient("backup create DiscRun --source " + src.string() + " --incremental").exitCode, 0);
  std::string inserts;
  for (int i = 0; i < 6; ++i) inserts += " --insert K=blank";
  ClientRun first = RunClient("backup run DiscRun --drive K" + inserts + " </dev/null");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("session 1 written"), std::string::npos) << first.output;
  EXPECT_EQ(Line(first.output, "backup DiscRun: session 1 written").find("1 disc(s)"), std::string::npos)
      << "a session larger than a disc goes onto several: " << first.output;
  EXPECT_NE(first.output.find("disc 1 is on the shelf"), std::string::npos) << first.output;

  // The next session on a fresh blank; without an answer for it the run is cancelled and the
  // backup stays as it was.
  Change(src, 1);
  ASSERT_EQ(RunClient("drive eject K").exitCode, 0);
  const std::string master = ReadAll(plat::AppDataFolder() + "/tallowmere/backups/DiscRun/LAYOUT.kfl");
  ClientRun cancelled = RunClient("backup run DiscRun --drive K </dev/null");
  EXPECT_EQ(cancelled.exitCode, 1) << cancelled.output;
  EXPECT_EQ(ReadAll(plat::AppDataFolder() + "/tallowmere/backups/DiscRun/LAYOUT.kfl"), master);
  ClientRun second = RunClient("backup run DiscRun --drive K --insert K=blank </dev/null");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("session 2 written"), std::string::npos) << second.output;
  // The disc of session 2 holds only what changed, and the layout files of the chain.
  for (const char16_t* path : {u"K:\\$BAK002$\\D_000\\src\\small.txt", u"K:\\$BAK002$\\D_000\\src\\docs\\added.txt",
                               u"K:\\$BEXIL$\\LAYOUT.kfl", u"K:\\$BEXIL$\\LAYOUT_1.inf", u"K:\\$BEXIL$\\LAYOUT_2.inf"}) {
    EXPECT_NE(plat::GetFileAttributesW(path), plat::INVALID_FILE_ATTRIBUTES) << plat::Utf16ToUtf8(path);
  }
  std::vector<uint8_t> small;
  ASSERT_EQ(plat::ReadWholeFileW(u"K:\\$BAK002$\\D_000\\src\\small.txt", &small), 0u);
  EXPECT_EQ(std::string(small.begin(), small.end()), "SMALL");
  EXPECT_EQ(plat::GetFileAttributesW(u"K:\\$BAK002$\\D_000\\src\\big\\one.bin"), plat::INVALID_FILE_ATTRIBUTES);

  // Session 3 continues that disc: same label, room left.
  Change(src, 2);
  ClientRun third = RunClient("backup run DiscRun --drive K </dev/null");
  ASSERT_EQ(third.exitCode, 0) << third.output;
  EXPECT_NE(third.output.find("session 3 written"), std::string::npos) << third.output;
  std::vector<uint8_t> three;
  ASSERT_EQ(plat::ReadWholeFileW(u"K:\\$BAK003$\\D_000\\src\\fresh\\three.txt", &three), 0u);
  EXPECT_EQ(std::string(three.begin(), three.end()), "three");
  // The appended disc keeps session 2 and its private folder holds the whole chain.
  EXPECT_NE(plat::GetFileAttributesW(u"K:\\$BAK002$\\D_000\\src\\small.txt"), plat::INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(plat::GetFileAttributesW(u"K:\\$BEXIL$\\LAYOUT_3.inf"), plat::INVALID_FILE_ATTRIBUTES);
  ClientRun history = RunClient("backup history DiscRun");
  ASSERT_EQ(history.exitCode, 0) << history.output;
  EXPECT_NE(history.output.find("LAYOUT_3.inf"), std::string::npos) << history.output;
}

// The one disc image in a recorder's folder or one of its shelf's folders.
std::string DiscImage(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".iso") return ReadAll(entry.path());
  }
  return {};
}

// A disc in the recorder that the session does not continue (the last disc of a session spread
// over several, another program's data disc) is never written over: it goes to the shelf as it
// was and the session goes onto a blank medium.
TEST(ClientBackupRun, ADiscTheSessionDoesNotContinueGoesToTheShelfUnchanged) {
  const fs::path folder = BackupFolder("backup-run-foreign", "ForeignRun");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path recorder = folder / "F";
  ASSERT_EQ(RunClient("drive add F --medium CD-R --capacity 4000 --folder " + recorder.string()).exitCode, 0);
  const fs::path src = folder / "src";
  for (int i = 0; i < 3; ++i) Write(src / ("part" + std::to_string(i) + ".bin"), Noise(3000000, 4 + i));
  ASSERT_EQ(RunClient("backup create ForeignRun --incremental --source " + src.string()).exitCode, 0);
  std::string blanks;
  for (int i = 0; i < 6; ++i) blanks += " --insert F=blank";
  ClientRun first = RunClient("backup run ForeignRun --drive F" + blanks + " </dev/null");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_EQ(Line(first.output, "backup ForeignRun: session 1 written").find("1 disc(s)"), std::string::npos)
      << first.output;
  const std::string last = DiscImage(recorder);
  ASSERT_FALSE(last.empty());

  struct Case {
    const char* name;
    bool foreignDisc;  // a data disc written by data burn in the tray, else session 1's last disc
  } cases[] = {{"last disc of a spread session", false}, {"another program's disc", true}};
  int step = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = last;
    if (c.foreignDisc) {
      ASSERT_EQ(RunClient("drive load F blank").exitCode, 0);
      Write(folder / "other/notes.txt", "someone else's disc");
      ASSERT_EQ(RunClient("data burn --drive F --label OTHER " + (folder / "other").string()).exitCode, 0);
      before = DiscImage(recorder);
    }
    Write(src / ("new" + std::to_string(step) + ".txt"), "new in session " + std::to_string(step + 1));
    ++step;
    const size_t shelved = std::distance(fs::directory_iterator(recorder / "shelf"), fs::directory_iterator());
    ClientRun run = RunClient("backup run ForeignRun --drive F --insert F=blank </dev/null");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("does not take session"), std::string::npos) << run.output;
    // The disc went to the shelf as it was; the session is on the blank one.
    std::vector<fs::path> shelf;
    for (const auto& entry : fs::directory_iterator(recorder / "shelf")) shelf.push_back(entry.path());
    ASSERT_EQ(shelf.size(), shelved + 1);
    std::sort(shelf.begin(), shelf.end());
    EXPECT_EQ(DiscImage(shelf.back()), before);
    EXPECT_EQ(plat::ReadMedium(u'F')->SessionCount(), 1u);
    EXPECT_NE(plat::GetFileAttributesW(u"F:\\$BEXIL$\\LAYOUT.kfl"), plat::INVALID_FILE_ATTRIBUTES);
  }

  // Without a blank medium for it the run ends, the backup as it was and the disc on the shelf.
  ASSERT_EQ(RunClient("drive load F blank").exitCode, 0);
  ASSERT_EQ(RunClient("data burn --drive F --label OTHER2 " + (folder / "other").string()).exitCode, 0);
  Write(src / "late.txt", "late");
  const std::string master = ReadAll(plat::AppDataFolder() + "/tallowmere/backups/ForeignRun/LAYOUT.kfl");
  ClientRun cancelled = RunClient("backup run ForeignRun --drive F </dev/null");
  EXPECT_EQ(cancelled.exitCode, 1) << cancelled.output;
  EXPECT_NE(cancelled.output.find("no blank medium for session"), std::string::npos) << cancelled.output;
  EXPECT_EQ(ReadAll(plat::AppDataFolder() + "/tallowmere/backups/ForeignRun/LAYOUT.kfl"), master);
}

// A compressed backup whose discs leave no room for its files beside the reserve of its own
// files: the run stops at the second disc with the medium-full code instead of asking for
// blank discs without end, and the backup stays as it was.
TEST(ClientBackupRun, DiscsTooSmallForAnyFileStopTheRun) {
  const fs::path folder = BackupFolder("backup-run-tiny", "TinyRun");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  ASSERT_EQ(RunClient("drive add J --medium CD-R --capacity 3000 --folder " + (folder / "J").string()).exitCode, 0);
  const fs::path src = folder / "src";
  Write(src / "noise.bin", Noise(3000000, 7));
  ASSERT_EQ(RunClient("backup create TinyRun --compress --source " + src.string()).exitCode, 0);
  const std::string master = ReadAll(plat::AppDataFolder() + "/tallowmere/backups/TinyRun/LAYOUT.kfl");
  std::string inserts;
  for (int i = 0; i < 5; ++i) inserts += " --insert J=blank";
  ClientRun run = RunClient("backup run TinyRun --drive J" + inserts + " </dev/null");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("0x21000020"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("disc 3 needs a blank medium"), std::string::npos) << "asked on: " << run.output;
  EXPECT_EQ(ReadAll(plat::AppDataFolder() + "/tallowmere/backups/TinyRun/LAYOUT.kfl"), master);
}

// A compressed backup with hidden-name encipherment: no source name shows on the target, each
// session's layout file goes there enciphered ("LAYOUT_<n>.$cr") with the earlier ones of its
// chain, and the copies kept for later sessions decipher with the password and name the files.
TEST(ClientBackupRun, EncipheredSessionsHideTheirNames) {
  const fs::path folder = BackupFolder("backup-run-enciphered", "Hidden");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path src = folder / "src";
  MakeSources(src);
  Write(folder / "pass", "a pass phrase\n");
  ClientRun create = RunClient("backup create Hidden --source " + src.string() +
                               " --incremental --compress --encrypt --hidden-names --password-file " +
                               (folder / "pass").string());
  ASSERT_EQ(create.exitCode, 0) << create.output;
  const fs::path target = folder / "target";
  for (int k = 1; k <= 2; ++k) {
    if (k > 1) Change(src, 1);
    ClientRun run = RunClient("backup run Hidden --folder " + target.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("a pass phrase"), std::string::npos);
  }
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    const std::string name = entry.path().filename().string();
    for (const char* source : {"small", "docs", "deep", "data.bin", "added", "big", "one.bin"}) {
      EXPECT_EQ(name.find(source), std::string::npos) << entry.path();
    }
  }
  const fs::path backup = target / "Hidden";
  EXPECT_TRUE(fs::exists(backup / "$BEXIL$/LAYOUT_1.$cr"));
  EXPECT_TRUE(fs::exists(backup / "$BEXIL$/LAYOUT_2.$cr"));
  EXPECT_FALSE(fs::exists(backup / "$BEXIL$/LAYOUT_2.inf"));
  const fs::path work = fs::path(plat::AppDataFolder()) / "tallowmere/backups/Hidden";
  for (const char* copy : {"LAYOUT_1.$cr", "LAYOUT_2.$cr"}) {
    SCOPED_TRACE(copy);
    ASSERT_TRUE(fs::exists(work / "InfOnTarget" / copy));
    EXPECT_FALSE(fs::exists(work / "InfOnTarget" / (std::string(copy).substr(0, 8) + ".inf")));
    const std::string enciphered = ReadAll(work / "InfOnTarget" / copy);
    CCryptographor reader;
    const fs::path plain = folder / (std::string(copy) + ".plain");
    ASSERT_TRUE(reader.DecryptFile(u"a pass phrase", plat::ToWindowsPath((work / "InfOnTarget" / copy).string()),
                                   plat::ToWindowsPath(plain.string())));
    const std::string text = ReadAll(plain);
    const bool named = text.find("small") != std::string::npos ||
                       text.find(std::string("s\0m\0a\0l\0l\0", 10)) != std::string::npos;
    EXPECT_TRUE(named) << "the copy names the real files";
    EXPECT_FALSE(reader.DecryptFile(u"wrong", plat::ToWindowsPath((work / "InfOnTarget" / copy).string()),
                                    plat::ToWindowsPath((folder / "wrong").string())));
  }
}

// Hostile input to "backup run" over a written session: each run ends with its code and text
// (exit 1; usage errors 2), and the master file, the history and the target stay as they were.
TEST(ClientBackupRun, HostileInputLeavesTheBackupAsItWas) {
  const fs::path folder = BackupFolder("backup-run-hostile", "Plain");
  fs::remove_all(plat::AppDataFolder() + "/tallowmere/backups/Sealed");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path src = folder / "src";
  Write(src / "small.txt", "small");
  Write(src / "docs/deep/data.bin", Noise(20000, 1));
  Write(folder / "pass", "correct horse\n");
  Write(folder / "wrong", "incorrect horse\n");
  Write(folder / "short", "corr");
  Write(folder / "empty", "");
  Write(folder / "a-file", "not a folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const fs::path target = folder / "target";
  ASSERT_EQ(RunClient("backup create Plain --incremental --source " + src.string()).exitCode, 0);
  ASSERT_EQ(RunClient("backup create Sealed --incremental --encrypt --password-file " + (folder / "pass").string() +
                      " --source " + src.string())
                .exitCode,
            0);
  for (const char* name : {"Plain", "Sealed"}) {
    ClientRun first = RunClient(std::string("backup run ") + name + " --folder " + target.string());
    ASSERT_EQ(first.exitCode, 0) << first.output;
  }
  // Each later run has something to write.
  Write(src / "new.txt", "new");
  const fs::path backups = fs::path(plat::AppDataFolder()) / "tallowmere/backups";
  const fs::path saved = folder / "saved";
  fs::copy(backups, saved, fs::copy_options::recursive);
  auto forget = [] { ASSERT_EQ(RunClient("backup forget-password Sealed").exitCode, 0); };
  auto cut = [&](const char* file) {
    return [&backups, file] { fs::resize_file(backups / "Plain" / file, fs::file_size(backups / "Plain" / file) / 2); };
  };
  auto empty = [&](const char* file) { return [&backups, file] { Write(backups / "Plain" / file, ""); }; };
  struct Case {
    std::string arguments;
    std::function<void()> setup;  // changes the scene; the backups and the sources come back after
    int exitCode;
    std::string text;
    std::string prefix = "";
  };
  const std::string into = " --folder " + target.string();
  const std::vector<Case> cases = {
      // A source gone or replaced would write a session without its files.
      {"backup run Plain" + into, [&] { fs::rename(src, folder / "src.gone"); }, 1, "0x21000035"},
      {"backup run Plain" + into,
       [&] {
         fs::rename(src, folder / "src.gone");
         Write(src, "a file now");
       },
       1, "is not there"},
      // Nor can a check compare with it: neither changed nor unchanged.
      {"backup check Plain", [&] { fs::rename(src, folder / "src.gone"); }, 1, "is not there (moved, deleted or not mounted): 0x21000035"},
      // Damaged work folders.
      {"backup run Plain" + into, empty("LAYOUT_1.inf"), 1, "LAYOUT_1.inf is missing or damaged"},
      {"backup run Plain" + into, cut("LAYOUT_1.inf"), 1, "LAYOUT_1.inf is missing or damaged"},
      {"backup run Plain" + into, [&] { fs::remove(backups / "Plain/LAYOUT_1.inf"); }, 1,
       "LAYOUT_1.inf is missing or damaged"},
      {"backup run Plain" + into, empty("LAYOUT.kfl"), 1, "the backup Plain was not loaded"},
      {"backup run Plain" + into, cut("LAYOUT.kfl"), 1, "the backup Plain was not loaded"},
      {"backup run Plain" + into, [&] { fs::remove_all(backups / "Plain"); }, 1, "no backup Plain"},
      // Targets that cannot take a session, or would put it among the master files.
      {"backup run Plain --folder " + (folder / "a-file").string(), {}, 1, "no folder to write into"},
      {"backup run Plain --folder " + (folder / "fifo").string(), {}, 1, "no folder to write into"},
      {"backup run Plain --folder " + (folder / "a-file/below").string(), {}, 1, "no folder to write into"},
      {"backup run Plain --folder " + backups.string(), {}, 1, "lies inside the folder of the backups"},
      {"backup run Plain --folder " + (backups / "Plain/inner").string(), {}, 1, "lies inside the folder of the backups"},
      // Passwords of the enciphered backup.
      {"backup run Sealed" + into + " --password-file " + (folder / "wrong").string(), {}, 1,
       "0x35000002"},
      {"backup run Sealed" + into, {}, 1, "0x35000002", "TALLOWMERE_BACKUP_PASSWORD='incorrect horse'"},
      {"backup run Sealed" + into + " --password-file " + (folder / "short").string(), {}, 1,
       "the password is shorter than 6 characters"},
      {"backup run Sealed" + into + " --password-file " + (folder / "empty").string(), {}, 1, "holds no password"},
      {"backup run Sealed" + into + " --password-file " + (folder / "fifo").string(), {}, 1, "is no regular file"},
      {"backup run Sealed" + into, forget, 1, "0x80040402", "TALLOWMERE_BACKUP_PASSWORD="},
      // A forgotten password given anew must decipher the session written into the folder.
      {"backup run Sealed" + into + " --password-file " + (folder / "wrong").string(), forget, 1,
       "does not decipher the earlier sessions of Sealed: 0x35000002"},
      {"backup run Sealed" + into + " --password-file " + (folder / "short").string(), forget, 1,
       "the password is shorter than 6 characters"},
      // Answers for no question.
      {"backup run Plain" + into + " --insert K=blank", {}, 2, "answers no question"},
      {"backup run Plain --drive K --insert Q=blank", {}, 2, "answers no question"},
      {"backup run Plain" + into + " --insert K=", {}, 2, "--insert needs LETTER=blank|IMAGE"},
      {"backup run Plain --drive K --insert KK=blank", {}, 2, "--insert needs LETTER=blank|IMAGE"},
      {"backup run Plain --drive K --insert =blank", {}, 2, "--insert needs LETTER=blank|IMAGE"},
      {"backup run Plain --drive 1", {}, 2, "--drive needs a LETTER, not 1"},
      {"backup run Plain --drive Z", {}, 1, "Z: is no optical drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + " " + c.arguments);
    if (c.setup) c.setup();
    const std::string plain = ReadAll(backups / "Plain/LAYOUT.kfl");
    const std::string sealed = ReadAll(backups / "Sealed/LAYOUT.kfl");
    const Snapshot targetBefore = Take(target);
    ClientRun run = RunClient(c.arguments + " </dev/null", c.prefix);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("session 2 written"), std::string::npos) << run.output;
    EXPECT_EQ(ReadAll(backups / "Plain/LAYOUT.kfl"), plain);
    EXPECT_EQ(ReadAll(backups / "Sealed/LAYOUT.kfl"), sealed);
    EXPECT_TRUE(Take(target) == targetBefore);
    EXPECT_FALSE(fs::exists(backups / "Plain/inner"));
    // The scene back as it was.
    if (fs::exists(folder / "src.gone")) {
      fs::remove_all(src);
      fs::rename(folder / "src.gone", src);
    }
    fs::remove_all(backups);
    fs::copy(saved, backups, fs::copy_options::recursive);
    ASSERT_TRUE(CBackupPasswordStore().Set(u"Sealed", u"correct horse", true));
  }
  // The stored password still writes the next session.
  ClientRun next = RunClient("backup run Sealed" + into);
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_NE(next.output.find("session 2 written"), std::string::npos) << next.output;
}

// A target folder on a read-only file system (a tmpfs mounted read-only for the test, skipped
// where mounting is not allowed): the run fails with its code, the session is not recorded.
TEST(ClientBackupRun, ReadOnlyTargetLeavesTheBackup) {
  const fs::path folder = BackupFolder("backup-run-read-only", "Frozen");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  Write(folder / "src/small.txt", "small");
  ASSERT_EQ(RunClient("backup create Frozen --source " + (folder / "src").string()).exitCode, 0);
  const fs::path frozen = folder / "frozen";
  fs::create_directories(frozen);
  if (std::system(("mount -t tmpfs -o ro,size=256k tmpfs " + frozen.string() + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { std::system(("umount " + path + " 2>/dev/null").c_str()); }
  } unmount{frozen.string()};
  const fs::path work = fs::path(plat::AppDataFolder()) / "tallowmere/backups/Frozen";
  const std::string master = ReadAll(work / "LAYOUT.kfl");
  ClientRun run = RunClient("backup run Frozen --folder " + frozen.string());
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("the backup stays as it was: 0x00000011"), std::string::npos) << run.output;
  EXPECT_EQ(ReadAll(work / "LAYOUT.kfl"), master);
  EXPECT_NE(RunClient("backup history Frozen").output.find("NotYetBurned"), std::string::npos);
}

// A backup with hidden names whose password was forgotten: a new password is taken only when it
// deciphers the kept copies of the earlier sessions' layout files (a wrong one enciphered the
// next session apart from the first).
TEST(ClientBackupRun, ForgottenPasswordIsTakenBackOnlyWhenItFitsTheChain) {
  const fs::path folder = BackupFolder("backup-run-forgotten", "Hushed");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path src = folder / "src";
  Write(src / "small.txt", "small");
  Write(folder / "pass", "correct horse\n");
  Write(folder / "wrong", "incorrect horse\n");
  ASSERT_EQ(RunClient("backup create Hushed --incremental --encrypt --hidden-names --password-file " +
                      (folder / "pass").string() + " --source " + src.string())
                .exitCode,
            0);
  const fs::path target = folder / "target";
  ASSERT_EQ(RunClient("backup run Hushed --folder " + target.string()).exitCode, 0);
  ASSERT_EQ(RunClient("backup forget-password Hushed").exitCode, 0);
  Write(src / "new.txt", "new");
  const fs::path work = fs::path(plat::AppDataFolder()) / "tallowmere/backups/Hushed";
  const std::string master = ReadAll(work / "LAYOUT.kfl");
  ClientRun wrong = RunClient("backup run Hushed --folder " + target.string() + " --password-file " +
                              (folder / "wrong").string());
  EXPECT_EQ(wrong.exitCode, 1) << wrong.output;
  EXPECT_NE(wrong.output.find("does not decipher the earlier sessions of Hushed: 0x35000002"), std::string::npos)
      << wrong.output;
  EXPECT_EQ(ReadAll(work / "LAYOUT.kfl"), master);
  EXPECT_FALSE(fs::exists(target / "Hushed/$BAK002$"));
  // The wrong password was not stored: the right one is taken and then kept.
  ClientRun right = RunClient("backup run Hushed --folder " + target.string() + " --password-file " +
                              (folder / "pass").string());
  EXPECT_EQ(right.exitCode, 0) << right.output;
  EXPECT_NE(right.output.find("session 2 written"), std::string::npos) << right.output;
}

// A source folder that holds the backup's own work folder (a home folder with the application
// data below it) leaves the work folder out: its master file is rewritten while each session is
// made. Other folders of the application data stay in.
TEST(ClientBackupRun, OwnWorkFolderInsideASourceIsLeftOut) {
  const fs::path folder = BackupFolder("backup-run-own-folder", "Own");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path home = folder / "home";
  Write(home / "notes.txt", "notes");
  Write(home / "appdata/other/kept.txt", "kept");
  const std::string data = "XDG_DATA_HOME=" + (home / "appdata").string();
  ClientRun create = RunClient("backup create Own --source " + home.string(), data);
  ASSERT_EQ(create.exitCode, 0) << create.output;
  const fs::path target = folder / "target";
  ClientRun run = RunClient("backup run Own --folder " + target.string(), data);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const fs::path session = target / "Own/$BAK001$/D_000/home";
  EXPECT_EQ(ReadAll(session / "notes.txt"), "notes");
  EXPECT_EQ(ReadAll(session / "appdata/other/kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(session / "appdata/tallowmere/backups/Own")) << "the work folder went into the session";
}

// The client run on a terminal of its own (script(1)), its output as the terminal showed it.
// keys go to the terminal once its output shows waitFor (at once when empty).
std::optional<std::string> RunOnTerminal(const std::string& arguments, const std::string& log,
                                         const std::string& waitFor = "", const std::string& keys = "") {
  if (std::system("command -v script >/dev/null 2>&1") != 0) return std::nullopt;
  const char* bin = std::getenv("TM_BIN_DIR");
  const std::string program = std::string(bin && *bin ? bin : ".") + "/tallowmere";
  std::string feed = "sleep 0.2";
  if (!waitFor.empty()) {
    feed = "for i in $(seq 1200); do grep -q '" + waitFor + "' " + log + " 2>/dev/null && break; sleep 0.1; done; printf '" +
           keys + "'; sleep 1";
  }
  const std::string command =
      "(" + feed + ") | timeout 120 script -qfec '" + program + " " + arguments + "' " + log + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == -1) return std::nullopt;
  return ReadAll(log);
}

// The prepare of a session (the sources scanned and compared, the discs counted) can take
// seconds: a terminal is shown which step runs; a pipe gets none of it.
TEST(ClientBackupRun, PrepareShowsItsStepsOnATerminalOnly) {
  const fs::path folder = BackupFolder("backup-run-progress", "Steps");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const fs::path src = folder / "src";
  Write(src / "small.txt", "small");
  ASSERT_EQ(RunClient("backup create Steps --incremental --source " + src.string()).exitCode, 0);
  const fs::path target = folder / "target";
  const std::optional<std::string> shown =
      RunOnTerminal("backup run Steps --folder " + target.string(), (folder / "terminal.log").string());
  if (!shown) GTEST_SKIP() << "no script(1) to give the client a terminal";
  EXPECT_NE(shown->find("session 1 written"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("loading backup Steps: done"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("preparing session 1: done"), std::string::npos) << *shown;
  Write(src / "new.txt", "new");
  ClientRun piped = RunClient("backup run Steps --folder " + target.string());
  ASSERT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_EQ(piped.output.find("preparing session"), std::string::npos) << piped.output;
  EXPECT_EQ(piped.output.find("loading backup"), std::string::npos) << piped.output;
}

// Ctrl-C while the client asks for the next disc ends the run as cancelled, and the backup stays
// as it was (its first disc on the shelf, the session not recorded).
TEST(ClientBackupRun, CtrlCBetweenDiscsLeavesTheBackup) {
  const fs::path folder = BackupFolder("backup-run-interrupt", "Halted");
  ASSERT_EQ(RunClient("register").exitCode, 0);
  ASSERT_EQ(RunClient("drive add L --medium CD-R --capacity 6000 --folder " + (folder / "L").string()).exitCode, 0);
  const fs::path src = folder / "src";
  MakeSources(src);
  ASSERT_EQ(RunClient("backup create Halted --source " + src.string()).exitCode, 0);
  const fs::path work = fs::path(plat::AppDataFolder()) / "tallowmere/backups/Halted";
  const std::string master = ReadAll(work / "LAYOUT.kfl");
  const std::optional<std::string> shown = RunOnTerminal(
      "backup run Halted --drive L", (folder / "terminal.log").string(), "answer blank", "\\003");
  if (!shown) GTEST_SKIP() << "no script(1) to give the client a terminal";
  EXPECT_NE(shown->find("disc 2 needs a blank medium"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("0x00000007"), std::string::npos) << *shown;
  EXPECT_EQ(shown->find("session 1 written"), std::string::npos) << *shown;
  EXPECT_EQ(ReadAll(work / "LAYOUT.kfl"), master);
  ClientRun history = RunClient("backup history Halted");
  EXPECT_NE(history.output.find("NotYetBurned"), std::string::npos) << history.output;
}

TEST(ClientBackupRun, Usage) {
  const std::vector<tmtest::ExpectedRun> cases = {
      {"backup run", 2, "missing NAME"},
      {"backup run Docs", 2, "give either --drive LETTER or --folder DIR"},
      {"backup run Docs --drive K --folder /tmp", 2, "give either --drive LETTER or --folder DIR"},
      {"backup run Docs --folder /tmp --full --incremental", 2, "exclude each other"},
      {"backup run Docs --folder /tmp --insert K", 2, "--insert needs LETTER=blank|IMAGE"},
      {"backup run Docs --folder /tmp --password secret", 2, "unknown option --password"},
      {"backup run .. --folder /tmp", 2, "not a plain folder name"},
      {"backup run NoSuchBackup --folder /tmp", 1, "NoSuchBackup"},
  };
  for (const tmtest::ExpectedRun& c : cases) tmtest::ExpectRun(c);
  ClientRun help = RunClient("backup --help");
  EXPECT_NE(help.output.find("backup run NAME (--drive LETTER | --folder DIR)"), std::string::npos) << help.output;
}

}  // namespace

// A backup's chain as a person runs it with the client, restored without the library: the
// compressed, hidden-name enciphered backup onto small discs of a virtual recorder (session 1
// across two discs, session 3 appended to session 2's disc), and the enciphered one without
// compression whose discs the engine writes from per-disc projects (on one disc, and spread over
// several with split files). Every written disc is read
// back through the platform's disc reader and restored by the tests' own decoder: each session
// gives every file present at it bit for bit; no source name shows on a disc, and the master
// file goes there enciphered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "TargetRestore.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"
#include "support/ClientRun.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::VolumeFiles;
using tmtest::ClientRun;
using tmtest::RunClient;

const std::u16string kPassword = u"client e2e phrase";
// Names long enough that enciphered bytes never hold them by chance.
const char* const kSourceNames[] = {"small.txt", "letters.txt", "split.bin", "whole.bin", "added.txt", "three.txt"};

Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = 88172645u ^ seed;
  for (auto& b : bytes) {
    x ^= x << 7;
    x ^= x >> 9;
    b = static_cast<uint8_t>(x >> 3);
  }
  return bytes;
}

Bytes Text(const std::string& text, size_t repeat) {
  std::string all;
  for (size_t i = 0; i < repeat; ++i) all += text + std::to_string(i) + "\n";
  return Bytes(all.begin(), all.end());
}

void Put(const fs::path& path, const Bytes& bytes) { fixture::PutHostFile(path.string(), bytes); }
void Rewrite(const fs::path& path, const Bytes& bytes) { fixture::RewriteWithNewTime(path.string(), bytes); }
using State = fixture::RestoredFiles;  // path below src -> content
State TakeState(const fs::path& src) { return fixture::ReadHostTree(src.string()); }

struct Chain {
  std::string name;
  std::string options;    // of backup create
  uint32_t fileFlags;     // of the files' streams on the disc
  size_t firstDiscs;      // the discs session 1 takes: 1, 2, or 0 for "several" (large files)
  int discBlocks;         // of the recorder's discs when session 1 spans discs
};

// Three sessions onto the recorder: a fresh blank for sessions 1 (with its next disc) and 2,
// session 2's disc left in the tray for session 3. The discs, read back, restore every
// session's sources.
void RunChain(const Chain& chain) {
  const fs::path folder = tmtest::EmptyTestFolder("/tmp/tm-client-backup-e2e", chain.name);
  fs::remove_all(plat::AppDataFolder() + "/tallowmere/backups/" + chain.name);
  ASSERT_EQ(RunClient("register").exitCode, 0);
  const bool spans = chain.firstDiscs != 1;
  size_t firstDiscs = chain.firstDiscs;
  const std::string capacity = spans ? " --capacity " + std::to_string(chain.discBlocks) : "";
  ASSERT_EQ(RunClient("drive add K --medium CD-R" + capacity + " --folder " + (folder / "K").string()).exitCode, 0);
  std::ofstream(folder / "pass") << plat::Utf16ToUtf8(kPassword) << "\n";
  const fs::path src = folder / "src";
  Put(src / "small.txt", Text("small", 1));
  Put(src / "docs/letters.txt", Text("a line of letters ", 5000));
  Put(src / "large/split.bin", Noise(spans ? 6000000 : 300000, 1));
  Put(src / "large/whole.bin", Noise(spans ? 3000000 : 200000, 2));
  ClientRun create = RunClient("backup create " + chain.name + " --source " + src.string() + " --incremental " +
                               chain.options + " --password-file " + (folder / "pass").string());
  ASSERT_EQ(create.exitCode, 0) << create.output;

  std::vector<State> states;
  const std::string run = "backup run " + chain.name + " --drive K --password-file " + (folder / "pass").string();
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("session " + std::to_string(k));
    if (k == 2) {
      Rewrite(src / "small.txt", Text("SMALL", 1));
      Put(src / "docs/added.txt", Text("added in two ", 900));
      fs::remove(src / "docs/letters.txt");
      ASSERT_EQ(RunClient("drive eject K").exitCode, 0);
    } else if (k == 3) {
      Rewrite(src / "docs/added.txt", Text("added in 2.. ", 900));
      Put(src / "fresh/three.txt", Text("three", 40));
    }
    std::string inserts;
    for (size_t i = 0; k < 3 && i < 8; ++i) inserts += " --insert K=blank";
    ClientRun written = RunClient(run + inserts + " </dev/null");
    ASSERT_EQ(written.exitCode, 0) << written.output;
    unsigned count = 0;
    const size_t label = written.output.find("\", ", written.output.find("session " + std::to_string(k) + " written"));
    ASSERT_EQ(std::sscanf(written.output.c_str() + label, "\", %u disc(s)", &count), 1) << written.output;
    if (k == 1 && firstDiscs == 0) {
      EXPECT_GE(count, 2u);
      firstDiscs = count;
    }
    EXPECT_EQ(count, k == 1 ? firstDiscs : 1u) << written.output;
    EXPECT_NE(written.output.find("session " + std::to_string(k) + " written"), std::string::npos) << written.output;
    EXPECT_EQ(written.output.find(plat::Utf16ToUtf8(kPassword)), std::string::npos) << written.output;
    states.push_back(TakeState(src));
  }
  ClientRun history = RunClient("backup history " + chain.name);
  ASSERT_EQ(history.exitCode, 0) << history.output;
  for (const char* file : {"LAYOUT_1.$cr", "LAYOUT_2.$cr", "LAYOUT_3.$cr"}) {
    EXPECT_NE(history.output.find(file), std::string::npos) << history.output;
  }

  // Every disc on the shelf, in the order written; the sessions each one holds.
  ASSERT_EQ(RunClient("drive eject K").exitCode, 0);
  auto shelf = plat::ShelvedMedia(u'K');
  std::sort(shelf.begin(), shelf.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(shelf.size(), firstDiscs + 1) << "session 3 was not appended to session 2's disc";
  std::vector<VolumeFiles> discs(shelf.size());
  for (size_t i = 0; i < shelf.size(); ++i) {
    std::string error;
    ASSERT_TRUE(plat::LoadShelvedMedium(u'K', shelf[i].name, &error)) << error;
    fixture::ReadVolumeFiles(u"K:\\", &discs[i]);
  }
  std::vector<std::vector<const VolumeFiles*>> volumes(3);
  for (const VolumeFiles& disc : discs) {
    SCOPED_TRACE(disc.size());
    for (size_t j = 0; j < volumes.size(); ++j) {
      const std::u16string folderName = plat::FormatW(u"\\$BAK%03d$\\", int(j + 1));
      if (std::any_of(disc.begin(), disc.end(), [&](const auto& file) { return file.first.rfind(folderName, 0) == 0; }))
        volumes[j].push_back(&disc);
    }
    // The master file enciphered, no source name on the disc nor in clear in any file.
    EXPECT_EQ(disc.count(u"\\$BEXIL$\\LAYOUT.kfl"), 0u);
    ASSERT_EQ(disc.count(u"\\$BEXIL$\\LAYOUT.$cr"), 1u);
    auto master = fixture::DecipherProjectFile(disc.at(u"\\$BEXIL$\\LAYOUT.$cr"), kPassword);
    ASSERT_TRUE(master) << "the master file does not decipher";
    Put(folder / "master.kfl", *master);
    CInfReader reader;
    ASSERT_TRUE(reader.ReadNonLayoutSections(plat::ToWindowsPath((folder / "master.kfl").string())));
    EXPECT_NE(reader.BackupInfo(), nullptr);
    for (const auto& [path, bytes] : disc) {
      for (const char* name : kSourceNames) {
        EXPECT_EQ(plat::Utf16ToUtf8(path).find(name), std::string::npos) << plat::Utf16ToUtf8(path);
        const std::string text(name);
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()), bytes.end()) << name;
      }
    }
  }
  ASSERT_EQ(volumes[0].size(), firstDiscs);
  std::vector<fixture::RestoredFiles> restores;
  std::string error;
  ASSERT_TRUE(fixture::RestoreBackupSessions(volumes, chain.fileFlags, kPassword, (folder / "layout.inf").string(),
                                             &restores, &error))
      << error;
  fixture::ExpectSessionsRestored(restores, states, "D_000/src/");
}

TEST(ClientBackupEndToEnd, CompressedHiddenNamesOverSmallDiscs) {
  // Beside some 4,400 blocks of files the layout keeps 2,560 blocks for its own files.
  RunChain({"E2eDiscs", "--compress --encrypt --hidden-names", 3, 2, 6000});
}

// Without compression the engine writes each disc from its per-disc project: the master file
// and the layout files are enciphered on the way as well.
TEST(ClientBackupEndToEnd, HiddenNamesWrittenByTheEngine) {
  RunChain({"E2eEngine", "--encrypt --hidden-names", 2, 1, 0});
  // Spread over discs at the prepare, split files included.
  RunChain({"E2eEngineDiscs", "--encrypt --hidden-names", 2, 0, 4000});
}

}  // namespace

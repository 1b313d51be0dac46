// A backup's chain written for real: a full session and two incremental ones into a hard-disk
// folder, the sources changed between them (same size and a new time, files added and
// deleted). Each session k restores every file present at k bit for bit from the sessions of
// its chain (the newest copy at or before k), and the target's private folder and the master
// file's history say what was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "BackupLayoutFixtures.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/InfReader.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using tmtest::Backup;
using Snapshot = std::map<std::string, std::string>;  // path below src -> content

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

Snapshot Take(const fs::path& src) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), src).generic_string()] = ReadAll(entry.path());
  }
  return files;
}

class BackupEndToEndTest : public ::testing::Test {
 protected:
  fs::path Root() { return fs::path(m_folder.Path()); }
  std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }

  HRESULT WriteSession(const fs::path& target, ULONG* session) {
    Backup b;
    HRESULT hr = tmtest::Load(b, Win(Root() / "work/Docs/LAYOUT.kfl"));
    if (hr != BO_OK) return hr;
    *session = b.backup->GetSessionNumber();
    b.main->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, true);
    b.main->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, Win(target).c_str());
    hr = tmtest::RunPosted([&](IProgress** p) { return b.main->PrepareForRecording(p); });
    if (hr == BO_OK) hr = tmtest::RunPosted([&](IProgress** p) { return b.main->WriteToTargets(p); });
    if (hr == BO_OK) hr = b.main->RecordFinish();
    return hr;
  }

  tmtest::ScratchFolder m_folder{"backup-e2e"};
};

TEST_F(BackupEndToEndTest, HardDiskFolderChainRestoresEverySession) {
  const fs::path src = Root() / "src";
  WriteAll(src / "a.txt", "alpha");
  WriteAll(src / "docs/b.txt", std::string(100000, 'b'));
  WriteAll(src / "docs/deep/c.bin", std::string("\0\1\2\3", 4));
  WriteAll(src / "gone.txt", "to be deleted");
  {
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Win(Root() / "work/Docs").c_str(), u"Docs", kBackupTypeIncremental), BO_OK);
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, Win(src).c_str(), u"", 0, nullptr), BO_OK);
    ASSERT_EQ(tmtest::Save(b), BO_OK);
  }
  const fs::path target = Root() / "target";
  std::vector<Snapshot> states;
  ULONG session = 0;
  ASSERT_EQ(WriteSession(target, &session), BO_OK);
  EXPECT_EQ(session, 1u);
  states.push_back(Take(src));

  // Same size, new time; a new file; a deleted one.
  WriteAll(src / "a.txt", "ALPHA");
  fs::last_write_time(src / "a.txt", fs::last_write_time(src / "a.txt") + std::chrono::seconds(5));
  WriteAll(src / "docs/new.txt", "new in two");
  fs::remove(src / "gone.txt");
  ASSERT_EQ(WriteSession(target, &session), BO_OK);
  EXPECT_EQ(session, 2u);
  states.push_back(Take(src));

  WriteAll(src / "docs/deep/c.bin", std::string("\4\5\6\7", 4));
  fs::last_write_time(src / "docs/deep/c.bin", fs::last_write_time(src / "docs/deep/c.bin") + std::chrono::seconds(5));
  WriteAll(src / "three/t.txt", "three");
  ASSERT_EQ(WriteSession(target, &session), BO_OK);
  EXPECT_EQ(session, 3u);
  states.push_back(Take(src));

  // Nothing changed: a fourth session has nothing to hold and writes nothing.
  EXPECT_EQ(WriteSession(target, &session), BO_E_NOTHINGTOBACKUP);
  EXPECT_FALSE(fs::exists(target / "Docs/$BAK004$"));

  const fs::path backup = target / "Docs";
  for (size_t k = 1; k <= states.size(); ++k) {
    SCOPED_TRACE("session " + std::to_string(k));
    for (const auto& [path, content] : states[k - 1]) {
      std::optional<std::string> restored;
      for (size_t j = k; j >= 1 && !restored; --j) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "$BAK%03zu$", j);
        const fs::path copy = backup / folder / "D_000/src" / path;
        if (fs::exists(copy)) restored = ReadAll(copy);
      }
      ASSERT_TRUE(restored.has_value()) << path;
      EXPECT_EQ(*restored, content) << path;
    }
  }
  // Only what changed went into the later sessions.
  EXPECT_FALSE(fs::exists(backup / "$BAK002$/D_000/src/docs/b.txt"));
  EXPECT_FALSE(fs::exists(backup / "$BAK003$/D_000/src/a.txt"));

  // The private folder carries the master file and every session's layout file.
  for (const char* name : {"LAYOUT.kfl", "LAYOUT_1.inf", "LAYOUT_2.inf", "LAYOUT_3.inf"}) {
    EXPECT_TRUE(fs::exists(backup / "$BEXIL$" / name)) << name;
  }
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(Win(Root() / "work/Docs/LAYOUT.kfl")));
  ASSERT_NE(reader.BackupInfo(), nullptr);
  const auto& history = reader.BackupInfo()->history;
  ASSERT_EQ(history.size(), 3u);
  for (size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(history[i].cInfPath, plat::FormatW(u"LAYOUT_%d.inf", int(i + 1)));
    EXPECT_EQ(history[i].nBackupType, i == 0 ? 0u : 1u);
    EXPECT_EQ(history[i].bHardDrive, 1);
    EXPECT_EQ(history[i].discCount, 1u);
    EXPECT_FALSE(IsUnburnedLabel(history[i].cBaseVolumelabel));
    EXPECT_EQ(history[i].cHardDrivePath, Win(target));
  }
  // The target's master file is the work folder's.
  EXPECT_EQ(ReadAll(backup / "$BEXIL$/LAYOUT.kfl"), ReadAll(Root() / "work/Docs/LAYOUT.kfl"));
}

}  // namespace

// A backup's chain written for real: a full session and two incremental ones into a hard-disk
// folder, the sources changed between them (same size and a new time, files added and
// deleted). Each session k restores every file present at k bit for bit from the sessions of
// its chain (the newest copy at or before k), and the target's private folder and the master
// file's history say what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "BackupLayoutFixtures.h"
#include "TargetRestore.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "support/IsoToolsSupport.h"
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


// The whole chain with compression and hidden-name encipherment, for both kinds of target:
// small recorder discs (session 1 across two of them, the layout asking for each next one)
// and a hard-disk folder. Every volume is read back through the system's readers (the
// platform's libiso9660 reader, 7z and xorriso for discs; the file system for the folder) and
// restored by the tests' own decoder: each session k gives every file present at k bit for
// bit. The history, each volume's private folder and the names on the volumes are checked.
namespace scenario {

using fixture::Bytes;
using fixture::VolumeFiles;

// Discs: session 3 continues session 2's disc; discs, fresh blank: session 3 goes onto a blank
// of its own; a hard-disk folder.
enum class Target { kDiscs, kDiscsFreshBlank, kFolder };

constexpr char16_t kLetter = u'K';
// Room for some 3,400 blocks of files beside the reserve of 2,560 blocks and the special files.
constexpr ULONG kDiscBlocks = 6000;
constexpr uint32_t kFileFlags = 3;  // compressed and enciphered streams
const std::u16string kPassword = u"e2e pass phrase";
// Every name the sources use: none may show on an enciphered volume.
const char* const kSourceNames[] = {"small", "docs", "deep", "data", "letters", "gone", "added",
                                    "large", "split", "whole", "fresh", "three", "src"};
// Names long enough that enciphered bytes never hold them by chance.
const char* const kSourceFileNames[] = {"small.txt", "letters.txt", "split.bin", "whole.bin",
                                        "data.bin",  "added.txt",   "three.txt", "gone.txt"};

Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = 2463534242u + seed;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

Bytes TextLike(size_t size, uint32_t seed) {
  static const char* words[] = {"disc ", "session ", "folder\n", "block ", "name ", "track "};
  std::string text;
  uint32_t x = seed;
  while (text.size() < size) text += words[(x = x * 1103515245u + 12345u) >> 16 & 3];
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

void Put(const fs::path& path, const Bytes& bytes) { fixture::PutHostFile(path.string(), bytes); }
void Rewrite(const fs::path& path, const Bytes& bytes) { fixture::RewriteWithNewTime(path.string(), bytes); }
using State = fixture::RestoredFiles;  // path below src -> content
State TakeState(const fs::path& src) { return fixture::ReadHostTree(src.string()); }

// The layout's client between discs: the written disc is read back, goes to the shelf, and a
// blank comes in.
class BlankMediumAnswer : public CObject<BlankMediumAnswer, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"BlankMediumAnswer";
  std::function<void()> written;  // reads the disc in the tray

  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    if (!query || query->GetLong(AttrQueryType) != kDataLayoutQueryType ||
        query->GetLong(AttrCallbackSubtype) != kQueryNextMedium)
      return BO_E_NOTHANDLED;
    if (written) written();
    plat::EjectMedium(kLetter);
    return plat::LoadBlankMedium(kLetter) ? BO_OK : BO_E_CANCELLED;
  }
};

bool Installed(const char* tool) { return isotest::Run(std::string("command -v ") + tool).find('/') != std::string::npos; }

class BackupScenarioTest : public ::testing::TestWithParam<Target> {
 protected:
  fs::path Root() { return fs::path(m_folder.Path()); }
  std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }
  fs::path Work() { return Root() / "work/Chain"; }
  fs::path Target() { return Root() / "target"; }
  fs::path Src() { return Root() / "src"; }

  void SetUp() override {
    if (GetParam() != Target::kFolder) {
      ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", (Root() / "recorder").string()));
      plat::WriteRecorderSettings(kLetter, {65536, kDiscBlocks});
      ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
    }
    // Session 1 needs two discs: some 4,400 blocks that do not compress, one file split.
    Put(Src() / "small.txt", {'s', 'm', 'a', 'l', 'l'});
    Put(Src() / "docs/gone.txt", TextLike(200, 1));
    Put(Src() / "docs/deep/data.bin", Noise(20000, 2));
    Put(Src() / "docs/letters.txt", TextLike(300000, 3));
    Put(Src() / "large/split.bin", Noise(6000000, 4));
    Put(Src() / "large/whole.bin", Noise(3000000, 5));
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Win(Work()).c_str(), u"Chain", kBackupTypeIncremental), BO_OK);
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, Win(Src()).c_str(), u"", 0, nullptr), BO_OK);
    b.main->SetBool(ATTR_DATA_IS_COMPRESSED, true);
    b.main->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
    b.main->SetBool(AttrDisguisedNames, true);
    b.main->SetString(AttrBackupPassword, kPassword.c_str());
    ASSERT_EQ(tmtest::Save(b), BO_OK);
  }

  // One session as the client runs it: load (the password comes from the store), target,
  // prepare, write, finish. Each disc written is read back at once (the disc of an appended
  // session replaces what was read of it before); the discs of the session in *discs, as
  // indexes of m_discs.
  void WriteSession(ULONG expectedSession, std::vector<size_t>* discs, std::optional<size_t> inTray = {}) {
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Win(Work() / "LAYOUT.kfl")), BO_OK);
    ASSERT_EQ(b.backup->GetSessionNumber(), expectedSession);
    InterfacePtr<BlankMediumAnswer> answer;
    ASSERT_EQ(MakeObject(answer.Put()), BO_OK);
    auto readTray = [&] {
      const bool appended = discs->empty() && inTray && plat::ReadMedium(kLetter)->SessionCount() > 1;
      if (!appended) {
        m_discs.emplace_back();
        m_labels.emplace_back();
      }
      const size_t disc = appended ? *inTray : m_discs.size() - 1;
      m_discs[disc] = ReadTray();
      m_labels[disc] = plat::ReadMedium(kLetter)->label;
      discs->push_back(disc);
    };
    answer->written = readTray;
    if (GetParam() == Target::kFolder) {
      b.main->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, true);
      b.main->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, Win(Target()).c_str());
    } else {
      InterfacePtr<IDevice> device;
      InterfacePtr<IDeviceCollection> devices;
      ASSERT_EQ(GetDeviceForDrive(kLetter, device.Put()), BO_OK);
      ASSERT_EQ(b.main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
      ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
      b.main->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, false);
      b.main->SetBool(ATTR_WARN_CLIENT_OF_ERASE_FORMAT_OR_MEDIUM_STATUS_CHANGE, true);
      auto medium = plat::ReadMedium(kLetter);
      ASSERT_TRUE(medium);
      ULONG estimate = 0, reserve = 0;
      b.main->GetNumberOfDiscs(&estimate, medium->capacityBlocks - medium->UsedBlocks(), 1, &reserve);
      InterfacePtr<ICallbackRegistration> registration(b.main);
      ASSERT_TRUE(registration);
      ASSERT_EQ(registration->RegisterCallback(IQueryCallback::kIid, answer.Get()), BO_OK);
    }
    std::vector<ULONG> errors;
    ASSERT_EQ(tmtest::RunPosted([&](IProgress** p) { return b.main->PrepareForRecording(p); }, &errors), BO_OK)
        << ::testing::PrintToString(errors);
    ASSERT_EQ(tmtest::RunPosted([&](IProgress** p) { return b.main->WriteToTargets(p); }, &errors), BO_OK)
        << ::testing::PrintToString(errors);
    ASSERT_EQ(b.main->RecordFinish(), BO_OK);
    if (GetParam() != Target::kFolder) {
      InterfacePtr<ICallbackRegistration> registration(b.main);
      registration->UnregisterCallback(IQueryCallback::kIid, answer.Get());
      readTray();
      m_lastTrayName.clear();
      ASSERT_TRUE(plat::EjectMedium(kLetter, &m_lastTrayName));
      m_lastTrayName = fs::path(m_lastTrayName).filename().string();
    }
  }

  // The disc in the tray through the platform's libiso9660 reader, the same as 7z and
  // xorriso see.
  VolumeFiles ReadTray() {
    VolumeFiles files;
    const std::string name = "disc " + std::to_string(m_discs.size() + 1);
    fixture::ReadVolumeFiles(u"K:\\", &files);
    const std::string image = plat::ReadMedium(kLetter)->dataImage;
    if (Installed("xorriso")) {
      const auto listing = isotest::XorrisoFiles(image);
      EXPECT_EQ(listing.size(), files.size()) << name;
      for (const auto& [path, entry] : listing) {
        std::u16string windows = plat::Utf8ToUtf16(path);
        std::replace(windows.begin(), windows.end(), u'/', u'\\');
        auto found = files.find(windows);
        EXPECT_NE(found, files.end()) << name << ": " << path;
        EXPECT_EQ(found == files.end() ? 0 : found->second.size(), entry.size) << path;
      }
    }
    if (Installed("7z")) {
      const fs::path into = Root() / "7z";
      fs::remove_all(into);
      int code = -1;
      const std::string log = isotest::Run("7z x -y -o" + isotest::Quote(into.string()) + " " + isotest::Quote(image), &code);
      EXPECT_EQ(code, 0) << log;
      size_t count = 0;
      for (const auto& entry : fs::recursive_directory_iterator(into)) {
        if (!entry.is_regular_file()) continue;
        ++count;
        std::u16string windows = u"\\" + plat::Utf8ToUtf16(fs::relative(entry.path(), into).string());
        std::replace(windows.begin(), windows.end(), u'/', u'\\');
        std::ifstream in(entry.path(), std::ios::binary);
        auto found = files.find(windows);
        EXPECT_NE(found, files.end()) << name << ": " << entry.path();
        EXPECT_TRUE(found != files.end() && found->second == Bytes(std::istreambuf_iterator<char>(in), {}))
            << entry.path();
      }
      EXPECT_EQ(count, files.size()) << name;
    }
    return files;
  }

  // A volume's private folder after session k: the enciphered master file and the layout
  // files of sessions 1 to k, nothing in clear, and no source name anywhere on the volume.
  void CheckVolume(const VolumeFiles& volume, ULONG k, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(volume.count(u"\\$BEXIL$\\LAYOUT.kfl"), 0u) << "the master file in clear";
    for (ULONG j = 1; j <= k; ++j) {
      EXPECT_EQ(volume.count(plat::FormatW(u"\\$BEXIL$\\LAYOUT_%d.$cr", int(j))), 1u) << j;
      EXPECT_EQ(volume.count(plat::FormatW(u"\\$BEXIL$\\LAYOUT_%d.inf", int(j))), 0u) << j;
    }
    // Nothing of another chain or a later session.
    for (const auto& [path, bytes] : volume) {
      if (path.rfind(u"\\$BEXIL$\\LAYOUT", 0) != 0 || path == u"\\$BEXIL$\\LAYOUT.$cr") continue;
      bool known = false;
      for (ULONG j = 1; j <= k; ++j) known |= path == plat::FormatW(u"\\$BEXIL$\\LAYOUT_%d.$cr", int(j));
      EXPECT_TRUE(known) << plat::Utf16ToUtf8(path);
    }
    ASSERT_EQ(volume.count(u"\\$BEXIL$\\LAYOUT.$cr"), 1u);
    auto master = fixture::DecipherProjectFile(volume.at(u"\\$BEXIL$\\LAYOUT.$cr"), kPassword);
    ASSERT_TRUE(master) << "the master file does not decipher";
    EXPECT_FALSE(fixture::DecipherProjectFile(volume.at(u"\\$BEXIL$\\LAYOUT.$cr"), u"wrong"));
    const fs::path copy = Root() / "master-read.kfl";
    Put(copy, *master);
    CInfReader reader;
    ASSERT_TRUE(reader.ReadNonLayoutSections(Win(copy)));
    ASSERT_NE(reader.BackupInfo(), nullptr);
    EXPECT_EQ(reader.BackupInfo()->history.size(), k);
    EXPECT_EQ(reader.BackupInfo()->cProjectId, m_projectId);
    for (const auto& [path, bytes] : volume) {
      const std::string narrow = plat::Utf16ToUtf8(path);
      for (const char* name : kSourceNames) EXPECT_EQ(narrow.find(name), std::string::npos) << narrow;
      // Nor inside a file: every file on the volume is enciphered.
      for (const char* name : kSourceFileNames) {
        const std::string text(name);
        const std::u16string wide = plat::Utf8ToUtf16(text);
        const auto* units = reinterpret_cast<const uint8_t*>(wide.data());
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()), bytes.end()) << narrow << " names " << name;
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), units, units + 2 * wide.size()), bytes.end())
            << narrow << " names " << name;
      }
    }
  }

  tmtest::ScratchFolder m_folder{"backup-scenario"};
  std::u16string m_projectId;
  std::deque<VolumeFiles> m_discs;  // every disc written, as last read
  std::vector<std::u16string> m_labels;  // their volume labels
  std::string m_lastTrayName;        // the shelf name of the disc last taken from the tray
};

TEST_P(BackupScenarioTest, ChangedAddedAndDeletedFilesRestoreInEverySession) {
  const bool discs = GetParam() != Target::kFolder;
  const bool append = GetParam() == Target::kDiscs;
  std::vector<State> states;
  std::vector<std::vector<size_t>> written(3);
  ASSERT_NO_FATAL_FAILURE(WriteSession(1, &written[0]));
  states.push_back(TakeState(Src()));

  // Same size and a new time, a new file, a deleted one; session 2 on a fresh blank.
  Rewrite(Src() / "small.txt", {'S', 'M', 'A', 'L', 'L'});
  Rewrite(Src() / "docs/deep/data.bin", Noise(20000, 6));
  Put(Src() / "docs/added.txt", TextLike(70000, 7));
  fs::remove(Src() / "docs/gone.txt");
  if (discs) {
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
  }
  ASSERT_NO_FATAL_FAILURE(WriteSession(2, &written[1]));
  states.push_back(TakeState(Src()));

  // Again, with session 2's disc in the tray: session 3 continues it, its room left being more
  // than the session needs; the disc is known by its label and its master file's Project ID.
  // Or onto a blank of its own, carrying the chain's layout files.
  Rewrite(Src() / "docs/added.txt", TextLike(70000, 8));
  Put(Src() / "fresh/three.txt", TextLike(1000, 9));
  fs::remove(Src() / "docs/letters.txt");
  std::optional<size_t> inTray;
  if (append) {
    ASSERT_EQ(written[1].size(), 1u);
    std::string error;
    ASSERT_TRUE(plat::LoadShelvedMedium(kLetter, m_lastTrayName, &error)) << error;
    inTray = written[1].back();
  } else if (discs) {
    ASSERT_TRUE(plat::LoadBlankMedium(kLetter));
  }
  ASSERT_NO_FATAL_FAILURE(WriteSession(3, &written[2], inTray));
  states.push_back(TakeState(Src()));
  if (append) {
    EXPECT_EQ(written[2], written[1]) << "session 3 was not appended to the disc of session 2";
  } else if (discs) {
    EXPECT_NE(written[2], written[1]);
  }

  // The history: one line per session, full then incremental, the discs each one took.
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(Win(Work() / "LAYOUT.kfl")));
  ASSERT_NE(reader.BackupInfo(), nullptr);
  m_projectId = reader.BackupInfo()->cProjectId;
  EXPECT_FALSE(m_projectId.empty());
  const auto& history = reader.BackupInfo()->history;
  ASSERT_EQ(history.size(), 3u);
  for (size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE("history line " + std::to_string(i + 1));
    // The enciphered form, as the volume's private folder holds it.
    EXPECT_EQ(history[i].cInfPath, plat::FormatW(u"LAYOUT_%d.$cr", int(i + 1)));
    EXPECT_EQ(history[i].nBackupType, i == 0 ? 0u : 1u);
    EXPECT_FALSE(IsUnburnedLabel(history[i].cBaseVolumelabel));
    EXPECT_EQ(history[i].bHardDrive, discs ? 0 : 1);
    EXPECT_EQ(history[i].discCount, discs ? written[i].size() : 1u);
    if (!discs) {
      EXPECT_EQ(history[i].cHardDrivePath, Win(Target()));
    } else {
      // The session's label is its discs' (numbered over a set of discs).
      for (size_t disc : written[i]) {
        EXPECT_EQ(m_labels[disc].rfind(history[i].cBaseVolumelabel, 0), 0u)
            << plat::Utf16ToUtf8(m_labels[disc]) << " / " << plat::Utf16ToUtf8(history[i].cBaseVolumelabel);
      }
    }
  }

  // The volumes each session was written on; each one's private folder as its newest session
  // left it.
  std::vector<std::vector<const VolumeFiles*>> volumes(3);
  VolumeFiles folder;
  if (discs) {
    EXPECT_EQ(written[0].size(), 2u) << "session 1 spans two discs";
    std::map<size_t, ULONG> newest;
    for (size_t j = 0; j < written.size(); ++j) {
      for (size_t disc : written[j]) {
        volumes[j].push_back(&m_discs[disc]);
        newest[disc] = static_cast<ULONG>(j + 1);
      }
    }
    for (const auto& [disc, session] : newest) CheckVolume(m_discs[disc], session, "disc " + std::to_string(disc + 1));
    // Each disc of session 1 has its own layout file: its place and label in the set, and the
    // set's size once its last disc is written.
    for (size_t i = 0; i < written[0].size(); ++i) {
      SCOPED_TRACE("disc " + std::to_string(i + 1) + " of session 1");
      const VolumeFiles& disc = m_discs[written[0][i]];
      ASSERT_EQ(disc.count(u"\\$BEXIL$\\LAYOUT_1.$cr"), 1u);
      auto text = fixture::DecipherProjectFile(disc.at(u"\\$BEXIL$\\LAYOUT_1.$cr"), kPassword);
      ASSERT_TRUE(text);
      Put(Root() / "disc-layout.inf", *text);
      CInfReader layout;
      ASSERT_TRUE(layout.ReadNonLayoutSections(Win(Root() / "disc-layout.inf")));
      ASSERT_NE(layout.OverSpanInfo(), nullptr);
      EXPECT_EQ(layout.OverSpanInfo()->DiscNumber, i + 1);
      EXPECT_EQ(layout.OverSpanInfo()->NumofDiscs, i + 1 == written[0].size() ? ULONG(i + 1) : 0xFFFFFFFFu);
      EXPECT_EQ(layout.OverSpanInfo()->cVolumeLabel, m_labels[written[0][i]]);
    }
    // The copy of session 1's layout file that later sessions carry tells every file's discs.
    std::vector<size_t> later = written[1];
    later.insert(later.end(), written[2].begin(), written[2].end());
    for (size_t disc : later) {
      SCOPED_TRACE("session 1's layout file on disc " + std::to_string(disc + 1));
      auto text = fixture::DecipherProjectFile(m_discs[disc].at(u"\\$BEXIL$\\LAYOUT_1.$cr"), kPassword);
      ASSERT_TRUE(text);
      Put(Root() / "copy-layout.inf", *text);
      CInfReader copy;
      ASSERT_TRUE(copy.ReadLayoutSectionStart(Win(Root() / "copy-layout.inf"), false));
      std::unique_ptr<InfFolderGroup> group;
      size_t files = 0;
      while (copy.GetNextData(group)) {
        for (const InfTreeEntry& entry : group->files) {
          if (group->firstPath.value_or(u"").rfind(u"$BAK001$", 0) != 0) continue;
          ++files;
          EXPECT_GE(entry.firstDisc, 1u) << plat::Utf16ToUtf8(entry.sourceName);
          EXPECT_GE(entry.lastDisc, entry.firstDisc) << plat::Utf16ToUtf8(entry.sourceName);
          EXPECT_LE(entry.lastDisc, written[0].size()) << plat::Utf16ToUtf8(entry.sourceName);
        }
      }
      copy.ReadNonLayoutSectionStop();
      EXPECT_EQ(files, states[0].size());
    }
  } else {
    fixture::ReadVolumeFiles(Win(Target() / "Chain"), &folder);
    for (auto& session : volumes) session.push_back(&folder);
    CheckVolume(folder, 3, "the target folder");
  }

  std::vector<fixture::RestoredFiles> restores;
  std::string error;
  ASSERT_TRUE(fixture::RestoreBackupSessions(volumes, kFileFlags, kPassword, (Root() / "layout-read.inf").string(),
                                             &restores, &error))
      << error;
  fixture::ExpectSessionsRestored(restores, states, "D_000/src/");
}

INSTANTIATE_TEST_SUITE_P(Targets, BackupScenarioTest,
                         ::testing::Values(Target::kDiscs, Target::kDiscsFreshBlank, Target::kFolder),
                         [](const auto& info) {
                           return info.param == Target::kDiscs            ? "Discs"
                                  : info.param == Target::kDiscsFreshBlank ? "DiscsFreshBlank"
                                                                           : "Folder";
                         });

}  // namespace scenario

}  // namespace

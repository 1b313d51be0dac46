#include "TargetRestore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>

#include "Rc4Oracle.h"
#include "ReferenceAes128m.h"
#include "StreamDecoder.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"

namespace fixture {
namespace {

constexpr size_t kHeadSize = 1024;
constexpr size_t kCipherStreamRaise = 1280;  // the head and the room for the cipher's rounding
constexpr uint32_t kEncipherOnly = 2;  // the write flags of an enciphered special file
// The head's key table, as fixed for every enciphered file.
constexpr uint8_t kHeadKey[8] = {0x5B, 0xC7, 0x21, 0x9E, 0x64, 0x0D, 0xF3, 0x38};
constexpr char16_t kPrivateFolder[] = u"\\$BEXIL$";

// A head field in clear: each byte is masked with the key table and its position.
std::string HeadField(const Bytes& head, size_t offset, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && offset + i < head.size(); ++i) {
    const char c = static_cast<char>(head[offset + i] ^ kHeadKey[i % 8] ^ (i % 256));
    if (c == 0) break;
    text += c;
  }
  return text;
}

// A layout or master file in clear begins with a byte-order mark (UTF-16 or UTF-8), or in
// narrow text with its comment block or first section.
bool LooksLikeProjectFile(const Bytes& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return true;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return true;
  return !bytes.empty() && (bytes[0] == '#' || bytes[0] == '[');
}

std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// A file (or a split file's part) the engine read through the cryptographor's stream: the
// head (its stream flags byte 0), the bytes in the own cipher as one run, then zero bytes up to
// the stream's fixed raise of the size.
std::optional<Bytes> DecipherWholeFile(const Bytes& stored, const std::u16string& password) {
  if (stored.size() < kCipherStreamRaise || stored[0] != 8 || stored[1] != 0) return std::nullopt;
  const size_t size = stored.size() - kCipherStreamRaise;
  uint8_t key[16];
  ref::KeyFromWide(password.c_str(), key);
  ref::Aes128m cipher(key, 5);
  const auto begin = stored.begin() + static_cast<long>(kHeadSize);
  return cipher.Decrypt(Bytes(begin, begin + static_cast<long>(size)));
}

}  // namespace

void PutHostFile(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RewriteWithNewTime(const std::string& path, const Bytes& bytes) {
  const auto before = std::filesystem::last_write_time(path);
  PutHostFile(path, bytes);
  std::filesystem::last_write_time(path, before + std::chrono::seconds(5));
}

RestoredFiles ReadHostTree(const std::string& folder) {
  RestoredFiles files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), folder).generic_string()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

void ReadVolumeFiles(const std::u16string& folder, VolumeFiles* files) {
  // The root's own prefix is cut once: "V:\" or "Z:\...\Name".
  std::u16string root = folder;
  while (!root.empty() && root.back() == u'\\') root.pop_back();
  std::vector<std::u16string> pending = {root};
  while (!pending.empty()) {
    const std::u16string current = pending.back();
    pending.pop_back();
    auto entries = plat::ListFolder(current.size() == 2 ? current + u"\\" : current);
    ASSERT_TRUE(entries) << Narrow(current);
    for (const plat::VolumeEntry& entry : *entries) {
      const std::u16string path = current + u"\\" + entry.name;
      if (entry.isFolder) {
        pending.push_back(path);
        continue;
      }
      Bytes bytes;
      ASSERT_EQ(plat::ReadWholeFileW(path, &bytes), 0u) << Narrow(path);
      (*files)[path.substr(root.size())] = std::move(bytes);
    }
  }
}

std::optional<Bytes> DecipherProjectFile(const Bytes& stored, const std::u16string& password) {
  if (LooksLikeProjectFile(stored)) return stored;
  if (stored.size() < kHeadSize) return std::nullopt;
  const std::string provider = HeadField(stored, 2, 150);
  if (provider.find("Microsoft Enhanced Cryptographic Provider") != std::string::npos) {
    // RC4 keyed from the narrow password; its key stream begins with the head's check block.
    Bytes stream(8, 0);
    stream.insert(stream.end(), stored.begin() + kHeadSize, stored.end());
    Bytes plain = oracle::Rc4Md5(Narrow(password), stream);
    plain.erase(plain.begin(), plain.begin() + 8);
    if (!LooksLikeProjectFile(plain)) return std::nullopt;
    return plain;
  }
  // The own cipher: the writer's stream (head, then 64 KiB pieces on their own grids), or a
  // whole file (one run of blocks), the same for a file within one piece.
  auto plain = DecodeStream(stored, kEncipherOnly, password);
  if (!plain || !LooksLikeProjectFile(*plain)) {
    uint8_t key[16];
    ref::KeyFromWide(password.c_str(), key);
    ref::Aes128m cipher(key, 5);
    plain = cipher.Decrypt(Bytes(stored.begin() + kHeadSize, stored.end()));
  }
  if (!LooksLikeProjectFile(*plain)) return std::nullopt;
  return plain;
}

bool DecodeThroughLayoutFile(const VolumeFiles& volume, const Bytes& layoutText, const std::string& scratchPath,
                             uint32_t flags, const std::u16string& password, RestoredFiles* files,
                             std::string* error) {
  PutHostFile(scratchPath, layoutText);
  const std::u16string layoutPath = plat::ToWindowsPath(scratchPath);
  // A disc of a spanned set lists the whole set's files, each with the discs it lies on.
  ULONG disc = 0;
  {
    CInfReader sections;
    if (sections.ReadNonLayoutSections(layoutPath) && sections.OverSpanInfo()) disc = sections.OverSpanInfo()->DiscNumber;
  }
  CInfReader reader;
  if (!reader.ReadLayoutSectionStart(layoutPath, false)) {
    *error = "the layout file has no tree";
    return false;
  }
  std::unique_ptr<InfFolderGroup> group;
  bool ok = true;
  while (ok && reader.GetNextData(group)) {
    // Folder paths are relative to the volume's root; the root group has none.
    const std::u16string volumeFolder = u"\\" + group->firstPath.value_or(u"");
    const std::u16string realFolder = group->secondPath.value_or(u"");
    for (const InfTreeEntry& entry : group->files) {
      const std::u16string volumePath = plat::JoinPath(volumeFolder, entry.name);
      if (volumePath.rfind(kPrivateFolder, 0) == 0) continue;
      // A disc written before the set's last one cannot know where a file it begins ends
      // (last disc 0).
      if (disc && (entry.firstDisc == 0 || disc < entry.firstDisc || (entry.lastDisc != 0 && disc > entry.lastDisc)))
        continue;
      std::string real = Narrow(plat::JoinPath(realFolder, entry.sourceName));
      std::replace(real.begin(), real.end(), '\\', '/');
      while (!real.empty() && real.front() == '/') real.erase(0, 1);
      auto stored = volume.find(volumePath);
      if (stored == volume.end()) {
        *error = Narrow(volumePath) + " (" + real + ") is not on the volume";
        ok = false;
        break;
      }
      auto plain = DecodeStream(stored->second, flags, password);
      if (!plain && flags == kEncipherOnly) plain = DecipherWholeFile(stored->second, password);
      if (!plain) {
        *error = Narrow(volumePath) + " (" + real + ") does not decode";
        ok = false;
        break;
      }
      if (!entry.split && entry.size != plain->size()) {
        *error = real + ": " + std::to_string(plain->size()) + " bytes, the layout file says " +
                 std::to_string(entry.size);
        ok = false;
        break;
      }
      Bytes& whole = (*files)[real];
      whole.insert(whole.end(), plain->begin(), plain->end());
    }
  }
  reader.ReadNonLayoutSectionStop();
  plat::DeleteFileW(layoutPath);
  return ok;
}

bool DecodeBackupSession(const std::vector<const VolumeFiles*>& volumes, uint32_t j, uint32_t flags,
                         const std::u16string& password, const std::string& scratchPath, RestoredFiles* files,
                         std::string* error) {
  char folder[32];
  std::snprintf(folder, sizeof folder, "$BAK%03u$/", j);
  const std::u16string plainName = plat::FormatW(u"\\$BEXIL$\\LAYOUT_%d.inf", static_cast<int>(j));
  const std::u16string cipheredName = plat::FormatW(u"\\$BEXIL$\\LAYOUT_%d.$cr", static_cast<int>(j));
  for (size_t d = 0; d < volumes.size(); ++d) {
    const VolumeFiles& volume = *volumes[d];
    const std::string where = "session " + std::to_string(j) + ", volume " + std::to_string(d + 1) + ": ";
    auto layout = volume.find(cipheredName);
    if (layout == volume.end()) layout = volume.find(plainName);
    if (layout == volume.end()) {
      *error = where + "no layout file of the session";
      return false;
    }
    auto text = DecipherProjectFile(layout->second, password);
    if (!text) {
      *error = where + Narrow(layout->first) + " does not decipher";
      return false;
    }
    RestoredFiles onVolume;
    if (!DecodeThroughLayoutFile(volume, *text, scratchPath, flags, password, &onVolume, error)) {
      *error = where + *error;
      return false;
    }
    // Only this session's folder: the parts of a split file follow each other disc by disc.
    for (auto& [path, bytes] : onVolume) {
      if (path.rfind(folder, 0) != 0) continue;
      Bytes& whole = (*files)[path.substr(std::strlen(folder))];
      whole.insert(whole.end(), bytes.begin(), bytes.end());
    }
  }
  return true;
}

bool RestoreBackupSessions(const std::vector<std::vector<const VolumeFiles*>>& volumes, uint32_t flags,
                           const std::u16string& password, const std::string& scratchPath,
                           std::vector<RestoredFiles>* restores, std::string* error) {
  RestoredFiles state;
  for (uint32_t j = 1; j <= volumes.size(); ++j) {
    RestoredFiles session;
    if (!DecodeBackupSession(volumes[j - 1], j, flags, password, scratchPath, &session, error)) return false;
    for (auto& [path, bytes] : session) state[path] = std::move(bytes);
    restores->push_back(state);
  }
  return true;
}

void ExpectSessionsRestored(const std::vector<RestoredFiles>& restores, const std::vector<RestoredFiles>& states,
                            const std::string& folder) {
  ASSERT_EQ(restores.size(), states.size());
  for (size_t k = 0; k < states.size(); ++k) {
    SCOPED_TRACE("restore of session " + std::to_string(k + 1));
    for (const auto& [path, bytes] : states[k]) {
      auto found = restores[k].find(folder + path);
      ASSERT_NE(found, restores[k].end()) << path;
      EXPECT_TRUE(found->second == bytes) << path << ": " << found->second.size() << " of " << bytes.size();
    }
  }
}

}  // namespace fixture

/*
 * Keeps backup passwords by name, in memory and in one enciphered UTF-16 text file. The file is
 * enciphered under a random pass phrase that lives in a file of its own and is made at first use.
 * Loading deciphers the text and parses one record per line; saving writes the complete list anew.
 * Load, Save, Find, Set, Remove and Records take m_lock, and the methods ending in Locked rely on
 * it being held. The lookups and changes load the file first if that has not happened yet.
 */
#include "backup/BackupPasswordStore.h"

#include <openssl/rand.h>

#include "backup/Cryptographor.h"
#include "platform/FileApi.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runtime/Log.h"

namespace {

constexpr std::u16string_view kHeadLine = u":Passwords";
constexpr std::u16string_view kEndLine = u":/Passwords";
constexpr size_t kMaxLine = 1023;
constexpr size_t kPassPhraseLength = 32;

// Accepts exactly 32 lower-case hex digits, so a truncated or altered phrase file counts as no
// phrase instead of as a different one.
bool IsPassPhrase(std::string_view text) {
  if (text.size() != kPassPhraseLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Turns 16 random bytes into 32 hex digits, high half first: 0xA7 becomes "a7". The result is
// empty when the random generator fails, and callers must check for that.
std::string MakePassPhrase() {
  unsigned char bytes[kPassPhraseLength / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Text the record line cannot carry: it has no escape for quotes or line breaks.
bool IsStorable(const std::u16string& text) {
  return !text.empty() && text.find_first_of(u"\"\r\n") == std::u16string::npos;
}

// Writes the low byte first whatever the machine's order: u'A' becomes 0x41, 0x00. LoadLocked
// joins the bytes in the same order.
std::vector<uint8_t> ToUtf16Le(const std::u16string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

}  // namespace

CBackupPasswordStore& CBackupPasswordStore::Instance() {
  static CBackupPasswordStore store;
  return store;
}

// The registered program folder wins over the application data folder. An empty result means that
// neither is known; LoadLocked then acts as if there were no file, and SaveLocked fails.
std::u16string CBackupPasswordStore::FilePath() {
  std::string key = std::string(kAppPathsKey) + std::string(kBackupProgramName);
  auto value = plat::reg::GetString(plat::reg::Hive::LocalMachine, key, "Path");
  // The program's folder, joined to the file name with a separator.
  if (value && !value->empty()) return plat::JoinPath(plat::Utf8ToUtf16(*value), kPasswordFileName);
  std::string folder = plat::AppDataFolder();
  if (folder.empty()) return {};
  return plat::JoinPath(plat::ToWindowsPath(folder + "/Bexil/Tallowmere"), kPasswordFileName);
}

std::optional<std::u16string> CBackupPasswordStore::PassPhrase() {
  const std::string home = plat::reg::HomeFolder();
  if (home.empty()) return std::nullopt;
  const std::u16string folder = plat::ToWindowsPath(home);
  if (plat::CreateDirectoriesW(folder) != 0) return std::nullopt;
  const std::u16string path = plat::JoinPath(folder, plat::Utf8ToUtf16(kPassPhraseFileName));
  auto read = [&]() -> std::optional<std::u16string> {
    std::vector<uint8_t> data;
    if (plat::ReadWholeFileW(path, &data, kPassPhraseLength) != 0) return std::nullopt;
    std::string text(data.begin(), data.end());
    if (!IsPassPhrase(text)) return std::nullopt;
    return plat::Utf8ToUtf16(text);
  };
  // A phrase file that exists but does not pass the check gives no phrase and is not replaced: a
  // new phrase could not open a password file enciphered under the old one.
  if (plat::GetFileAttributesW(path) != plat::INVALID_FILE_ATTRIBUTES) return read();
  // First use: a new phrase, published by a rename that never replaces, so that of two
  // processes making one at the same time both end up with the phrase that came first.
  std::string phrase = MakePassPhrase();
  if (phrase.empty()) return std::nullopt;
  // The random suffix keeps the candidates of two processes apart, so neither writes into the
  // other's file before the rename.
  const std::u16string candidate = path + plat::Utf8ToUtf16(".new-" + MakePassPhrase().substr(0, 8));
  if (plat::WriteWholeFileW(candidate, phrase.data(), phrase.size(), 0600) != 0) return std::nullopt;
  if (plat::MoveFileW(candidate, path) != 0) plat::DeleteFileW(candidate);
  // Reads the published file instead of returning phrase, because the rename may have lost to
  // another process.
  return read();
}

// Reads a line such as "disc",0,"abc123": the name ends at the second quote, the number at the
// next comma, the password at the next quote after its opening one. The head and end lines begin
// with a colon and so fail the first test. The record is changed only when the whole line has
// parsed.
bool CBackupPasswordStore::ParseLine(std::u16string_view line, PasswordRecord* record) {
  if (!record || line.empty() || line[0] != u'"') return false;
  size_t p = 1;
  size_t q = line.find(u'"', p);
  if (q == std::u16string_view::npos) return false;
  std::u16string name(line.substr(p, q - p));
  p = q + 1;
  while (p < line.size() && line[p] == u',') ++p;
  q = line.find(u',', p);
  if (q == std::u16string_view::npos || q == p) return false;
  LONG number = static_cast<LONG>(plat::ParseInt64(line.substr(p, q - p)));
  p = q + 1;
  while (p < line.size() && line[p] == u'"') ++p;
  q = line.find(u'"', p);
  if (q == std::u16string_view::npos) return false;
  record->name = std::move(name);
  record->number = number;
  record->password = std::u16string(line.substr(p, q - p));
  return true;
}

bool CBackupPasswordStore::Load() {
  std::lock_guard guard(m_lock);
  return LoadLocked();
}

bool CBackupPasswordStore::LoadLocked() {
  m_records.clear();
  const std::u16string path = FilePath();
  std::vector<uint8_t> file;
  const DWORD readError = path.empty() ? plat::ERROR_FILE_NOT_FOUND : plat::ReadWholeFileW(path, &file);
  // No file yet is a normal start: the list is empty and the load succeeds.
  if (readError == plat::ERROR_FILE_NOT_FOUND || readError == plat::ERROR_PATH_NOT_FOUND) {
    m_loaded = true;
    return true;
  }
  auto phrase = PassPhrase();
  std::vector<uint8_t> plain;
  CCryptographor cryptographor;
  if (readError != 0 || !phrase || !cryptographor.DecryptBuffer(*phrase, file, &plain)) {
    LogLevel0(u"failed to decrypted backup password file.\n");
    // The list stays empty and the load still reports success; the flag tells SaveLocked to put
    // the old file aside before writing.
    m_unreadable = true;
    m_loaded = true;
    return true;
  }
  if (plain.size() % 2) return false;
  std::u16string text;
  text.reserve(plain.size() / 2);
  for (size_t i = 0; i < plain.size(); i += 2) text.push_back(static_cast<char16_t>(plain[i] | (plain[i + 1] << 8)));
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u'\n', start);
    // The last line may lack its line break; it then runs to the end of the text.
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    line = line.substr(0, kMaxLine);
    PasswordRecord record;
    if (ParseLine(line, &record)) m_records.push_back(std::move(record));
    start = end + 1;
  }
  m_unreadable = false;
  m_loaded = true;
  return true;
}

bool CBackupPasswordStore::Save() {
  std::lock_guard guard(m_lock);
  return SaveLocked();
}

bool CBackupPasswordStore::SaveLocked() {
  const std::u16string path = FilePath();
  auto phrase = PassPhrase();
  if (path.empty() || !phrase) return false;
  std::u16string text(kHeadLine);
  text += u"\r\n";
  for (const auto& r : m_records) text += plat::FormatW(u"\"%s\",%d,\"%s\"\r\n", r.name, r.number, r.password);
  text += kEndLine;
  text += u"\r\n";
  std::vector<uint8_t> enciphered;
  CCryptographor cryptographor;
  if (!cryptographor.EncryptBuffer(kEnhancedProviderName, *phrase, ToUtf16Le(text), &enciphered)) return false;

  if (plat::CreateDirectoriesW(plat::FolderPart(path)) != 0) return false;
  if (plat::GetFileAttributesW(path) != plat::INVALID_FILE_ATTRIBUTES) {
    if (m_unreadable) {
      // A file that did not decipher under this pass phrase is kept aside, not overwritten.
      std::vector<uint8_t> kept;
      const std::u16string aside = path + u".unreadable";
      // An aside copy that is already there stays as it is, so the file kept first is the one
      // preserved.
      if (plat::GetFileAttributesW(aside) == plat::INVALID_FILE_ATTRIBUTES && plat::ReadWholeFileW(path, &kept) == 0) {
        plat::WriteWholeFileW(aside, kept.data(), kept.size(), 0600);
      }
      m_unreadable = false;
    }
    // An earlier save left the file hidden and read-only; the attributes are cleared so that it
    // can be written again, and set once more afterwards.
    plat::SetFileAttributesW(path, plat::FILE_ATTRIBUTE_NORMAL);
  }
  const bool written = plat::WriteWholeFileW(path, enciphered.data(), enciphered.size(), 0600) == 0;
  if (plat::GetFileAttributesW(path) != plat::INVALID_FILE_ATTRIBUTES) {
    plat::SetFileAttributesW(path, plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_READONLY);
  }
  return written;
}

// An empty result means the name is unknown, since neither Set nor ParseLine admits an empty
// password. If a name occurs twice, the first record counts.
std::u16string CBackupPasswordStore::Find(const std::u16string& name) {
  std::lock_guard guard(m_lock);
  if (!m_loaded) LoadLocked();
  for (const auto& r : m_records) {
    if (r.name == name) return r.password;
  }
  return {};
}

// Refuses an empty name or password and text with quotes or line breaks, which would break the
// record line. Without replace, a name already present keeps its password.
bool CBackupPasswordStore::Set(const std::u16string& name, const std::u16string& password, bool replace) {
  if (!IsStorable(name) || !IsStorable(password)) return false;
  std::lock_guard guard(m_lock);
  if (!m_loaded) LoadLocked();
  auto it = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) { return r.name == name; });
  if (it == m_records.end()) {
    m_records.push_back({name, 0, password});
  } else if (replace) {
    it->password = password;
  }
  SaveLocked();
  return true;
}

// Removes every record of that name. A name that is not there counts as removed, and the file is
// then not rewritten.
bool CBackupPasswordStore::Remove(const std::u16string& name) {
  if (name.empty()) return false;
  std::lock_guard guard(m_lock);
  if (!m_loaded) LoadLocked();
  std::vector<PasswordRecord> kept = m_records;
  if (std::erase_if(m_records, [&](const auto& r) { return r.name == name; }) == 0) return true;
  // A removal the file did not take is no removal: the records stay as the file holds them.
  if (SaveLocked()) return true;
  m_records = std::move(kept);
  return false;
}

// Returns a copy, so the caller can go through it without holding the lock.
std::vector<PasswordRecord> CBackupPasswordStore::Records() {
  std::lock_guard guard(m_lock);
  if (!m_loaded) LoadLocked();
  return m_records;
}

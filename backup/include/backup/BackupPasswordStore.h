#pragma once
// CBackupPasswordStore: the passwords of enciphered backups, so that later sessions can be
// written and read without asking again. One process-wide store; its records live in one
// enciphered file, "bexil_backup_critical_file", in the folder of the backup program's
// App Paths "Path" value (HKLM "...\App Paths\RoVudovu10.exe"), else in the per-user data
// folder. The file is enciphered with RC4 of the Enhanced provider under the store's pass
// phrase, a setting generated at random on first use (32 lowercase hex digits) and kept in a
// file only the user can read. Plain text is only ever held in memory.
//
// Threads: the backup worker and the client's thread (password removal); one lock guards the
// records and every rewrite of the file.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

inline constexpr std::u16string_view kPasswordFileName = u"bexil_backup_critical_file";
inline constexpr std::string_view kBackupProgramName = "RoVudovu10.exe";
inline constexpr std::string_view kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
inline constexpr std::string_view kPassPhraseFileName = "backup-pass-phrase";

struct PasswordRecord {
  std::u16string name;
  LONG number = 0;  // 0 for every record this system adds; kept as read for others
  std::u16string password;
  bool operator==(const PasswordRecord&) const = default;
};

class CBackupPasswordStore {
 public:
  static CBackupPasswordStore& Instance();

  CBackupPasswordStore() = default;
  CBackupPasswordStore(const CBackupPasswordStore&) = delete;
  CBackupPasswordStore& operator=(const CBackupPasswordStore&) = delete;

  // Reads the file into the records: true when the store may be used (a missing or
  // undecipherable file gives an empty store); false when the text cannot be processed.
  bool Load();
  // Writes all records: true when the file was written.
  bool Save();
  // The password of the first record with exactly that name, or "".
  std::u16string Find(const std::u16string& name);
  // Adds or (with replace) updates a record and saves. False for an empty name or password,
  // or one holding a double quote or a line break, which the record line cannot carry.
  bool Set(const std::u16string& name, const std::u16string& password, bool replace);
  // Removes every record of that name, saving when one was removed; false for an empty name
  // and when the file could not be rewritten (the records are then kept).
  bool Remove(const std::u16string& name);
  static bool ParseLine(std::u16string_view line, PasswordRecord* record);

  std::vector<PasswordRecord> Records();
  // Windows-form path of the password file, empty when no folder can be found.
  static std::u16string FilePath();
  // The pass phrase, made on first use; nullopt when it cannot be read or kept.
  static std::optional<std::u16string> PassPhrase();

 private:
  bool LoadLocked();
  bool SaveLocked();

  std::mutex m_lock;
  bool m_loaded = false;
  bool m_unreadable = false;  // the file on disk did not decipher
  std::vector<PasswordRecord> m_records;
};

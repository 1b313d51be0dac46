// Passwords from a file or from the environment.
#include "PasswordFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Text.h"

// Writes password only on success and why on each failure. The type is checked before fopen, since
// opening a FIFO could already block.
bool ReadPasswordFile(const std::string& path, std::u16string* password, std::string* why) {
  constexpr off_t kMaxPasswordFileBytes = 4096;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = path + ": no such file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + ": is no regular file";
    return false;
  }
  // Exactly 4096 bytes still pass. The limit also bounds the buffer allocated below.
  if (st.st_size > kMaxPasswordFileBytes) {
    *why = path + ": is too long for a password file";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *why = path + ": cannot be read";
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  // Drops the zero padding if fewer bytes were read than stat announced.
  text.resize(got);
  // "secret\r\nnote" gives "secret"; without a line end the whole text stays. A file starting with
  // an empty line is refused below.
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty()) {
    *why = path + ": holds no password";
    return false;
  }
  *password = plat::Utf8ToUtf16(text);
  return true;
}

bool ReadBackupPassword(const std::string& passwordFile, std::u16string* password, std::string* why) {
  // The backup's cipher takes no password shorter than this; one given that short would
  // fail every session of the backup.
  constexpr size_t kMinimumPasswordLength = 6;
  // A variable that is set but empty counts as unset. Otherwise it wins, and the file is not even
  // opened.
  if (const char* value = std::getenv("TALLOWMERE_BACKUP_PASSWORD"); value && *value) {
    *password = plat::Utf8ToUtf16(value);
  } else if (passwordFile.empty()) {
    *why = "no password: set TALLOWMERE_BACKUP_PASSWORD or give --password-file FILE";
    return false;
  } else if (!ReadPasswordFile(passwordFile, password, why)) {
    return false;
  }
  // Counts UTF-16 units, not bytes: five umlauts take 10 bytes in UTF-8 but are 5 units, hence too
  // short.
  if (password->size() < kMinimumPasswordLength) {
    *why = "the password is shorter than " + std::to_string(kMinimumPasswordLength) + " characters";
    // The rejected password was already stored, so it is cleared before the caller sees false.
    password->clear();
    return false;
  }
  return true;
}

#pragma once
// Passwords for the client: never from an argument, only from a file or the environment.
#include <string>

// The password in a file: its first line (without the line end), UTF-8. Only a regular file
// of at most 4 KiB is read, so a FIFO or a device never blocks the client. False, with the
// reason, when there is none.
bool ReadPasswordFile(const std::string& path, std::u16string* password, std::string* why);

// A backup's password: TALLOWMERE_BACKUP_PASSWORD when it is set and not empty, else the
// password file when one is named. False, with the reason, when neither gives one or the
// password is shorter than the backup's cipher takes (6 characters).
bool ReadBackupPassword(const std::string& passwordFile, std::u16string* password, std::string* why);

#pragma once
// The registry stand-in: hives HKCR, HKLM and HKCU as text files under $TALLOWMERE_HOME
// (default $XDG_CONFIG_HOME/tallowmere, else ~/.config/tallowmere). Key paths use "\",
// compare case-insensitively and keep the case they were created with. Every update
// rewrites its hive atomically (temporary file and rename) under an flock on a lock file,
// and re-reads the hive first, so several processes and modules see one registry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace plat::reg {

enum class Hive { ClassesRoot, LocalMachine, CurrentUser };

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

struct Value {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;  // REG_SZ: UTF-8 bytes without terminator; REG_DWORD: 4 bytes LE
};

std::string HomeFolder();     // host path of the folder that holds the hives

// A hive file that does not read whole. Its readable lines are still read, but the hive is
// never written while it stands so (every update fails), so nothing it holds is lost: the
// person mends or removes the line. line is the first line that cannot be read, from 1; 0
// when the file itself cannot be read.
struct HiveFault {
  std::string file;  // host path
  size_t line = 0;
};
std::optional<HiveFault> FindHiveFault(Hive hive);

// Key names are at most 255 UTF-16 units, paths at most 512 keys deep; calls with other
// paths fail.

bool CreateKey(Hive hive, std::string_view key);  // creates missing parents; true if it exists after
bool KeyExists(Hive hive, std::string_view key);
bool DeleteKey(Hive hive, std::string_view key);  // with its subkeys; false when absent
std::vector<std::string> EnumSubkeys(Hive hive, std::string_view key);
std::vector<std::string> EnumValues(Hive hive, std::string_view key);

// Setting a value creates its key. Value names compare case-insensitively; "" is the default value.
bool SetValue(Hive hive, std::string_view key, std::string_view name, DWORD type, const void* data, size_t size);
bool SetString(Hive hive, std::string_view key, std::string_view name, std::string_view utf8);
bool SetDword(Hive hive, std::string_view key, std::string_view name, DWORD value);
std::optional<Value> GetValue(Hive hive, std::string_view key, std::string_view name);
// Typed reads: nullopt when the value is absent or of another type.
std::optional<std::string> GetString(Hive hive, std::string_view key, std::string_view name);
std::optional<DWORD> GetDword(Hive hive, std::string_view key, std::string_view name);
bool DeleteValue(Hive hive, std::string_view key, std::string_view name);

struct NamedValue {
  std::string name;
  Value value;
};
// Every value of a key in the order they were set, from one read of the hive; nullopt
// when the key is absent.
std::optional<std::vector<NamedValue>> GetValues(Hive hive, std::string_view key);
// Creates the key and gives it exactly these values, in one update, so that a reader sees
// either the old set or the new one.
bool ReplaceValues(Hive hive, std::string_view key, const std::vector<NamedValue>& values);

}  // namespace plat::reg

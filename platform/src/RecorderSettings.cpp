/*
 * Keeps each recorder's write buffer size and medium capacity in the registry under its drive
 * letter, with one size check guarding both reading and writing.
 */
#include "platform/RecorderSettings.h"

#include <string>

#include "platform/Registry.h"

namespace plat {

namespace {

std::string SettingsKey(char16_t letter) {
  char c = static_cast<char>(letter >= u'a' && letter <= u'z' ? letter - u'a' + u'A' : letter);
  return std::string("SYSTEM\\Tallowmere\\Recorders\\") + c;
}

constexpr DWORD kMaxWriteBufferBytes = 16u << 20;

}  // namespace

// Whole 2048-byte blocks, from one block to 16 MiB: 4096 passes, 3000 and 0 do not.
bool ValidWriteBufferBytes(uint64_t bytes) {
  return bytes >= 2048 && bytes <= kMaxWriteBufferBytes && bytes % 2048 == 0;
}

RecorderSettings ReadRecorderSettings(char16_t letter) {
  RecorderSettings settings;
  std::string key = SettingsKey(letter);
  DWORD buffer = reg::GetDword(reg::Hive::LocalMachine, key, "WriteBufferBytes").value_or(0);
  // A missing value reads as 0, which fails the check, so the struct's own default stays.
  if (ValidWriteBufferBytes(buffer)) settings.writeBufferBytes = buffer;
  settings.capacityBlocks = reg::GetDword(reg::Hive::LocalMachine, key, "CapacityBlocks").value_or(0);
  return settings;
}

bool WriteRecorderSettings(char16_t letter, const RecorderSettings& settings) {
  // Refused before either value is written, so the stored settings remain untouched.
  if (!ValidWriteBufferBytes(settings.writeBufferBytes)) return false;
  std::string key = SettingsKey(letter);
  return reg::SetDword(reg::Hive::LocalMachine, key, "WriteBufferBytes", settings.writeBufferBytes) &&
         reg::SetDword(reg::Hive::LocalMachine, key, "CapacityBlocks", settings.capacityBlocks);
}

}  // namespace plat

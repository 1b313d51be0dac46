#pragma once
// The key tables of the settings sections: each section's keys in the reader's order of
// tests (a key that is a prefix of another comes after it) with the conversion into its
// record field.
#include <span>
#include <string_view>

#include "projectfile/InfLineParsers.h"
#include "projectfile/InfRecords.h"
#include "projectfile/InfTextForms.h"

namespace inf {

template <class R>
struct KeyRule {
  std::u16string_view key;
  void (*apply)(R& record, std::u16string_view value);
};

// Applies the first rule whose key starts the line; false when none matches.
template <class R>
bool ApplyKeyRules(std::span<const KeyRule<R>> rules, R& record, std::u16string_view line) {
  for (const KeyRule<R>& rule : rules) {
    if (StartsWithNoCase(line, rule.key)) {
      rule.apply(record, SettingValue(line, rule.key));
      return true;
    }
  }
  return false;
}

std::span<const KeyRule<InfProjectSettings>> ProjectSettingsRules();
std::span<const KeyRule<InfBootInfo>> BootInfoRules();
std::span<const KeyRule<InfCryptInfo>> CryptInfoRules();
std::span<const KeyRule<InfCompressionInfo>> CompressionInfoRules();
std::span<const KeyRule<InfOverSpanInfo>> OverSpanInfoRules();
std::span<const KeyRule<InfSplitFileEntry>> SplitFileRules();
std::span<const KeyRule<InfCatalogInfo>> CatalogInfoRules();
std::span<const KeyRule<InfBackupInfo>> BackupInfoRules();

}  // namespace inf

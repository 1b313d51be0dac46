#pragma once
// The in-memory form of a registry hive and its text file.
//
// The file holds one section per key, depth first, subkeys in case-insensitive order:
//   ; Tallowmere registry hive 1
//   [SOFTWARE\Bexil\Log Settings]
//   "Level"=dword:00000003
//   "Components"=sz:"all"
//   "Blob"=hex:00ff10
//   "Other"=hex(7):410000
//   @=sz:"the default value"
// Bytes below 0x20, 0x7F, "%" and the delimiter of the field ("]" in a key path, """ in a
// quoted text) are written as %HH; all other bytes are kept, so backslashes stay readable.
// A key has the limits Windows gives it: names of at most 255 UTF-16 units, at most 512 levels
// below the hive, so no path from a file or a caller builds a tree deep enough to hurt.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace plat::reg::detail {

struct StoredValue {
  std::string name;    // as set
  std::string folded;  // upper-cased for comparison
  Value value;
};

constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxKeyDepth = 512;

struct KeyNode {
  KeyNode() = default;
  KeyNode(const KeyNode&) = default;
  KeyNode(KeyNode&&) noexcept = default;
  KeyNode& operator=(const KeyNode&) = default;
  KeyNode& operator=(KeyNode&&) noexcept = default;
  // Frees the subtree one level at a time, never by a recursion as deep as the tree.
  ~KeyNode();

  std::string name;
  std::string folded;
  std::vector<StoredValue> values;  // in the order they were first set
  std::vector<KeyNode> subkeys;    // sorted by folded name
};

std::string Fold(std::string_view name);
// Components of a key path; empty components (doubled, leading, trailing "\") are dropped.
// nullopt for a path no key can have: a component with a NUL or longer than
// kMaxKeyNameUnits, or more than kMaxKeyDepth components.
std::optional<std::vector<std::string>> SplitKey(std::string_view key);

const KeyNode* FindKey(const KeyNode& root, const std::vector<std::string>& path);
KeyNode* FindKey(KeyNode& root, const std::vector<std::string>& path);
KeyNode& MakeKey(KeyNode& root, const std::vector<std::string>& path, bool* created);
bool RemoveKey(KeyNode& root, const std::vector<std::string>& path);

const StoredValue* FindValue(const KeyNode& key, std::string_view name);
void PutValue(KeyNode& key, std::string_view name, const Value& value);
bool RemoveValue(KeyNode& key, std::string_view name);

std::string FormatHive(const KeyNode& root);
// Reads every line it can into root and returns the number (from 1) of the first line that is
// not one this format writes, 0 when every line reads. The values under a key line that
// cannot be read are left out with it.
size_t ParseHive(std::string_view text, KeyNode* root);

}  // namespace plat::reg::detail

/*
 * Turns a tree of registry keys into hive text and back, and holds the lookups and edits that work
 * on that tree. SplitKey cuts a backslash path into names, and FindKey, MakeKey and RemoveKey
 * follow them down from the root, matching case-folded names. Subkeys stay sorted by folded name
 * so that each step is a binary search, while values keep the order they were added in and are
 * searched one by one. FormatHive writes keys and values as lines; ParseHive feeds such lines back
 * through MakeKey and PutValue and reports the first one it could not read.
 */
#include "RegistryFormat.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"

namespace plat::reg::detail {

namespace {

// Starts with ';', so ParseHive skips it like a comment and does not check it.
constexpr std::string_view kHeader = "; Tallowmere registry hive 1";

// CR and LF count as control characters here, so an escaped name or text stays on one line.
// Escaping '%' itself keeps Unescape unambiguous, and bytes from 0x80 up pass through, which
// leaves UTF-8 as it is.
bool NeedsEscape(unsigned char c, char delimiter) {
  return c < 0x20 || c == 0x7F || c == '%' || c == static_cast<unsigned char>(delimiter);
}

void AppendEscaped(std::string& out, std::string_view text, char delimiter) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c, delimiter)) {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Two digits must follow the '%': in "a%2" the index is 1 and 1 + 2 reaches the size 3, so the
    // text is refused.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return true;
}

void AppendHex(std::string& out, const std::vector<uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

// Empty text is valid and gives empty data. On a bad digit the output holds the bytes read so far,
// so callers must drop it when this returns false.
bool ParseHex(std::string_view text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  out->clear();
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

// Gives the first subkey whose folded name is not less than the one sought, which is either the
// match or the place to insert it. Callers must still compare the name, and the subkeys must be
// sorted by folded name. Being a template, it serves both const and mutable nodes.
template <typename Node>
auto SubkeyPosition(Node& node, const std::string& folded) {
  return std::lower_bound(node.subkeys.begin(), node.subkeys.end(), folded,
                          [](const KeyNode& k, const std::string& f) { return k.folded < f; });
}

void FormatValue(const StoredValue& v, std::string& out) {
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    out.push_back('"');
    AppendEscaped(out, v.name, '"');
    out.push_back('"');
  }
  out.push_back('=');
  const Value& value = v.value;
  if (value.type == REG_SZ) {
    out += "sz:\"";
    AppendEscaped(out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()), '"');
    out.push_back('"');
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    char text[16];
    // The stored bytes are little-endian but the text shows the number: 0a 00 00 00 is written as
    // dword:0000000a.
    const uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                            static_cast<uint32_t>(value.data[3]) << 24;
    std::snprintf(text, sizeof text, "dword:%08x", number);
    out += text;
  } else if (value.type == REG_BINARY) {
    out += "hex:";
    AppendHex(out, value.data);
  } else {
    // A REG_DWORD whose data is not four bytes long also lands here, so its type and exact bytes
    // survive a write and a read.
    out += "hex(" + std::to_string(value.type) + "):";
    AppendHex(out, value.data);
  }
  out.push_back('\n');
}

// Depth first, each key before its subkeys, without recursion.
void FormatKeys(const KeyNode& root, std::string& out) {
  struct Pending {
    const KeyNode* node;
    std::string path;
  };
  std::vector<Pending> pending{{&root, std::string()}};
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    const KeyNode& node = *item.node;
    // The root has an empty path and gets a "[]" line only when it has values; ParseHive maps that
    // line back to the root.
    if (!item.path.empty() || !node.values.empty()) {
      out.push_back('[');
      AppendEscaped(out, item.path, ']');
      out += "]\n";
    }
    for (const StoredValue& v : node.values) FormatValue(v, out);
    // Pushed in reverse because the list is used as a stack: the first subkey is popped next, and
    // its whole subtree is written before its next sibling.
    for (auto child = node.subkeys.rbegin(); child != node.subkeys.rend(); ++child) {
      pending.push_back({&*child, item.path.empty() ? child->name : item.path + "\\" + child->name});
    }
  }
}

// Needs a line that is not empty. The key is changed only by the PutValue at the end, so a line
// that fails partway leaves it untouched.
bool ParseValueLine(std::string_view line, KeyNode& key) {
  std::string name;
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else {
    // The first quote after the opening one ends the name, since a quote inside a name is written
    // as %22.
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos || !Unescape(line.substr(1, close - 1), &name)) return false;
    pos = close + 1;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string_view data = line.substr(pos + 1);
  Value value;
  if (data.starts_with("sz:\"")) {
    // At least five characters, as in sz:"" for empty text; with only four, the opening quote
    // would pass for the closing one as well.
    if (data.size() < 5 || data.back() != '"') return false;
    std::string text;
    if (!Unescape(data.substr(4, data.size() - 5), &text)) return false;
    value.type = REG_SZ;
    value.data.assign(text.begin(), text.end());
  } else if (data.starts_with("dword:")) {
    std::vector<uint8_t> bytes;
    // Six characters of prefix and exactly eight digits, so the four bytes indexed below exist.
    if (data.size() != 14 || !ParseHex(data.substr(6), &bytes)) return false;
    value.type = REG_DWORD;
    value.data = {bytes[3], bytes[2], bytes[1], bytes[0]};
  } else if (data.starts_with("hex:")) {
    value.type = REG_BINARY;
    if (!ParseHex(data.substr(4), &value.data)) return false;
  } else if (data.starts_with("hex(")) {
    const size_t close = data.find("):");
    // The type takes one to ten decimal digits from position 4, so the sum below cannot overflow
    // 64 bits before it is checked against the 32-bit limit.
    if (close == std::string_view::npos || close == 4 || close > 14) return false;
    uint64_t type = 0;
    for (char c : data.substr(4, close - 4)) {
      if (c < '0' || c > '9') return false;
      type = type * 10 + static_cast<uint64_t>(c - '0');
    }
    if (type > 0xFFFFFFFFu) return false;
    value.type = static_cast<DWORD>(type);
    if (!ParseHex(data.substr(close + 2), &value.data)) return false;
  } else {
    return false;
  }
  if (FindValue(key, name)) return false;  // a hive this format writes never repeats a name
  PutValue(key, name, value);
  return true;
}

// Length of UTF-8 text in UTF-16 units: one per character, two beyond the BMP.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up adds a second unit:
    // C3 A9 counts 1, F0 9F 98 80 counts 2.
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

// Frees the tree with a list instead of nested destructor calls, so stack use does not grow with
// the depth of the keys.
KeyNode::~KeyNode() {
  std::vector<KeyNode> pending = std::move(subkeys);
  while (!pending.empty()) {
    // The last node's subkeys move up into the list, so it is freed with no subtree left.
    KeyNode last = std::move(pending.back());
    pending.pop_back();
    for (KeyNode& child : last.subkeys) pending.push_back(std::move(child));
  }
}

std::string Fold(std::string_view name) {
  // ASCII names, by far the most common, fold without a round trip through UTF-16.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(name);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return out;
  }
  return Utf16ToUtf8(ToUpper(Utf8ToUtf16(name)));
}

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty key gives an empty path, which
// means the root. Refuses a part with a NUL or too many UTF-16 units, and a path with more than
// kMaxKeyDepth names.
std::optional<std::vector<std::string>> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    if (part.find('\0') != std::string_view::npos || Utf16Units(part) > kMaxKeyNameUnits) return std::nullopt;
    if (!part.empty()) {
      if (parts.size() == kMaxKeyDepth) return std::nullopt;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

const KeyNode* FindKey(const KeyNode& root, const std::vector<std::string>& path) {
  const KeyNode* node = &root;
  for (const std::string& part : path) {
    const std::string folded = Fold(part);
    auto it = SubkeyPosition(*node, folded);
    if (it == node->subkeys.end() || it->folded != folded) return nullptr;
    node = &*it;
  }
  return node;
}

KeyNode* FindKey(KeyNode& root, const std::vector<std::string>& path) {
  return const_cast<KeyNode*>(FindKey(static_cast<const KeyNode&>(root), path));
}

// Adds the missing keys along the path; created becomes true if at least one was added. An
// existing key keeps the case it was first given. The reference returned points into a vector, so
// adding or removing keys later can invalidate it.
KeyNode& MakeKey(KeyNode& root, const std::vector<std::string>& path, bool* created) {
  if (created) *created = false;
  KeyNode* node = &root;
  for (const std::string& part : path) {
    std::string folded = Fold(part);
    auto it = SubkeyPosition(*node, folded);
    if (it == node->subkeys.end() || it->folded != folded) {
      KeyNode child;
      child.name = part;
      child.folded = std::move(folded);
      // Inserting at the lower bound keeps the subkeys sorted, which SubkeyPosition relies on.
      it = node->subkeys.insert(it, std::move(child));
      if (created) *created = true;
    }
    node = &*it;
  }
  return *node;
}

// Removes the key with everything below it. The root has no parent to be erased from, so an empty
// path is refused.
bool RemoveKey(KeyNode& root, const std::vector<std::string>& path) {
  if (path.empty()) return false;
  KeyNode* parent = FindKey(root, std::vector<std::string>(path.begin(), path.end() - 1));
  if (!parent) return false;
  const std::string folded = Fold(path.back());
  auto it = SubkeyPosition(*parent, folded);
  if (it == parent->subkeys.end() || it->folded != folded) return false;
  parent->subkeys.erase(it);
  return true;
}

// The pointer returned lies inside key.values and does not outlast a change to that vector.
const StoredValue* FindValue(const KeyNode& key, std::string_view name) {
  const std::string folded = Fold(name);
  for (const StoredValue& v : key.values) {
    if (v.folded == folded) return &v;
  }
  return nullptr;
}

void PutValue(KeyNode& key, std::string_view name, const Value& value) {
  if (auto* found = const_cast<StoredValue*>(FindValue(key, name))) {
    found->value = value;  // the name keeps the case it was first set with
    return;
  }
  key.values.push_back(StoredValue{std::string(name), Fold(name), value});
}

bool RemoveValue(KeyNode& key, std::string_view name) {
  const std::string folded = Fold(name);
  auto it = std::find_if(key.values.begin(), key.values.end(), [&](const StoredValue& v) { return v.folded == folded; });
  if (it == key.values.end()) return false;
  key.values.erase(it);
  return true;
}

std::string FormatHive(const KeyNode& root) {
  std::string out(kHeader);
  out.push_back('\n');
  FormatKeys(root, out);
  return out;
}

// Reads on after a bad line, so the tree holds whatever could be read. Returns the number of the
// first bad line, counted from 1 with blank and comment lines included, or 0 when there is none.
size_t ParseHive(std::string_view text, KeyNode* root) {
  KeyNode* current = root;  // null after a key line that cannot be read
  size_t firstBad = 0;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // A file edited by hand may end its lines with CR LF; a CR in a name or text is escaped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    bool read = false;
    if (line[0] == '[') {
      std::string path;
      std::optional<std::vector<std::string>> parts;
      if (line.size() >= 2 && line.back() == ']' && Unescape(line.substr(1, line.size() - 2), &path)) {
        parts = SplitKey(path);
      }
      // Looked up afresh for each key line, because MakeKey may move nodes that an earlier pointer
      // referred to.
      current = parts ? &MakeKey(*root, *parts, nullptr) : nullptr;
      read = current != nullptr;
    } else if (line[0] == '"' || line[0] == '@') {
      read = current ? ParseValueLine(line, *current) : true;  // under an unread key: left out with it
    }
    // A line that starts with none of the known characters leaves read false and counts as bad
    // too.
    if (!read && firstBad == 0) firstBad = number;
  }
  return firstBad;
}

}  // namespace plat::reg::detail

/*
 * Turns the text of a catalog into two maps from number to text and answers lookups from them.
 * Parse goes line by line and drops a line it cannot use instead of failing, so damaged input
 * gives a smaller or empty catalog. The lookups return pointers into the maps, good as long as the
 * catalog lives, or null for an unknown number.
 */
#include "MessageCatalog.h"

#include "platform/Text.h"

namespace {

// An unknown escape or a lone backslash at the end stays as written. The character after a known
// escape is skipped, so an escaped backslash followed by n does not become a line break.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The whole text must be a number: "12x" gives nullopt, and so does "0x" alone, which is too short
// for the prefix and fails as decimal.
std::optional<ULONG> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * base + digit;
    // Testing after each digit keeps value within 32 bits, so the next multiplication cannot
    // overflow 64 bits; 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<ULONG>(value);
}

}  // namespace

MessageCatalog MessageCatalog::Parse(std::string_view utf8) {
  MessageCatalog catalog;
  while (!utf8.empty()) {
    size_t end = utf8.find('\n');
    std::string_view line = utf8.substr(0, end);
    // Without a line feed the view is emptied, so a last line that lacks one is still parsed and
    // the loop ends.
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || line[0] == '#' || line[1] != ' ') continue;
    std::map<ULONG, std::u16string>* target = line[0] == 'E' ? &catalog.m_errors
                                              : line[0] == 'M' ? &catalog.m_messages
                                                               : nullptr;
    if (!target) continue;
    line.remove_prefix(2);
    // For "M 500 Disc full" the rest splits at its first blank into 500 and "Disc full"; later
    // blanks belong to the text.
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    auto number = ParseNumber(line.substr(0, blank));
    if (!number) continue;
    target->emplace(*number, plat::Utf8ToUtf16(Unescape(line.substr(blank + 1))));
  }
  return catalog;
}

const std::u16string* MessageCatalog::ErrorText(ULONG code) const {
  auto it = m_errors.find(code);
  return it == m_errors.end() ? nullptr : &it->second;
}

const std::u16string* MessageCatalog::MessageText(ULONG id) const {
  auto it = m_messages.find(id);
  return it == m_messages.end() ? nullptr : &it->second;
}

// The bits above the low ten are ignored, so 0x0407 and 0x0807 both give 0x07 and thus "de".
std::optional<std::string> LanguageNameOf(ULONG languageId) {
  // Primary language: the low ten bits of a Windows language id.
  switch (languageId & 0x3FF) {
    case 0x07: return "de";
    case 0x09: return "en";
    case 0x0C: return "fr";
    default: return std::nullopt;
  }
}

#pragma once
// The message catalog of one language: result codes and message numbers with their texts.
//
// Catalog file "Tmr20.<language>.msg", UTF-8, one entry a line:
//   E 0x30000001 A text for the result code
//   M 500 A text for the message number
// Numbers are decimal or "0x" hexadecimal; the text is the rest of the line after one blank,
// with "\n", "\t" and "\\" as escapes. Lines starting with "#" and empty lines are skipped;
// a malformed line is skipped too, and a repeated number keeps its first text.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Types.h"

class MessageCatalog {
 public:
  static MessageCatalog Parse(std::string_view utf8);

  const std::u16string* ErrorText(ULONG code) const;
  const std::u16string* MessageText(ULONG id) const;
  bool Empty() const { return m_errors.empty() && m_messages.empty(); }

 private:
  std::map<ULONG, std::u16string> m_errors;
  std::map<ULONG, std::u16string> m_messages;
};

// "en" for a Windows language id whose primary language has a catalog name, else nullopt.
std::optional<std::string> LanguageNameOf(ULONG languageId);

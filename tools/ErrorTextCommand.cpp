// tallowmere errortext: the texts of result codes and message numbers.
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "platform/Text.h"

// Takes its code from ParseNumber below. An empty answer stands for "no text", which decides both
// the printed line and the exit status.
std::string ErrorTextFor(HRESULT code);                     // ClientErrors.cpp
std::string MessageTextFor(ULONG id, ULONG languageId);     // ClientErrors.cpp

namespace {

constexpr const char* kHelp =
    "usage: tallowmere errortext CODE...\n"
    "       tallowmere errortext --message NUMBER [--language LANGID]\n\n"
    "Shows the error-text service's text of each result code (decimal or 0x hexadecimal), or\n"
    "of a message number in the language given as a Windows language id (default: the\n"
    "language of the environment). A code without a text prints \"(no text)\" and makes the\n"
    "command fail.";

// Declared ahead because kErrorText needs its address, while the body uses kErrorText for its
// usage errors.
int RunErrorText(const std::vector<std::string>& args);

const Command kErrorText{"errortext", "Show the texts of result codes and message numbers", kHelp, &RunErrorText};
const CommandRegistrar kRegistrar{kErrorText};

// Accepts text only if the whole of it is one number that fits 32 bits; value stays untouched on
// false. A bare "0x" is too short for the hex branch and is tried as decimal.
bool ParseNumber(const std::string& text, ULONG* value) {
  std::u16string wide = plat::Utf8ToUtf16(text);
  bool hex = wide.size() > 2 && wide[0] == u'0' && (wide[1] == u'x' || wide[1] == u'X');
  size_t used = 0;
  uint64_t parsed = plat::ParseUInt64(hex ? std::u16string_view(wide).substr(2) : std::u16string_view(wide),
                                      hex ? 16 : 10, &used);
  // used counts digits after the prefix, so "0x1F" must give 2, which is 4 - 2. The range test
  // precedes the cast, which would cut 0x100000000 down to 0.
  if (used == 0 || used != wide.size() - (hex ? 2 : 0) || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<ULONG>(parsed);
  return true;
}

int RunErrorText(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError(kErrorText, "a code or --message is needed");
  if (args[0] == "--message") {
    ULONG id = 0;
    ULONG language = 0;
    if (args.size() < 2 || !ParseNumber(args[1], &id)) return UsageError(kErrorText, "bad message number");
    // Exactly two or four arguments pass: "--language" without an id makes three and falls through
    // to "unexpected arguments". Without the option language stays 0.
    if (args.size() == 4 && args[2] == "--language") {
      if (!ParseNumber(args[3], &language)) return UsageError(kErrorText, "bad language id");
    } else if (args.size() != 2) {
      return UsageError(kErrorText, "unexpected arguments");
    }
    std::string text = MessageTextFor(id, language);
    std::printf("%u: %s\n", id, text.empty() ? "(no text)" : text.c_str());
    return text.empty() ? 1 : 0;
  }
  int status = 0;
  for (const std::string& arg : args) {
    ULONG code = 0;
    // Codes are parsed and printed in one pass, so a bad one ends the run after the texts of those
    // before it have been shown.
    if (!ParseNumber(arg, &code)) return UsageError(kErrorText, "bad code '" + arg + "'");
    std::string text = ErrorTextFor(code);
    std::printf("0x%08X: %s\n", code, text.empty() ? "(no text)" : text.c_str());
    // The status sticks: one code without a text makes the command return 1, yet the remaining
    // codes are still shown.
    if (text.empty()) status = 1;
  }
  return status;
}

}  // namespace

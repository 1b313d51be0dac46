/*
 * Builds pieces of text for the project files: the head of a file, a history line, a disc span and
 * a set of flag letters. The public functions share no state and return finished strings. Empty or
 * unset history fields are left out, so the parts of a line vary with its entry.
 */
#include "projectfile/InfTextForms.h"

#include "platform/Format.h"

namespace inf {

std::u16string FileHeadText() {
  std::u16string text;
  for (std::u16string_view line : kBanner) {
    text += line;
    text += kLineEnd;
  }
  text += kLineEnd;
  text += kWrittenVersionTag;
  text += kLineEnd;
  return text;
}

std::u16string FormatHistoryLine(ULONG number, const InfHistoryEntry& entry, bool encipheredNames) {
  std::u16string file = entry.cInfPath;
  // The last three characters give way to the enciphered extension; a path shorter than that
  // extension stays as it is.
  if (encipheredNames && file.size() >= form::HistoryEncipheredExtension.size()) {
    file.replace(file.size() - 3, 3, form::HistoryEncipheredExtension);
  }
  std::u16string line = plat::FormatW(form::HistoryNumberAndFile, number, file, entry.nBackupType);
  if (!entry.cBaseVolumelabel.empty()) line += plat::FormatW(form::HistoryVolumeLabel, entry.cBaseVolumelabel);
  line += form::HistorySeparator;
  if (!entry.cDescription.empty()) line += plat::FormatW(form::HistoryDescription, entry.cDescription);
  line += plat::FormatW(form::HistoryTime, entry.time);
  line += plat::FormatW(form::HistorySize, entry.size);
  line += plat::FormatW(form::HistoryDiscs, entry.discCount);
  if (entry.bHardDrive) {
    line += plat::FormatW(form::HistoryHardDrivePath, entry.cHardDrivePath);
    if (entry.bShortNames) line += form::HistoryShortNames;
  }
  return line;
}

namespace {

// value as "%d" gives it (a ULONG read as a signed 32-bit number).
void AppendDecimal(std::u16string& text, ULONG value) {
  const LONG signedValue = static_cast<LONG>(value);
  // Widening before the negation keeps -2147483648 in range. 4294967295 comes in as -1 and is
  // written "-1".
  uint64_t magnitude = signedValue < 0 ? uint64_t(-int64_t(signedValue)) : uint64_t(signedValue);
  if (signedValue < 0) text.push_back(u'-');
  char16_t digits[12];
  int n = 0;
  // Digits come out lowest first and are pushed in reverse below; testing at the end lets zero
  // still give "0".
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (n) text.push_back(digits[--n]);
}

}  // namespace

// The forms RecordSpanRange ("#%d-%d,") and RecordSpanSingle ("#%d,") built by hand: the
// formatter is the slow path of a record of a million.
std::u16string FormatDiscSpan(ULONG firstDisc, ULONG lastDisc) {
  if (firstDisc == 0 && lastDisc == 0) return std::u16string(form::RecordSpanNone);
  std::u16string text(u"#");
  AppendDecimal(text, firstDisc);
  // Discs 3 and 5 give "#3-5,"; 3 and 3, or a last disc below the first, give the single form
  // "#3,".
  if (lastDisc > firstDisc) {
    text.push_back(u'-');
    AppendDecimal(text, lastDisc);
  }
  text.push_back(u',');
  return text;
}

std::u16string FlagLetters(ULONG attributes, ULONG incrementalState, bool encrypted, bool compressed,
                           bool cachedOrSkipped) {
  std::u16string letters;
  if (attributes & 0x1) letters += u'r';
  if (attributes & 0x2) letters += u'h';
  if (attributes & 0x4) letters += u's';
  // The state is compared whole, not bit by bit, so 17 adds no letter.
  switch (incrementalState) {
    case 1: letters += u'u'; break;
    case 16: letters += u'd'; break;
    case 256: letters += u'n'; break;
    default: break;
  }
  if (encrypted) letters += u'e';
  if (compressed) letters += u'c';
  if (cachedOrSkipped) letters += u'a';
  return letters;
}

}  // namespace inf

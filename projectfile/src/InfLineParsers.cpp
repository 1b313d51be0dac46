/*
 * Turns single lines of an INF text project into entry structures. The parsers find their anchors
 * ("=", quotes, "<", "*") by position, and those for file and history lines then read the
 * remaining fields by their first letter. A file entry's folder and a path entry's label can be
 * given as one-based hexadecimal numbers into tables passed in, so those tables must be filled
 * first. Several parsers leave a value as the caller passed it when the line lacks it, so a reused
 * entry would keep old data.
 */
#include "projectfile/InfLineParsers.h"

#include "platform/Text.h"
#include "projectfile/InfTextForms.h"

namespace inf {

namespace {

constexpr size_t npos = std::u16string_view::npos;

bool IsDelimiter(char16_t c) { return kFieldDelimiters.find(c) != npos; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Text from after the quote at open up to the next quote (or the end); pos moves past it.
std::u16string_view QuotedAt(std::u16string_view line, size_t open, size_t& pos) {
  // Without a closing quote the text runs to the end of the line. open is passed by value, so a
  // caller may give the same variable for open and pos. For "ab",x with open = 0 the text is ab
  // and pos becomes 4.
  const size_t close = line.find(u'"', open + 1);
  const size_t end = close == npos ? line.size() : close;
  pos = close == npos ? line.size() : close + 1;
  return line.substr(open + 1, end - open - 1);
}

// Fields split at the five delimiters, empty fields skipped (as a tokenizer does); a field
// that starts right after a quote can also be taken as the quoted text, empty or not.
class FieldCursor {
 public:
  FieldCursor(std::u16string_view text, size_t pos) : m_text(text), m_pos(pos) {}
  // A field that is returned has at least one character, so callers may read field[0] and take
  // substr(1).
  bool Next(std::u16string_view& field) {
    while (m_pos < m_text.size() && IsDelimiter(m_text[m_pos])) ++m_pos;
    if (m_pos >= m_text.size()) return false;
    const size_t start = m_pos;
    while (m_pos < m_text.size() && !IsDelimiter(m_text[m_pos])) ++m_pos;
    field = m_text.substr(start, m_pos - start);
    return true;
  }
  // The value of a letter field: a quoted text that follows at once, else the next field.
  std::u16string_view ValueAfterLetter() {
    if (m_pos < m_text.size() && m_text[m_pos] == u'"') return QuotedAt(m_text, m_pos, m_pos);
    std::u16string_view field;
    return Next(field) ? field : std::u16string_view();
  }

 private:
  std::u16string_view m_text;
  size_t m_pos;
};

}  // namespace

bool StartsWithNoCase(std::u16string_view line, std::u16string_view prefix) {
  if (line.size() < prefix.size()) return false;
  return plat::CompareNoCase(line.substr(0, prefix.size()), prefix) == 0;
}

InfSectionTag ClassifySection(std::u16string_view line) {
  // The first match wins, so a tag that begins with another tag's text must stand before it in
  // kSectionTags.
  for (const SectionTagText& tag : kSectionTags) {
    if (StartsWithNoCase(line, tag.text)) return tag.code;
  }
  return InfSectionTag::Other;
}

std::u16string_view SettingValue(std::u16string_view line, std::u16string_view key) {
  // The character after the key is skipped without a look at it, so the caller must have matched
  // the key already. With the key "Disc", "Disc=5" gives "5" and "Disc=" gives nothing.
  if (line.size() <= key.size() + 1) return {};
  return line.substr(key.size() + 1);
}

ULONG ScanHex(std::u16string_view text) { return plat::ParseULong(text, 16); }
ULONG ScanDecimal(std::u16string_view text) { return plat::ParseULong(text, 10); }
ULONGLONG ScanHex64(std::u16string_view text) { return plat::ParseUInt64(text, 16); }
ULONGLONG ScanDecimal64(std::u16string_view text) { return static_cast<ULONGLONG>(plat::ParseInt64(text, 10)); }

// Returns how many values were stored and leaves the rest of out untouched. "3,5,x" stores 3 and 5
// and returns 2, because the scan at "x" uses no characters.
size_t ScanDecimalList(std::u16string_view text, ULONG* out, size_t count) {
  size_t scanned = 0;
  size_t pos = 0;
  while (scanned < count) {
    size_t used = 0;
    const int64_t value = plat::ParseInt64(text.substr(pos), 10, &used);
    if (used == 0) break;
    out[scanned++] = static_cast<ULONG>(value);
    pos += used;
    if (pos >= text.size() || text[pos] != u',') break;
    ++pos;
  }
  return scanned;
}

// carriedNumber lives across lines: a line with ",*12" sets it to 12, and following lines without
// a number get 12 too. Before kVersion8 no number is read from the line, and the second path is
// everything after the "=".
void ParseFolderLine(std::u16string_view line, ULONG version, ULONG& carriedNumber, InfFolderGroup& group) {
  const size_t open = line.find(u'<');
  size_t close = open == npos ? npos : line.find(u'>', open + 1);
  if (open != npos) {
    const size_t end = close == npos ? line.size() : close;
    group.firstPath = std::u16string(line.substr(open + 1, end - open - 1));
  } else {
    group.firstPath = std::u16string();
  }
  const size_t after = close == npos ? line.size() : close + 1;
  if (version < kVersion8) {
    const size_t eq = line.find(u'=', after);
    group.secondPath = std::u16string(eq == npos ? std::u16string_view() : line.substr(eq + 1));
    group.folderNumber = carriedNumber;
    return;
  }
  size_t pos = after;
  const size_t open2 = line.find(u'<', after);
  if (open2 != npos) {
    size_t end = open2 + 1;
    while (end < line.size() && !IsDelimiter(line[end])) ++end;
    group.secondPath = std::u16string(line.substr(open2 + 1, end - open2 - 1));
    pos = end;
  } else {
    group.secondPath = std::u16string();
  }
  const size_t comma = line.find(u',', pos);
  if (comma != npos && comma + 1 < line.size() && line[comma + 1] == u'*') {
    // The writer puts the folder number in decimal.
    carriedNumber = ScanDecimal(line.substr(comma + 2));
  }
  group.folderNumber = carriedNumber;
}

// Returns false only when a field starts with an unknown letter; the other fields are still read.
// A line without a quote returns true and leaves the entry as it was.
bool ParseFileEntry(std::u16string_view line, const std::vector<InfPathTableEntry>& pathTable, InfTreeEntry& entry) {
  const size_t n = line.size();
  const size_t q1 = line.find(u'"');
  if (q1 == npos) return true;
  size_t pos = 0;
  entry.name = std::u16string(QuotedAt(line, q1, pos));

  size_t fieldStart = n;
  if (pos + 1 < n && line[pos] == u'=' && line[pos + 1] == u'"') {
    entry.sourceName = std::u16string(QuotedAt(line, pos + 1, pos));
    const size_t comma = line.find(u',', pos);
    fieldStart = comma == npos ? n : comma + 1;
  } else {
    // Older form: no quoted source name; the source folder follows the "=".
    const size_t eq = line.find(u'=', pos);
    fieldStart = eq == npos ? n : eq + 1;
  }
  pos = fieldStart;
  if (fieldStart < n) {
    const char16_t c = line[fieldStart];
    if (c == u'*') {
      size_t end = line.find(u',', fieldStart);
      if (end == npos) end = n;
      const ULONG index = ScanHex(line.substr(fieldStart + 1, end - fieldStart - 1));
      // The number is one-based: "*A" is 10 and picks pathTable[9]. Zero or a number past the
      // table leaves the source folder unchanged.
      if (index >= 1 && index <= pathTable.size()) {
        const InfPathTableEntry& folder = pathTable[index - 1];
        entry.sourceFolder = folder.folderPath;
        if (!folder.volumeLabel.empty()) entry.sourceVolume = folder.volumeLabel;
      }
      pos = end;
    } else if (c == u'"') {
      entry.sourceFolder = std::u16string(QuotedAt(line, fieldStart, pos));
    } else {
      // An unquoted path may contain commas, so it ends only at a comma followed by "#" and a
      // digit, or at the end of the line: C:\a,b,#1 gives C:\a,b.
      size_t end = fieldStart;
      while (end < n && !(line[end] == u',' && end + 2 < n && line[end + 1] == u'#' && IsDigit(line[end + 2]))) ++end;
      entry.sourceFolder = std::u16string(line.substr(fieldStart, end - fieldStart));
      pos = end;
    }
  }

  bool allKnown = true;
  // Each turn moves pos forward, past a comma, past a quoted text or up to the next comma. A field
  // reaching the switch does not start with a comma, so it is never empty and substr(1) is valid.
  while (pos < n) {
    const char16_t c = line[pos];
    if (c == u',') {
      ++pos;
      continue;
    }
    if (c == u'"') {
      entry.longName = std::u16string(QuotedAt(line, pos, pos));
      continue;
    }
    if (c == u'I' && pos + 1 < n && line[pos + 1] == u'"') {
      entry.shortName = std::u16string(QuotedAt(line, pos + 1, pos));
      continue;
    }
    size_t end = line.find(u',', pos);
    if (end == npos) end = n;
    const std::u16string_view field = line.substr(pos, end - pos);
    const std::u16string_view rest = field.substr(1);
    switch (c) {
      case u'#': {
        size_t used = 0;
        // "#2-4" gives discs 2 to 4, "#2" gives 2 for both, and "#" without a number gives 0 for
        // both.
        const int64_t first = plat::ParseInt64(rest, 10, &used);
        entry.firstDisc = used ? static_cast<ULONG>(first) : 0;
        entry.lastDisc = entry.firstDisc;
        if (used && used < rest.size() && rest[used] == u'-') {
          size_t used2 = 0;
          const int64_t last = plat::ParseInt64(rest.substr(used + 1), 10, &used2);
          if (used2) entry.lastDisc = static_cast<ULONG>(last);
        }
        break;
      }
      case u'T': entry.time = ScanHex64(rest); break;
      case u'S': entry.size = ScanHex64(rest); break;
      case u'F': {
        size_t letters = 0;
        while (letters < rest.size() && rest[letters] != u' ' && rest[letters] != u'\t') ++letters;
        // The letters end at a blank or tab and their case counts: "Fec" sets encrypted and
        // compressed and clears cached.
        entry.flagText = std::u16string(rest.substr(0, letters));
        entry.encrypted = entry.flagText.find(u'e') != npos;
        entry.compressed = entry.flagText.find(u'c') != npos;
        entry.cached = entry.flagText.find(u'a') != npos;
        break;
      }
      case u'L': entry.fixedAddress = ScanHex(rest); break;
      default: allKnown = false; break;
    }
    pos = end;
  }
  return allKnown;
}

bool ParseHistoryLine(std::u16string_view line, InfHistoryEntry& entry) {
  const size_t eq = line.find(u'=');
  if (eq == npos) return false;
  size_t pos = eq + 1;
  if (pos < line.size() && line[pos] == u'"') {
    AssignBounded(entry.cInfPath, QuotedAt(line, pos, pos), kPathWidth);
  }
  FieldCursor fields(line, pos);
  std::u16string_view field;
  while (fields.Next(field)) {
    const std::u16string_view rest = field.substr(1);
    // The whole field is compared before its first letter is looked at, so this form cannot end up
    // in one of the letter cases.
    if (field == form::HistoryShortField) {
      entry.bShortNames = 1;
      continue;
    }
    switch (field[0]) {
      case u'B': entry.nBackupType = ScanDecimal(rest); break;
      case u'V': AssignBounded(entry.cBaseVolumelabel, fields.ValueAfterLetter(), kPathWidth); break;
      case u'D': AssignBounded(entry.cDescription, fields.ValueAfterLetter(), kLongTextWidth); break;
      case u'S': entry.size = ScanHex(rest); break;
      case u'N': entry.discCount = ScanDecimal(rest); break;
      case u'T': entry.time = static_cast<int64_t>(ScanHex64(rest)); break;
      case u'P':
        AssignBounded(entry.cHardDrivePath, fields.ValueAfterLetter(), kPathWidth);
        entry.bHardDrive = 1;
        break;
      default: break;
    }
  }
  return true;
}

// False means that the first field after the texts is missing or does not start with "*"; the two
// texts may be filled by then. A field "*1A" gives history index 26.
bool ParseFirstLevelEntry(std::u16string_view line, FirstLevelDirEntry& entry) {
  const size_t eq = line.find(u'=');
  size_t pos = eq == npos ? line.size() : eq + 1;
  const size_t q1 = line.find(u'"', pos);
  if (q1 != npos) AssignBounded(entry.cDiskPath, QuotedAt(line, q1, pos), kPathWidth);
  const size_t eq2 = line.find(u'=', pos);
  if (eq2 != npos && eq2 + 1 < line.size() && line[eq2 + 1] == u'"') {
    AssignBounded(entry.cCDName, QuotedAt(line, eq2 + 1, pos), kPathWidth);
  }
  FieldCursor fields(line, pos);
  std::u16string_view field;
  if (!fields.Next(field) || field[0] != u'*') return false;
  entry.nHistoryIdx = ScanHex(field.substr(1));
  return true;
}

bool IsExclusionLine(std::u16string_view line) { return line.substr(0, kExcludePrefix.size()) == kExcludePrefix; }

std::u16string ParseExclusion(std::u16string_view line) {
  const size_t q1 = line.find(u'"');
  if (q1 == npos) return {};
  const size_t q2 = line.find(u'"', q1 + 1);
  // Unlike QuotedAt, this needs the closing quote; half a pair gives an empty text.
  if (q2 == npos) return {};
  std::u16string text;
  AssignBounded(text, line.substr(q1 + 1, q2 - q1 - 1), kPathWidth);
  return text;
}

bool ParseVolumeLabelLine(std::u16string_view line, std::u16string& label) {
  const size_t eq = line.find(u'=');
  if (eq == npos) return false;
  // A second "=" ends the label: "1=DISC=x" gives DISC. An empty label returns false and leaves
  // label untouched.
  const size_t end = line.find(u'=', eq + 1);
  const std::u16string_view text = line.substr(eq + 1, end == npos ? npos : end - eq - 1);
  if (text.empty()) return false;
  AssignBounded(label, text, kPathWidth);
  return true;
}

InfPathTableEntry ParsePathTableLine(std::u16string_view line, const std::vector<std::u16string>& labels) {
  InfPathTableEntry entry;
  const size_t eq = line.find(u'=');
  if (eq == npos) return entry;
  size_t start = eq + 1;
  // The label number is hexadecimal and one-based: "1=*2,Docs" takes labels[1] and the folder
  // Docs. Without a comma after the number the folder is empty; without "*" the label is.
  if (start < line.size() && line[start] == u'*') {
    const size_t comma = line.find(u',', start);
    const size_t end = comma == npos ? line.size() : comma;
    const ULONG number = ScanHex(line.substr(start + 1, end - start - 1));
    if (number >= 1 && number <= labels.size()) entry.volumeLabel = labels[number - 1];
    start = comma == npos ? line.size() : comma + 1;
  }
  const size_t end = line.find(u'=', start);
  AssignBounded(entry.folderPath, line.substr(start, end == npos ? npos : end - start), kPathWidth);
  return entry;
}

bool ParseForgelLine(std::u16string_view line, InfAppSetting& setting) {
  if (line.empty() || line[0] == u':') return false;
  const size_t eq = line.find(u'=');
  if (eq == npos) return false;
  // The value stops at the next quote, so 1F=abc" gives key 31 and value abc, while a value that
  // opens with a quote is empty and refused.
  const size_t quote = line.find(u'"', eq + 1);
  const std::u16string_view value = line.substr(eq + 1, quote == npos ? npos : quote - eq - 1);
  if (value.empty()) return false;
  setting.key = ScanHex(line.substr(0, eq));
  setting.value = std::u16string(value);
  return true;
}

InfAudioEntry ParseAudioLine(std::u16string_view line) {
  InfAudioEntry entry;
  if (!line.empty() && line[0] == u':') {
    const bool closing = line.size() > 1 && line[1] == u'/';
    // Three characters are dropped before the name of an opening line and four for a closing one,
    // which has the extra "/". A closing line is marked by its value, one character with code 1.
    const size_t from = closing ? 4 : 3;
    entry.kind = 0;
    AssignBounded(entry.name, from < line.size() ? line.substr(from) : std::u16string_view(), kLongTextWidth);
    if (closing) entry.value.assign(1, char16_t(1));
    return entry;
  }
  entry.kind = 1;
  const size_t eq = line.find(u'=');
  if (eq == npos) {
    AssignBounded(entry.name, line, kLongTextWidth);
    return entry;
  }
  AssignBounded(entry.name, line.substr(0, eq), kLongTextWidth);
  const size_t end = line.find(u'=', eq + 1);
  AssignBounded(entry.value, line.substr(eq + 1, end == npos ? npos : end - eq - 1), kLongTextWidth);
  return entry;
}

}  // namespace inf

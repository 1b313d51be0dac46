#pragma once
// Parsers of single project-file lines: setting values, section classification, and the line
// forms of the disc-layout, history, settings and audio blocks. They read only within the
// line they are given; a malformed line gives empty or zero fields, never a read past it.
#include <string>
#include <string_view>
#include <vector>

#include "projectfile/InfRecords.h"

namespace inf {

bool StartsWithNoCase(std::u16string_view line, std::u16string_view prefix);
InfSectionTag ClassifySection(std::u16string_view line);

// The value of a setting line whose key matched: the text after the key and its "=";
// a line that is only the key has an empty value.
std::u16string_view SettingValue(std::u16string_view line, std::u16string_view key);

// Number scans; text that does not scan gives 0. 32-bit results are the low half of a
// 64-bit parse ("-1" gives 0xFFFFFFFF).
ULONG ScanHex(std::u16string_view text);
ULONG ScanDecimal(std::u16string_view text);
ULONGLONG ScanHex64(std::u16string_view text);
ULONGLONG ScanDecimal64(std::u16string_view text);
// Comma-separated decimals ("%d,%d,%d"): fills out[0..count) as far as they scan; the rest
// keep their values. Answers how many were scanned.
size_t ScanDecimalList(std::u16string_view text, ULONG* out, size_t count);

// "<first>=<second>[,*n]". For version 8 the second path is the next bracketed text and the
// "*" number (decimal, as it is written) is read; a line without it takes carriedNumber.
// For version 2 the second path is the rest after the "=". Sets carriedNumber.
void ParseFolderLine(std::u16string_view line, ULONG version, ULONG& carriedNumber, InfFolderGroup& group);

// A file record of the tree. Path indexes look the source folder up in pathTable (from 1).
// Answers false when a field was not recognised (the entry keeps what did parse).
bool ParseFileEntry(std::u16string_view line, const std::vector<InfPathTableEntry>& pathTable, InfTreeEntry& entry);

// A ":HISTORY" session line; false for a line without "=" (it is ignored).
bool ParseHistoryLine(std::u16string_view line, InfHistoryEntry& entry);

// A ":FIRSTLEVELDIRECTORIES" entry line; false when its "*" field is missing (the entry is
// still used, with 0). IsExclusionLine/ParseExclusion handle "exclude=" lines.
bool ParseFirstLevelEntry(std::u16string_view line, FirstLevelDirEntry& entry);
bool IsExclusionLine(std::u16string_view line);
std::u16string ParseExclusion(std::u16string_view line);

// A ":VOLUMELABELTABLE" line: false when it adds nothing.
bool ParseVolumeLabelLine(std::u16string_view line, std::u16string& label);
// A ":PATHTABLE" line; "*n" names a label of labels (from 1).
InfPathTableEntry ParsePathTableLine(std::u16string_view line, const std::vector<std::u16string>& labels);
// A ":Forgel" entry line: false when it adds nothing (record lines and empty values).
bool ParseForgelLine(std::u16string_view line, InfAppSetting& setting);
// One ":AUDIO" line (not its closing line).
InfAudioEntry ParseAudioLine(std::u16string_view line);

}  // namespace inf

// Line forms of the project file: settings keys and values, file records, folder lines,
// history, first-level, table, settings and audio lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "projectfile/InfLineParsers.h"
#include "projectfile/InfTextForms.h"
#include "support/ProjectFileBuilder.h"

using namespace inf;

// Feeds single UTF-16 lines to the line parsers and compares the filled records with expected
// values. No project file is opened, so a result depends on the line, the lookup tables and any
// carried number passed in. The formatting functions are covered as well: history lines are
// written and parsed back, and the file head is compared byte by byte with the one from the test
// builder.
TEST(InfSettingValue, KeyAloneGivesEmptyValueAndTextAfterEqualsOtherwise) {
  EXPECT_EQ(SettingValue(u"Disc", u"Disc"), u"");
  EXPECT_EQ(SettingValue(u"Disc=", u"Disc"), u"");
  EXPECT_EQ(SettingValue(u"Disc=3", u"Disc"), u"3");
  EXPECT_EQ(SettingValue(u"Disc Count=3", u"Disc Count"), u"3");
}

TEST(InfNumbers, ConversionTable) {
  struct Case {
    std::u16string text;
    ULONG hex;
    ULONG dec;
  };
  // Conversion stops at the first character that is no digit of the base: "12abc" is 12 in decimal
  // but 0x12ABC in hexadecimal, and "ff" has no decimal digit at all and gives 0. A minus sign
  // wraps, so "-1" becomes 0xFFFFFFFF.
  const Case cases[] = {
      {u"80", 0x80, 80},
      {u"ff", 0xFF, 0},
      {u"FF", 0xFF, 0},
      {u"", 0, 0},
      {u"-1", 0xFFFFFFFF, 0xFFFFFFFF},
      {u"4294967295", 0x95, 0xFFFFFFFF},
      {u"12abc", 0x12ABC, 12},
      {u"x", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // Ten hexadecimal digits don't fit 32 bits, so the hexadecimal conversion is left out for this
    // row and its hex column is never compared.
    if (c.text != u"4294967295") {
      EXPECT_EQ(ScanHex(c.text), c.hex);
    }
    EXPECT_EQ(ScanDecimal(c.text), c.dec);
  }
  // Both values need more than 32 bits; 5000000000 is above 4294967295.
  EXPECT_EQ(ScanHex64(u"1D9A2B3C4D5E6F7"), 0x1D9A2B3C4D5E6F7ull);
  EXPECT_EQ(ScanDecimal64(u"5000000000"), 5000000000ull);
  // The sevens show which slots get written: "1,2" fills two and the third keeps its 7.
  ULONG three[3] = {7, 7, 7};
  EXPECT_EQ(ScanDecimalList(u"1,2", three, 3), 2u);
  EXPECT_EQ(three[0], 1u);
  EXPECT_EQ(three[1], 2u);
  EXPECT_EQ(three[2], 7u);
  // The list stops at the first item that is no number, so the valid 2 behind it isn't counted.
  EXPECT_EQ(ScanDecimalList(u"x,2", three, 3), 0u);
}

TEST(InfClassify, TagsInOrderWithoutRegardToCase) {
  EXPECT_EQ(ClassifySection(u"[ProjectSettings]"), InfSectionTag::ProjectSettings);
  // Text after the closing bracket doesn't matter, so the tag is matched as the beginning of the
  // line.
  EXPECT_EQ(ClassifySection(u"[projectsettings] trailing"), InfSectionTag::ProjectSettings);
  EXPECT_EQ(ClassifySection(u"[Split File 2]"), InfSectionTag::SplitFile2);
  // A numbered section without a tag of its own is classified like an unknown one.
  EXPECT_EQ(ClassifySection(u"[Split File 3]"), InfSectionTag::Other);
  EXPECT_EQ(ClassifySection(u":history"), InfSectionTag::History);
  EXPECT_EQ(ClassifySection(u":Forgel"), InfSectionTag::Forgel);
  EXPECT_EQ(ClassifySection(u":FORGEL"), InfSectionTag::Forgel);
  EXPECT_EQ(ClassifySection(u"[Unknown]"), InfSectionTag::Other);
  EXPECT_EQ(ClassifySection(u""), InfSectionTag::Other);
}

namespace {

std::vector<InfPathTableEntry> SamplePathTable() {
  // File records refer to these rows counting from 1. The second row has an empty label, which
  // must come out as no source volume rather than as an empty one.
  return {{u"DISC_A", u"C:\\Music\\"}, {u"", u"D:\\Other\\"}};
}

// An expected file record next to its line. The optional texts keep "not given" apart from "given
// but empty", since an optional without a value doesn't equal one holding an empty string.
struct FileRecordCase {
  const char* what;
  std::u16string line;
  std::u16string name, sourceName, sourceFolder;
  std::optional<std::u16string> sourceVolume, longName, shortName;
  ULONG first, last;
  ULONGLONG time, size;
  std::u16string flags;
  BYTE encrypted, compressed, cached;
  ULONG fixed;
  // The expected return value of the parser. False reports an unknown field but doesn't end the
  // parsing: the row with Q5 still gets its size from S3.
  bool known;
};

}  // namespace

TEST(InfFileRecord, EveryFieldFlagSpanAndNameForm) {
  // Times, sizes and the L field are hexadecimal, so S400 is 0x400 and L1f is 0x1F. In "Frhsuec a"
  // the flag text ends at the space: e and c count, the a behind it doesn't. A bare folder may
  // contain commas and ends where ",#" is followed by a digit, so "E:\a,b\,#5" gives "E:\a,b\" and
  // disc 5. Path index 0 and index 9 both leave the folder empty.
  const FileRecordCase cases[] = {
      {"plain, not renamed", u"\"a.txt\"=\"a.txt\",*1,#1,T1D9A,S400,,,,", u"a.txt", u"a.txt", u"C:\\Music\\",
       u"DISC_A", std::nullopt, std::nullopt, 1, 1, 0x1D9A, 0x400, u"", 0, 0, 0, 0, true},
      {"renamed with short name and fixed address",
       u"\"A~1.TXT\"=\"long name.txt\",*2,#2-4,TABC,S10,Frhsuec a,\"long name.txt\",I\"LONGNA~1.TXT\",L1f,",
       u"A~1.TXT", u"long name.txt", u"D:\\Other\\", std::nullopt, u"long name.txt", u"LONGNA~1.TXT", 2, 4,
       0xABC, 0x10, u"rhsuec", 1, 1, 0, 0x1F, true},
      {"flags e c a", u"\"b\"=\"b\",*1,#00-00,T0,S0,Feca,,,", u"b", u"b", u"C:\\Music\\", u"DISC_A",
       std::nullopt, std::nullopt, 0, 0, 0, 0, u"eca", 1, 1, 1, 0, true},
      {"path index 0 and beyond the table", u"\"c\"=\"c\",*0,#3,T1,S1,,,,", u"c", u"c", u"", std::nullopt,
       std::nullopt, std::nullopt, 3, 3, 1, 1, u"", 0, 0, 0, 0, true},
      {"path index beyond", u"\"c\"=\"c\",*9,#3,T1,S1,,,,", u"c", u"c", u"", std::nullopt, std::nullopt,
       std::nullopt, 3, 3, 1, 1, u"", 0, 0, 0, 0, true},
      {"quoted source folder", u"\"d\"=\"d\",\"E:\\src\\\",#1,T2,S3,,,,", u"d", u"d", u"E:\\src\\",
       std::nullopt, std::nullopt, std::nullopt, 1, 1, 2, 3, u"", 0, 0, 0, 0, true},
      {"bare source folder up to ,#digit", u"\"e\"=\"e\",E:\\a,b\\,#5,T2,S3,", u"e", u"e", u"E:\\a,b\\",
       std::nullopt, std::nullopt, std::nullopt, 5, 5, 2, 3, u"", 0, 0, 0, 0, true},
      {"legacy: no source name, path index", u"\"f\"=*1,#1,T2,S3,", u"f", u"", u"C:\\Music\\", u"DISC_A",
       std::nullopt, std::nullopt, 1, 1, 2, 3, u"", 0, 0, 0, 0, true},
      {"legacy: no source name, bare folder", u"\"h\"=X:\\h\\,#1,T2,S3,", u"h", u"", u"X:\\h\\", std::nullopt,
       std::nullopt, std::nullopt, 1, 1, 2, 3, u"", 0, 0, 0, 0, true},
      {"unknown field reported", u"\"i\"=\"i\",*1,#1,Q5,S3,", u"i", u"i", u"C:\\Music\\", u"DISC_A",
       std::nullopt, std::nullopt, 1, 1, 0, 3, u"", 0, 0, 0, 0, false},
      {"unterminated quotes stay within the line", u"\"j\"=\"j", u"j", u"j", u"", std::nullopt, std::nullopt,
       std::nullopt, 0, 0, 0, 0, u"", 0, 0, 0, 0, true},
      {"name only", u"\"k", u"k", u"", u"", std::nullopt, std::nullopt, std::nullopt, 0, 0, 0, 0, u"", 0, 0, 0, 0,
       true},
  };
  const auto table = SamplePathTable();
  for (const FileRecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new entry for each row, so fields missing from a line show their defaults and not values
    // of the row before.
    InfTreeEntry e;
    EXPECT_EQ(ParseFileEntry(c.line, table, e), c.known);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.sourceName, c.sourceName);
    EXPECT_EQ(e.sourceFolder, c.sourceFolder);
    EXPECT_EQ(e.sourceVolume, c.sourceVolume);
    EXPECT_EQ(e.longName, c.longName);
    EXPECT_EQ(e.shortName, c.shortName);
    EXPECT_EQ(e.firstDisc, c.first);
    EXPECT_EQ(e.lastDisc, c.last);
    EXPECT_EQ(e.time, c.time);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.flagText, c.flags);
    EXPECT_EQ(e.encrypted, c.encrypted);
    EXPECT_EQ(e.compressed, c.compressed);
    EXPECT_EQ(e.cached, c.cached);
    EXPECT_EQ(e.fixedAddress, c.fixed);
  }
}

TEST(InfFolderLine, Version8ReadsDecimalNumberAndCarriesIt) {
  // The parser both reads and updates this number: the first line sets it to 12, and the second,
  // which has no number, takes 12 from it.
  ULONG carried = 0;
  InfFolderGroup a;
  ParseFolderLine(u"<Music>=<MUSIC>,*12", kVersion8, carried, a);
  EXPECT_EQ(a.firstPath, u"Music");
  EXPECT_EQ(a.secondPath, u"MUSIC");
  EXPECT_EQ(a.folderNumber, 12u);  // written in decimal, read in decimal
  InfFolderGroup b;
  ParseFolderLine(u"<Music\\Live>=<MUSIC\\LIVE>", kVersion8, carried, b);
  EXPECT_EQ(b.folderNumber, 12u);
  InfFolderGroup c;
  ParseFolderLine(u"<Empty>=<>", kVersion8, carried, c);
  EXPECT_EQ(c.secondPath, u"");
}

TEST(InfFolderLine, Version2TakesRestAfterEquals) {
  ULONG carried = 3;
  InfFolderGroup g;
  ParseFolderLine(u"<Docs>=D:\\Docs\\,*7", kVersion2, carried, g);
  EXPECT_EQ(g.firstPath, u"Docs");
  // In version 2 all text after the equals sign is the path, including ",*7". No number is read
  // from it, so the folder keeps the carried 3.
  EXPECT_EQ(g.secondPath, u"D:\\Docs\\,*7");
  EXPECT_EQ(g.folderNumber, 3u);
}

TEST(InfHistoryLine, FieldsAsWrittenAndRead) {
  InfHistoryEntry first;
  // Time and size are hexadecimal, so S210 means 0x210 bytes and not 210.
  ASSERT_TRUE(ParseHistoryLine(u"1=\"LAYOUT_1.inf\",B0,V\"NotYetBurned\",T65A1B2C3,S210,N1", first));
  EXPECT_EQ(first.cInfPath, u"LAYOUT_1.inf");
  EXPECT_EQ(first.cBaseVolumelabel, u"NotYetBurned");
  EXPECT_EQ(first.time, 0x65A1B2C3);
  EXPECT_EQ(first.size, 0x210u);
  EXPECT_EQ(first.discCount, 1u);
  EXPECT_EQ(first.bHardDrive, 0);

  InfHistoryEntry hd;
  // The empty place after B1 is the missing volume label. The comma inside the quoted description
  // belongs to the text and doesn't end the field.
  ASSERT_TRUE(ParseHistoryLine(u"2=\"LAYOUT_2.inf\",B1,,D\"weekly, all\",T10,Sff,N2,P\"Z:\\backup\\\",SHORT", hd));
  EXPECT_EQ(hd.nBackupType, 1u);
  EXPECT_EQ(hd.cBaseVolumelabel, u"");
  EXPECT_EQ(hd.cDescription, u"weekly, all");
  EXPECT_EQ(hd.size, 0xFFu);
  EXPECT_EQ(hd.discCount, 2u);
  // The line has no separate hard drive mark; the presence of the P field sets this flag, and the
  // first entry without P leaves it at 0.
  EXPECT_EQ(hd.bHardDrive, 1);
  EXPECT_EQ(hd.cHardDrivePath, u"Z:\\backup\\");
  EXPECT_EQ(hd.bShortNames, 1);

  InfHistoryEntry none;
  EXPECT_FALSE(ParseHistoryLine(u"no equals sign", none));
  InfHistoryEntry unquoted;
  // A file name without quotes is not an error: the path stays empty and the fields after it are
  // still read.
  ASSERT_TRUE(ParseHistoryLine(u"3=LAYOUT_3.inf,B1,T1,S1,N1", unquoted));
  EXPECT_EQ(unquoted.cInfPath, u"");
  EXPECT_EQ(unquoted.nBackupType, 1u);
}

TEST(InfHistoryLine, FormattedLinesReadBack) {
  InfHistoryEntry e;
  e.cInfPath = u"LAYOUT_2.inf";
  e.nBackupType = 1;
  e.time = 0x5F00;
  e.size = 0x40;
  e.discCount = 1;
  // An empty label leaves its place between two commas, while an empty description is left out
  // completely.
  EXPECT_EQ(FormatHistoryLine(2, e, false), u"2=\"LAYOUT_2.inf\",B1,,T5F00,S40,N1");
  // The last argument changes the extension in the written line from .inf to .$cr; the entry
  // itself keeps its name.
  EXPECT_EQ(FormatHistoryLine(2, e, true), u"2=\"LAYOUT_2.$cr\",B1,,T5F00,S40,N1");
  e.cBaseVolumelabel = u"BACKUP_01";
  e.cDescription = u"nightly";
  e.bHardDrive = 1;
  e.cHardDrivePath = u"Z:\\target\\";
  e.bShortNames = 1;
  const std::u16string line = FormatHistoryLine(2, e, false);
  // The path ends with a backslash directly before the closing quote. Backslashes are no escapes
  // here, and reading the line back below depends on that.
  EXPECT_EQ(line, u"2=\"LAYOUT_2.inf\",B1,V\"BACKUP_01\",D\"nightly\",T5F00,S40,N1,P\"Z:\\target\\\",SHORT");
  InfHistoryEntry back;
  ASSERT_TRUE(ParseHistoryLine(line, back));
  EXPECT_EQ(back.cInfPath, e.cInfPath);
  EXPECT_EQ(back.cBaseVolumelabel, e.cBaseVolumelabel);
  EXPECT_EQ(back.cDescription, e.cDescription);
  EXPECT_EQ(back.time, e.time);
  EXPECT_EQ(back.size, e.size);
  EXPECT_EQ(back.cHardDrivePath, e.cHardDrivePath);
  EXPECT_EQ(back.bShortNames, 1);
}

TEST(InfHistoryLine, OverLongTextsAreCutToTheirFields) {
  const std::u16string longText(5000, u'x');
  InfHistoryEntry e;
  // Each text is far wider than its field. The parser has to go on to the real closing quote after
  // cutting, or the D and P fields behind the first text would be lost.
  ASSERT_TRUE(ParseHistoryLine(u"1=\"" + longText + u"\",D\"" + longText + u"\",P\"" + longText + u"\"", e));
  // A field keeps one unit less than its width.
  EXPECT_EQ(e.cInfPath.size(), kPathWidth - 1);
  EXPECT_EQ(e.cDescription.size(), kLongTextWidth - 1);
  EXPECT_EQ(e.cHardDrivePath.size(), kPathWidth - 1);
}

TEST(InfFirstLevel, EntryAndExclusionLines) {
  FirstLevelDirEntry e;
  EXPECT_TRUE(ParseFirstLevelEntry(u"1=\"C:\\Data\\\"=\"Data\",*a", e));
  EXPECT_EQ(e.cDiskPath, u"C:\\Data\\");
  EXPECT_EQ(e.cCDName, u"Data");
  // The history index is hexadecimal, so "*a" is 10.
  EXPECT_EQ(e.nHistoryIdx, 10u);
  FirstLevelDirEntry empty;
  // An empty name on the disc is valid, as for a whole drive.
  EXPECT_TRUE(ParseFirstLevelEntry(u"2=\"D:\\\"=\"\",*1", empty));
  EXPECT_EQ(empty.cDiskPath, u"D:\\");
  EXPECT_EQ(empty.cCDName, u"");
  EXPECT_EQ(empty.nHistoryIdx, 1u);
  FirstLevelDirEntry bad;
  // The index needs its star; without it the line is refused and the index stays 0.
  EXPECT_FALSE(ParseFirstLevelEntry(u"3=\"E:\\\"=\"E\",7", bad));
  EXPECT_EQ(bad.nHistoryIdx, 0u);
  EXPECT_TRUE(IsExclusionLine(u"exclude=\"*.tmp\""));
  // The exclusion keyword is matched with regard to case, unlike the section tags.
  EXPECT_FALSE(IsExclusionLine(u"Exclude=\"*.tmp\""));
  EXPECT_EQ(ParseExclusion(u"exclude=\"*.tmp\""), u"*.tmp");
  // A missing closing quote gives empty text, not the rest of the line.
  EXPECT_EQ(ParseExclusion(u"exclude=\"open"), u"");
}

TEST(InfTables, VolumeLabelAndPathTableLines) {
  std::u16string label;
  EXPECT_TRUE(ParseVolumeLabelLine(u"1=DISC_A", label));
  EXPECT_EQ(label, u"DISC_A");
  // A label line needs text after the equals sign, otherwise it is refused.
  EXPECT_FALSE(ParseVolumeLabelLine(u"2=", label));
  EXPECT_FALSE(ParseVolumeLabelLine(u"nothing", label));
  const std::vector<std::u16string> labels = {u"DISC_A", u"DISC_B"};
  // The number after the star selects the label, counting from 1, so "*2" is DISC_B. The number
  // before the equals sign plays no part in that choice.
  InfPathTableEntry p1 = ParsePathTableLine(u"1=*2,C:\\Music\\", labels);
  EXPECT_EQ(p1.volumeLabel, u"DISC_B");
  EXPECT_EQ(p1.folderPath, u"C:\\Music\\");
  InfPathTableEntry p2 = ParsePathTableLine(u"2=D:\\Other\\", labels);
  EXPECT_EQ(p2.volumeLabel, u"");
  EXPECT_EQ(p2.folderPath, u"D:\\Other\\");
  // A label number beyond the table loses just the label; the folder is kept.
  InfPathTableEntry p3 = ParsePathTableLine(u"3=*9,E:\\x\\", labels);
  EXPECT_EQ(p3.volumeLabel, u"");
  EXPECT_EQ(p3.folderPath, u"E:\\x\\");
}

TEST(InfSettingsBlock, ForgelAndAudioLines) {
  InfAppSetting s;
  // The line that opens a settings block is not a setting, nor is a key without a value.
  EXPECT_FALSE(ParseForgelLine(u":0x30000001", s));
  EXPECT_FALSE(ParseForgelLine(u"0x5=", s));
  // The value ends at a quote character, so "rest" is dropped.
  ASSERT_TRUE(ParseForgelLine(u"0x5=hello\"rest", s));
  EXPECT_EQ(s.key, 5u);
  EXPECT_EQ(s.value, u"hello");
  const std::u16string big(20000, u'v');
  ASSERT_TRUE(ParseForgelLine(u"0x1a=" + big, s));
  EXPECT_EQ(s.key, 0x1Au);
  // Values in this block have no width limit, in contrast to the cut history texts.
  EXPECT_EQ(s.value.size(), big.size());

  // An opening line drops ":0x" from the name and a closing line drops ":/0x", so both give the
  // same name and IsClosing tells them apart. An entry line keeps its 0x.
  InfAudioEntry open = ParseAudioLine(u":0x2000001");
  EXPECT_EQ(open.kind, 0u);
  EXPECT_EQ(open.name, u"2000001");
  EXPECT_FALSE(open.IsClosing());
  InfAudioEntry close = ParseAudioLine(u":/0x2000001");
  EXPECT_EQ(close.name, u"2000001");
  EXPECT_TRUE(close.IsClosing());
  // The value runs from the first equals sign to the second, which leaves "Title".
  InfAudioEntry entry = ParseAudioLine(u"0x2500008=Title=x");
  EXPECT_EQ(entry.kind, 1u);
  EXPECT_EQ(entry.name, u"0x2500008");
  EXPECT_EQ(entry.value, u"Title");
  InfAudioEntry bare = ParseAudioLine(u"no equals");
  EXPECT_EQ(bare.name, u"no equals");
  EXPECT_EQ(bare.value, u"");
  // The line is shorter than the ":0x" it should start with, so the name must come out empty
  // without reading past the end.
  InfAudioEntry shortOpen = ParseAudioLine(u":0");
  EXPECT_EQ(shortOpen.name, u"");
}

TEST(InfTextForms, HeadSpanAndFlagLetters) {
  const std::u16string head = FileHeadText();
  size_t pos = 0;
  // The banner has six lines of equal length. Each pass steps over the two line end characters, so
  // afterwards the position is at the blank line before the version tag.
  for (int i = 0; i < 6; ++i) {
    const size_t end = head.find(u"\r\n", pos);
    ASSERT_NE(end, std::u16string::npos);
    EXPECT_EQ(end - pos, kBannerLineLength);
    pos = end + 2;
  }
  EXPECT_EQ(head.substr(pos), u"\r\n[BexilINF80]\r\n");
  // A span on one disc is written as a single number, and the span 0 to 0 has the fixed form
  // "00-00".
  EXPECT_EQ(FormatDiscSpan(3, 3), u"#3,");
  EXPECT_EQ(FormatDiscSpan(2, 4), u"#2-4,");
  EXPECT_EQ(FormatDiscSpan(0, 0), u"#00-00,");
  // The low three bits of the first argument give r, h and s, so 0x7 gives "rhs" and 0x2 just "h".
  // For the second argument, 1 gives u, 16 gives d, 256 gives n and 2 gives nothing. The letters
  // of the three switches follow in the order e, c, a.
  EXPECT_EQ(FlagLetters(0x7, 1, true, true, true), u"rhsueca");
  EXPECT_EQ(FlagLetters(0x2, 16, false, false, false), u"hd");
  EXPECT_EQ(FlagLetters(0, 256, false, true, false), u"nc");
  EXPECT_EQ(FlagLetters(0, 2, false, false, false), u"");
}

TEST(InfBounded, CutsToWidthWithoutSplittingSurrogates) {
  std::u16string field;
  // A width of 4 holds three units.
  AssignBounded(field, u"abcdef", 4);
  EXPECT_EQ(field, u"abc");
  // The third place would hold the first half of a surrogate pair, so the whole pair is dropped
  // and the text ends one unit early.
  AssignBounded(field, u"ab\xD83D\xDE00", 4);
  EXPECT_EQ(field, u"ab");
  // With "ab" in place there is room for one more unit, so just the x is added; the next append
  // finds the field full and changes nothing.
  AppendBounded(field, u"xyz", 4);
  EXPECT_EQ(field, u"abx");
  AppendBounded(field, u"q", 4);
  EXPECT_EQ(field, u"abx");
}

TEST(InfTextForms, GoldenHeadBytes) {
  // The builder spells the banner out independently; the bytes must agree exactly.
  tmtest::ProjectFileBuilder golden;
  golden.Head();
  const auto expected = golden.Bytes();
  const std::u16string head = FileHeadText();
  std::vector<uint8_t> bytes = {kByteOrderMark[0], kByteOrderMark[1]};
  for (char16_t c : head) {
    // The file stores the low byte of each unit first, whatever the byte order of the host.
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  EXPECT_EQ(bytes, expected);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(bytes[2], '#');
  EXPECT_EQ(bytes[3], 0);
  // Two bytes of byte order mark, then two per unit: six banner lines of 71 with their line ends,
  // 2 for the blank line and 14 for the tag line. That makes 2 + 2 * 442 = 886 bytes.
  EXPECT_EQ(bytes.size(), 2 + 2 * (6 * 71 + 2 + 14));
}

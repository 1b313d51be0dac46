/*
 * Reads a CUE sheet into tracks with start addresses and lengths in blocks, and writes an adjusted
 * copy of its text for libcdio. ReadCueSheet works in three steps: split the text into lines, walk
 * the lines while checking the order of FILE, SESSION, TRACK and INDEX, then open the files named
 * and turn the addresses into lengths. It stops at the first error with a message. CueViewText
 * needs such a result: it goes through the stored lines again and puts in file names built from
 * the base it is given.
 */
#include "CueSheet.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "MediumContent.h"

namespace plat::media {

namespace {

// libcdio reads a line into a buffer of this size; a longer one would be split.
constexpr size_t kMaxLineBytes = 4095;
constexpr DWORD kMaxTrackNumber = 99;
constexpr uint64_t kCdTextPackBytes = 18;

// The words of a line: blank-separated, a word in double quotes may hold blanks.
std::vector<std::string> WordsOf(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    // A quote opens a quoted word just at the word's start. Without a closing quote the word runs
    // to the end of the line, and "" gives an empty word, which FILE and CDTEXTFILE then refuse.
    if (line[at] == '"') {
      size_t end = line.find('"', at + 1);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      size_t end = line.find_first_of(" \t", at);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

// "mm:ss:ff" (ss below 60, ff below 75) in blocks.
std::optional<DWORD> ParseMsf(const std::string& text) {
  size_t first = text.find(':');
  // Without a first colon the search must not go on, as npos + 1 wraps to 0 and would start over.
  size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto m = ParseDecimal(text.substr(0, first));
  auto s = ParseDecimal(text.substr(first + 1, second - first - 1));
  auto f = ParseDecimal(text.substr(second + 1));
  if (!m || !s || !f || *m > 9999 || *s >= 60 || *f >= 75) return std::nullopt;
  // There are 75 blocks to a second, so 00:02:00 is 150 and 01:00:00 is 4500. The limit of 9999
  // minutes keeps the result at 44999999 or less, well inside a DWORD.
  return static_cast<DWORD>((*m * 60 + *s) * 75 + *f);
}

// blockBytes is what one block takes in the BIN file: 2352 for a whole raw sector, 2048 for the
// user data alone.
struct TrackModeText {
  const char* text;
  TrackMode mode;
  DWORD blockBytes;
};
constexpr TrackModeText kTrackModes[] = {
    {"AUDIO", TrackMode::Audio, 2352},      {"MODE1/2352", TrackMode::Mode1, 2352},
    {"MODE2/2352", TrackMode::Mode2, 2352}, {"MODE1/2048", TrackMode::Mode1, 2048},
    {"MODE2/2048", TrackMode::Mode2, 2048},
};

std::string TwoDigits(DWORD n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A file the sheet names, relative to the sheet's folder.
std::string BesideSheet(const std::string& sheet, const std::string& name) {
  // An absolute name stays as it is. For the sheet /a/b.cue the name x/../c.bin becomes /a/c.bin.
  if (!name.empty() && name[0] == '/') return name;
  return (std::filesystem::path(sheet).parent_path() / name).lexically_normal().string();
}

}  // namespace

std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string* error) {
  std::string why;
  auto fail = [&](const std::string& text) -> std::optional<CueSheet> {
    if (error) *error = text;
    return std::nullopt;
  };
  auto text = ReadRegularFile(path, kMaxCueSheetBytes, &why);
  if (!text) return fail("the CUE sheet cannot be read: " + why);
  if (text->find('\0') != std::string::npos) return fail("the CUE sheet is not text");
  if (text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);  // a UTF-8 byte order mark

  CueSheet sheet;
  sheet.path = path;
  // Lines are kept as they stand, less their line ends, because CueViewText writes them out again
  // and messages number them from 1. A line break at the end of the text adds no empty line.
  for (size_t at = 0; at < text->size();) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    sheet.lines.push_back(std::move(line));
    at = end + 1;
  }

  std::string fileName, cdTextName;
  DWORD session = 1;
  bool sessionMarked = false;
  bool sawIndex1 = false;  // of the current track
  for (size_t i = 0; i < sheet.lines.size(); ++i) {
    const std::string where = "CUE sheet line " + std::to_string(i + 1) + ": ";
    if (sheet.lines[i].size() > kMaxLineBytes) return fail(where + "the line is too long");
    std::vector<std::string> words = WordsOf(sheet.lines[i]);
    if (words.empty()) continue;
    const std::string keyword = UpperAscii(words[0]);
    // Fetched anew for each line, since push_back may move the tracks and leave an older pointer
    // dangling.
    CueTrack* track = sheet.tracks.empty() ? nullptr : &sheet.tracks.back();
    if (keyword == "REM") {
      if (words.size() >= 3 && UpperAscii(words[1]) == "SESSION") {
        auto n = ParseDecimal(words[2]);
        // The first marker must say 1. After that a marker may repeat the current session or name
        // the next: after 1, both 1 and 2 pass and 3 does not.
        DWORD expected = sessionMarked ? session + 1 : 1;
        if (!n || (*n != session && *n != expected)) {
          return fail(where + "session " + words[2] + " does not follow session " + std::to_string(session));
        }
        session = static_cast<DWORD>(*n);
        sessionMarked = true;
      }
    } else if (keyword == "FILE") {
      if (!fileName.empty()) {
        return fail(where + "a second FILE: sheets with one file per track are not supported (join the files into one)");
      }
      if (words.size() < 2 || words[1].empty()) return fail(where + "FILE names no file");
      std::string type = words.size() >= 3 ? UpperAscii(words[2]) : "BINARY";
      if (type != "BINARY") return fail(where + "FILE type " + words[2] + " is not supported (only BINARY)");
      fileName = words[1];
    } else if (keyword == "CDTEXTFILE") {
      if (words.size() < 2 || words[1].empty()) return fail(where + "CDTEXTFILE names no file");
      cdTextName = words[1];
    } else if (keyword == "TRACK") {
      if (fileName.empty()) return fail(where + "TRACK before FILE");
      // The track being left is checked here; the last one has no follower and is checked after
      // the loop.
      if (track && !sawIndex1) return fail(where + "track " + TwoDigits(track->number) + " has no INDEX 01");
      if (words.size() < 3) return fail(where + "TRACK needs a number and a mode");
      auto number = ParseDecimal(words[1]);
      if (!number || *number < 1 || *number > kMaxTrackNumber) return fail(where + "track number " + words[1] + " is not 1 to 99");
      if (track && *number != track->number + 1) {
        return fail(where + "track " + words[1] + " does not follow track " + TwoDigits(track->number) +
                    " (tracks are numbered in sequence)");
      }
      const std::string mode = UpperAscii(words[2]);
      const TrackModeText* known = nullptr;
      for (const auto& m : kTrackModes) {
        if (mode == m.text) known = &m;
      }
      if (!known) return fail(where + "track mode " + words[2] + " is not supported");
      // One block size has to hold for the whole BIN file, as its byte size is divided by it to
      // count blocks.
      if (track && known->blockBytes != sheet.blockBytes) {
        return fail(where + "2048-byte and 2352-byte tracks in one file are not supported");
      }
      sheet.blockBytes = known->blockBytes;
      CueTrack next;
      next.number = static_cast<DWORD>(*number);
      next.session = session;
      next.mode = known->mode;
      sheet.tracks.push_back(next);
      sawIndex1 = false;
    } else if (keyword == "INDEX") {
      if (!track) return fail(where + "INDEX before TRACK");
      if (words.size() < 3) return fail(where + "INDEX needs a number and a time");
      auto number = ParseDecimal(words[1]);
      auto at = ParseMsf(words[2]);
      if (!number || *number > 99) return fail(where + "index number " + words[1] + " is not 0 to 99");
      if (!at) return fail(where + "time " + words[2] + " is not mm:ss:ff");
      // The track starts at its first INDEX 01. Other indexes, such as the pre-gap's INDEX 00, are
      // checked for form and then dropped.
      if (*number == 1 && !sawIndex1) {
        // Starts must rise strictly, so that the lengths computed below are neither zero nor
        // negative.
        if (sheet.tracks.size() > 1 && *at <= sheet.tracks[sheet.tracks.size() - 2].address) {
          return fail(where + "track " + TwoDigits(track->number) + " does not start after the track before it");
        }
        track->address = *at;
        sawIndex1 = true;
      }
    }
    // Other lines (CD-Text, CATALOG, ISRC, FLAGS, PREGAP ...) are libcdio's to read.
  }
  if (fileName.empty()) return fail("the CUE sheet names no FILE");
  if (sheet.tracks.empty()) return fail("the CUE sheet has no TRACK");
  if (!sawIndex1) return fail("track " + TwoDigits(sheet.tracks.back().number) + " of the CUE sheet has no INDEX 01");

  sheet.binPath = BesideSheet(path, fileName);
  sheet.bin = std::make_shared<RegularFile>();
  if (!sheet.bin->Open(sheet.binPath, &why)) return fail("the CUE sheet's FILE cannot be read: " + why);
  if (!cdTextName.empty()) {
    sheet.cdText = std::make_shared<RegularFile>();
    if (!sheet.cdText->Open(BesideSheet(path, cdTextName), &why)) {
      return fail("the CUE sheet's CDTEXTFILE cannot be read: " + why);
    }
    if (sheet.cdText->Size() < kCdTextPackBytes) {
      return fail("the CUE sheet's CDTEXTFILE " + cdTextName + " holds no CD-Text pack");
    }
  }
  // Whole blocks only: 705600 bytes at 2352 are 300, and a partial block at the end is not
  // counted.
  const uint64_t blocks = sheet.bin->Size() / sheet.blockBytes;
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    CueTrack& track = sheet.tracks[t];
    if (track.address >= blocks) {
      return fail("track " + TwoDigits(track.number) + " starts beyond the end of " + sheet.binPath);
    }
    // A track runs up to the next one's start, the last to the end of the file: starts 0 and 150
    // in 300 blocks give 150 each.
    uint64_t end = t + 1 < sheet.tracks.size() ? sheet.tracks[t + 1].address : blocks;
    track.length = static_cast<DWORD>(end - track.address);
  }
  return sheet;
}

std::string CueViewText(const CueSheet& sheet, const std::string& base) {
  // With a CD-Text file, its packs are the CD-Text: libcdio would let the sheet's text lines
  // (the first block's texts as a CUE line can hold them) override them.
  static constexpr std::string_view kTextKeywords[] = {"TITLE",    "PERFORMER", "SONGWRITER", "COMPOSER", "ARRANGER",
                                                       "MESSAGE",  "DISC_ID",   "GENRE",      "UPC_EAN"};
  std::string text;
  for (const std::string& line : sheet.lines) {
    std::vector<std::string> words = WordsOf(line);
    if (words.empty()) {
      text += '\n';
      continue;
    }
    const std::string keyword = UpperAscii(words[0]);
    if (sheet.cdText && std::find(std::begin(kTextKeywords), std::end(kTextKeywords), keyword) != std::end(kTextKeywords)) {
      text += '\n';  // the line count stays, so libcdio's messages name the sheet's lines
    } else if (keyword == "FILE") {
      text += "FILE \"" + base + ".bin\" BINARY\n";
    } else if (keyword == "CDTEXTFILE") {
      text += "CDTEXTFILE \"" + base + ".cdt\"\n";
    } else if (keyword == "TRACK" || keyword == "INDEX") {
      // The whole line may be put in capitals, since it holds just numbers and a mode name:
      // mode1/2352 becomes MODE1/2352.
      text += UpperAscii(line) + '\n';
    } else {
      size_t start = line.find_first_not_of(" \t");
      // False when a non-empty keyword stands in quotes: words[0] then lacks the quote mark and
      // does not match the line at start, so the line is passed on unchanged. Otherwise the
      // keyword alone is put in capitals, because the rest may be a title whose case counts.
      bool plain = line.compare(start, words[0].size(), words[0]) == 0;
      text += plain ? line.substr(0, start) + keyword + line.substr(start + words[0].size()) + '\n' : line + '\n';
    }
  }
  return text;
}

}  // namespace plat::media

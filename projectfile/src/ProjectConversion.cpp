/*
 * Converts a legacy backup master into a current master and a separate layout file for its first
 * session. The old text is split into lines; one pass rewrites the head sections and another
 * copies the first-level block into a new layout frame. Both results are written to a working
 * folder next to the target, the master is read back as a check, and a rename then makes the
 * backup appear under its final name. A failure before the rename removes the working files.
 */
#include "projectfile/ProjectConversion.h"

#include <ctime>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Uuid.h"
#include "projectfile/InfReader.h"
#include "projectfile/InfTextForms.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

namespace {

// The text's lines, whole, each without its line end.
std::vector<std::u16string_view> Lines(std::u16string_view text) {
  // The views point into the text, which must outlive them. "a\r\n\r\nb\r\n" gives "a", an empty
  // line and "b"; the final line end adds no further line.
  std::vector<std::u16string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == u'\r' || line.back() == u'\n')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

bool Starts(std::u16string_view line, std::u16string_view prefix) { return line.substr(0, prefix.size()) == prefix; }
bool StartsNoCase(std::u16string_view line, std::u16string_view prefix) {
  return line.size() >= prefix.size() && plat::CompareNoCase(line.substr(0, prefix.size()), prefix) == 0;
}

constexpr std::u16string_view kCrlf = u"\r\n";
constexpr std::u16string_view kDefaultFeatureSections =
    u"[CryptInfo]\r\nEncryption=0\r\nProvider=\r\nDisguised=0\r\n\r\n[CompressionInfo]\r\nCompression=0\r\n\r\n";

std::vector<uint8_t> FileBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes(inf::kByteOrderMark, inf::kByteOrderMark + 2);
  for (char16_t c : text) {
    // Each character is written low byte first, matching the mark in front: u'A' becomes 41 00.
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

bool IsPlainBackupName(std::u16string_view name) {
  if (!plat::IsSafeComponent(name)) return false;
  // Control characters could not stand in a file name, and a colon has a special meaning in
  // Windows paths.
  for (char16_t c : name)
    if (c < 0x20 || c == u':') return false;
  return true;
}

std::u16string ConvertedProjectHead(std::u16string_view legacy, int64_t time) {
  std::u16string out;
  bool dropping = false;
  bool featureSectionsWritten = false;
  for (std::u16string_view line : Lines(legacy)) {
    // While dropping, the old feature sections are skipped up to [BackUpInfo], which is itself
    // kept. Their defaults were already written when dropping began.
    if (dropping) {
      if (!Starts(line, u"[BackUpInfo]")) continue;
      dropping = false;
      out.append(line).append(kCrlf);
      continue;
    }
    if (StartsNoCase(line, inf::kVersion2Tag)) {
      out.append(inf::kWrittenVersionTag).append(kCrlf);
    } else if (Starts(line, u"KFLVer=70")) {
      out.append(u"KFLVer=80\r\n");
    } else if (Starts(line, u"PostValidate")) {
      out.append(line).append(kCrlf).append(u"FilterType=2\r\nFilterString=.$cr;exclude-system\r\n");
    } else if (Starts(line, u"[CryptInfo]")) {
      out.append(kDefaultFeatureSections);
      featureSectionsWritten = true;
      dropping = true;
    } else if (Starts(line, u"[BackUpInfo]")) {
      // A file without [CryptInfo] gets the default sections here, just before the backup section;
      // the flag prevents a second copy.
      if (!featureSectionsWritten) out.append(kDefaultFeatureSections);
      featureSectionsWritten = true;
      out.append(line).append(kCrlf);
    } else if (Starts(line, u"Project ID")) {
      out.append(line).append(kCrlf).append(
          u"Content Type=1\r\nNo Split Overspan=0\r\nDefault Target Device=\r\nScheduled=0\r\n\r\n");
    } else if (Starts(line, inf::kHistoryOpen)) {
      // The old history is not carried over: copying stops here, and a new block with a single
      // first-session line is written below.
      break;
    } else {
      out.append(line).append(kCrlf);
    }
  }
  out.append(inf::kHistoryOpen).append(kCrlf);
  out.append(plat::FormatW(inf::form::HistoryFirstSessionLine, time)).append(kCrlf);
  out.append(inf::kHistoryClose).append(kCrlf);
  return out;
}

std::u16string ConvertedLayoutFile(std::u16string_view legacy) {
  const std::vector<std::u16string_view> lines = Lines(legacy);
  size_t at = 0;
  while (at < lines.size() && !Starts(lines[at], inf::kFirstLevelOpen)) ++at;
  // Without a first-level block the result is empty, not a frame without content.
  if (at == lines.size()) return {};
  std::u16string out = inf::FileHeadText();
  out.append(u"\r\n[DiscLayout]\r\n").append(inf::kLayoutEmbedded).append(kCrlf);
  out.append(inf::kLayoutOpen).append(u"\r\n\r\n\r\n").append(inf::kFirstLevelOpen).append(kCrlf);
  // The first step passes the opening tag, which is already written. If the closing tag is
  // missing, lines are copied to the end and the tag is added all the same.
  for (++at; at < lines.size() && !Starts(lines[at], inf::kFirstLevelClose); ++at) out.append(lines[at]).append(kCrlf);
  out.append(inf::kFirstLevelClose).append(u"\r\n\r\n");
  out.append(inf::kVolumeLabelOpen).append(kCrlf).append(inf::form::kVolumeLabelCloseLines);
  out.append(inf::kPathTableOpen).append(kCrlf).append(inf::form::kPathTableCloseLines);
  out.append(inf::form::kTreeOpenLine).append(inf::form::kTreeCloseLines).append(inf::form::kLayoutCloseLine);
  return out;
}

HRESULT ConvertLegacyLayoutFile(std::u16string_view name, std::u16string_view sourceBase,
                                std::u16string_view targetBase) {
  return ConvertLegacyLayoutFile(name, sourceBase, targetBase, [](std::u16string_view path, const std::vector<uint8_t>& bytes) {
    return plat::WriteWholeFileW(path, bytes.data(), bytes.size());
  });
}

HRESULT ConvertLegacyLayoutFile(std::u16string_view name, std::u16string_view sourceBase,
                                std::u16string_view targetBase, const ConvertedFileWriter& writeFile) {
  if (!IsPlainBackupName(name) || sourceBase.empty() || targetBase.empty()) return BO_E_BUSY;
  const std::u16string sourceFile = plat::JoinPath(plat::JoinPath(sourceBase, name), inf::kMasterFileName);
  const std::u16string target = plat::JoinPath(targetBase, name);
  std::vector<uint8_t> bytes;
  // The read is given a limit of 64 MiB, that is 67108864 bytes.
  if (plat::ReadWholeFileW(sourceFile, &bytes, size_t{64} << 20) != 0) return BO_E_BUSY;
  // An existing target is refused before any work is done. The rename below reports one that
  // appears in the meantime with the same code.
  if (plat::GetFileAttributesW(target) != plat::INVALID_FILE_ATTRIBUTES) return BO_E_WRITEFAILED;
  std::u16string legacy;
  const size_t start = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
  // Bytes are joined in pairs, low byte first, after an optional mark. An odd last byte is
  // ignored: FF FE 41 00 42 gives just "A".
  for (size_t i = start; i + 1 < bytes.size(); i += 2) legacy.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));

  // Both files go into a private folder beside the target, renamed into place when whole.
  const std::u16string work = plat::JoinPath(targetBase, u"." + std::u16string(name) + u"." +
                                                             plat::Utf8ToUtf16(plat::GuidToLowerText(plat::NewGuid())) + u".converting");
  if (plat::CreateDirectoriesW(work) != 0) return BO_E_BUSY;
  const std::u16string master = plat::JoinPath(work, inf::kMasterFileName);
  const std::u16string session = plat::JoinPath(work, plat::FormatW(inf::form::SessionLayoutFile, 1));
  // From here on each early return removes the working files. They go before the folder, because a
  // folder must be empty to be removed.
  ScopeGuard cleanup([&] {
    plat::DeleteFileW(master);
    plat::DeleteFileW(session);
    plat::RemoveDirectoryW(work);
  });
  const std::u16string headText = ConvertedProjectHead(legacy, static_cast<int64_t>(std::time(nullptr)));
  // The history block alone would make the reader report backup values; the section must be there.
  if (headText.find(u"\r\n[BackUpInfo]") == std::u16string::npos) return BO_E_BUSY;
  const std::vector<uint8_t> head = FileBytes(headText);
  const std::vector<uint8_t> layout = FileBytes(ConvertedLayoutFile(legacy));
  if (writeFile(master, head) != 0 || writeFile(session, layout) != 0) return BO_E_BUSY;
  // Converted only when the new master reads back as a current backup master.
  CInfReader check;
  if (!check.ReadNonLayoutSections(master) || check.Version() != inf::kVersion8 || !check.BackupInfo()) return BO_E_BUSY;
  // The working folder lies in the same base folder as the target, so the move is a rename and
  // both files appear together.
  const DWORD moved = plat::MoveFileW(work, target);
  if (moved == plat::ERROR_ALREADY_EXISTS) return BO_E_WRITEFAILED;
  if (moved != 0) return BO_E_BUSY;
  // The folder now has its final name, so there is nothing left to clean up under the working one.
  cleanup.Dismiss();
  return BO_OK;
}

/*
 * Reads a legacy project from front to back with one cursor. Audio tracks and CD text become
 * records under m_root, handed to the target at the end, while settings, folders and files go to
 * the target as they are read. The order of parts is fixed: audio, settings, data, then a boot
 * record or CD text depending on the type word. A read step returns false on short data or a wrong
 * tag, which ends the load without undoing what the target already received. The generation, the
 * name table, the volume texts and the entry order are kept as members because later steps decode
 * by them.
 */
#include "projectfile/LegacyProjectReader.h"

#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/InfReader.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

using legacy::CByteCursor;
using legacy::NodeHandle;

namespace {

constexpr HRESULT kLoadFailed = BO_E_BUSY;          // 1: the file is not a readable legacy project
constexpr HRESULT kCannotOpen = BO_E_WRITEFAILED;   // 9: the file cannot be opened
constexpr size_t kHeaderProbeBytes = 10;
constexpr const char* kBootImagePrefix = "bootimage-";

bool ExpectTag(CByteCursor& c, uint32_t tag) {
  uint32_t value = 0;
  return c.U32(value) && value == tag;
}

// An empty text leaves its key out of the record instead of storing an empty string.
void SetTextIfAny(KflContainer& record, PersistKey k, const std::u16string& text) {
  if (!text.empty()) record.SetString(k, text.c_str());
}

}  // namespace

CLegacyProjectReader::CLegacyProjectReader(legacy::ILegacyProjectTarget* target)
    : m_target(target), m_nameTable(CreateBlobTable(false)) {}

CLegacyProjectReader::~CLegacyProjectReader() = default;

// An empty path reports an unreadable project, while a file that cannot be read gets the separate
// cannot-open code.
HRESULT CLegacyProjectReader::Load(std::u16string_view path, legacy::ILegacyProjectTarget* target) {
  if (path.empty()) return kLoadFailed;
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFileW(path, &bytes) != 0) return kCannotOpen;
  return LoadBytes(std::move(bytes), target);
}

HRESULT CLegacyProjectReader::LoadBytes(std::vector<uint8_t> bytes, legacy::ILegacyProjectTarget* target) {
  // The cursor and the boot image pointer refer into this buffer, so it must stay unchanged until
  // the load ends.
  m_buffer = std::move(bytes);
  m_target = target;
  // Without a target nothing is parsed and the call still succeeds.
  if (!m_target) return BO_OK;
  if (m_buffer.size() >= 2) {
    const size_t n = m_buffer.size();
    // The trailer is the last two bytes, low byte first: 34 12 gives 0x1234. It must be known
    // before parsing, since the layout of a source depends on the generation.
    m_generation = legacy::GenerationOfTrailer(static_cast<uint16_t>(m_buffer[n - 2] | (m_buffer[n - 1] << 8)));
  }
  m_nameTable = CreateBlobTable(false);
  m_entryOrder.reset();
  // File entries find these texts by index, so leftovers from an earlier load would shift the
  // numbering.
  m_volumeTexts.clear();

  CByteCursor c(m_buffer.data(), m_buffer.size());
  if (!ReadAudioPart(c) || !ReadSettings(c) || !ReadDataPart(c)) return kLoadFailed;
  if (m_legacyType == legacy::kLegacyBootable && !ReadBootRecord(c)) return kLoadFailed;
  if (m_legacyType == legacy::kLegacyAudio && m_generation >= legacy::kGenerationLater) {
    uint32_t mark = 0;
    // The CD text is optional: the word is peeked, and a missing mark ends the load normally
    // instead of failing it.
    if (c.PeekU32(mark) && mark == legacy::kMarkCdTextStart) {
      c.SkipU32();
      if (!ReadCdTextList(c)) return kLoadFailed;
    }
  }
  // The records go over after all parts have been read, so a failed load hands over none of them.
  if (m_target->HasPersistItem()) return m_target->LoadRecords(&m_root);
  return BO_OK;
}

// Header, track list and the end tags of the audio part.
bool CLegacyProjectReader::ReadAudioPart(CByteCursor& c) {
  uint32_t tag = 0;
  if (!c.PeekU32(tag)) return false;
  if (tag == legacy::kTagHeader) {
    c.SkipU32();
    if (!c.U32(m_legacyType)) return false;
  }
  // With a header this passes the word after the type; without one it passes the word that was
  // just peeked.
  if (!c.SkipU32()) return false;
  m_root.Clear();
  m_root.Children().clear();
  m_root.SetRecordType(kRecordAudioLayout);
  if (!ReadTrackList(c)) return false;
  uint32_t end = 0;
  if (!c.U32(end)) return false;
  const ULONG version = legacy::kLayoutVersionValue;
  m_root.SetLongArray(key::kLayoutVersion, &version, 1);
  return end == legacy::kTagAudioEnd;
}

bool CLegacyProjectReader::ReadTrackList(CByteCursor& c) {
  uint32_t count = 0;
  if (!ExpectTag(c, legacy::kTagTrackList) || !c.U32(count)) return false;
  // A track takes at least its tag, a skipped word, two texts, a blob, the gaps, the source
  // count, the four effect words and its end tag.
  if (!c.CountFits(count, 4 * 14)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    KflContainer track;
    if (!ReadTrack(c, track)) return false;
    m_root.AppendChild(track);
  }
  const size_t before = c.Position();
  uint32_t tag = 0, next = 0;
  // The end tag counts only when the audio end tag follows it; otherwise the cursor goes back and
  // the longer ending is tried. The second word is peeked because ReadAudioPart still has to read
  // it.
  if (c.U32(tag) && tag == legacy::kTagTrackListEnd && c.PeekU32(next) && next == legacy::kTagAudioEnd) return true;
  // Some files put two texts before the end tag.
  c.Seek(before);
  std::u16string dropped;
  if (!c.WideText(dropped) || !c.WideText(dropped)) return false;
  return ExpectTag(c, legacy::kTagTrackListEnd);
}

bool CLegacyProjectReader::ReadTrack(CByteCursor& c, KflContainer& track) {
  if (!ExpectTag(c, legacy::kTagTrack) || !c.SkipU32()) return false;
  track.SetRecordType(kRecordTrack);
  std::u16string title, performer;
  uint32_t gapBefore = 0, gapAfter = 0, sources = 0;
  if (!c.WideText(title) || !c.WideText(performer) || !c.SkipBlob() || !c.U32(gapBefore) || !c.U32(gapAfter)) {
    return false;
  }
  SetTextIfAny(track, key::kTitle, title);
  SetTextIfAny(track, key::kPerformer, performer);
  // A gap record is made when either side is nonzero, and then holds both values, so 0 before and
  // 150 after are both stored.
  if (gapBefore || gapAfter) {
    KflContainer gap;
    gap.SetRecordType(kRecordGapEffect);
    gap.SetLong(key::kGapBefore, gapBefore);
    gap.SetLong(key::kGapAfter, gapAfter);
    track.AppendChild(gap);
  }
  // A source takes at least nine words: tag, kind, two text lengths and five numbers. Testing the
  // count against 36 bytes each stops a bad count before the loop starts.
  if (!c.U32(sources) || !c.CountFits(sources, 4 * 9)) return false;
  for (uint32_t i = 0; i < sources; ++i) {
    KflContainer source;
    if (!ReadSource(c, source)) return false;
    track.AppendChild(source);
  }
  uint32_t k = 0, p = 0, q = 0, r = 0;
  if (!c.U32(k) || !c.U32(p) || !c.U32(q) || !c.U32(r)) return false;
  // A fade effect with both lengths zero gives no record. p is the fade-in length and r the
  // fade-out length.
  if ((k == legacy::kEffectFade || k == legacy::kEffectFadeOverlap) && (p || r)) {
    KflContainer fade;
    fade.SetRecordType(kRecordFadeEffect);
    fade.SetLong(key::kFadeIn, p);
    fade.SetLong(key::kFadeOut, r);
    fade.SetDouble(key::kFadeExponent, 1.0);
    fade.SetString(key::kFadeCurve, legacy::kFadeCurveOne);
    track.AppendChild(fade);
  }
  // One track can get both a fade and an overlap record, because k and q are tested separately.
  // With k as kEffectFadeOverlap, p = 150, q as kEffectOverlapOut and r = 300, the fade is 150 in
  // and 300 out, and the overlap is 150 in with length 300.
  if (k == legacy::kEffectFadeOverlap || q == legacy::kEffectOverlapOut) {
    const ULONG in = k == legacy::kEffectFadeOverlap ? p : 0;
    const ULONG out = q == legacy::kEffectOverlapOut ? r : 0;
    if (in || out) {
      KflContainer overlap;
      overlap.SetRecordType(kRecordOverlapEffect);
      overlap.SetLong(key::kOverlapIn, in);
      // The older format's overlap R: all R blocks mixed, half of them the next track's.
      overlap.SetLong(key::kOverlapLength, out);
      // The halves are whole blocks and round down: an overlap of 75 gives 37.
      overlap.SetLong(key::kOverlapInHalf, in / 2);
      overlap.SetLong(key::kOverlapSplit, out / 2);
      track.AppendChild(overlap);
    }
  }
  return ExpectTag(c, legacy::kTagTrackEnd);
}

bool CLegacyProjectReader::ReadSource(CByteCursor& c, KflContainer& source) {
  uint32_t kind = 0, word = 0, a = 0, b = 0, cc = 0;
  std::u16string name, path;
  // The fields common to all kinds are read in file order before the kind decides what follows. b
  // is used for CD tracks and cc for the other kinds, but both must be read to keep the cursor in
  // step.
  if (!ExpectTag(c, legacy::kTagSource) || !c.U32(kind) || !c.WideText(name) || !c.WideText(path) || !c.U32(word) ||
      !c.SkipU32() || !c.U32(a) || !c.U32(b) || !c.U32(cc)) {
    return false;
  }
  source.SetRecordType(kind == legacy::kSourceCdTrack ? kRecordCdTrackSource : kRecordAudioFileSource);
  SetTextIfAny(source, key::kSourceName, name);
  SetTextIfAny(source, key::kSourcePath, path);
  source.SetLong(key::kSourceWord, word);
  source.SetLong(key::kTrackIndex, a);
  // From this generation on, a file source carries one more text and each source one more word.
  // They must be consumed, or the next tag would be read from the wrong place.
  const bool later = m_generation >= legacy::kGenerationQ;
  if (kind == legacy::kSourceCdTrack) {
    std::u16string t1, t2;
    uint8_t signedByte = 0;
    if (!c.WideText(t1) || !c.WideText(t2) || !c.U8(signedByte)) return false;
    source.SetLong(key::kLengthBlocks, b);
    // A CD track stores its length in blocks and the byte length is derived; the cast makes the
    // product 64 bits wide.
    source.SetLongLong(key::kLengthBytes, static_cast<ULONGLONG>(b) * kAudioBlockBytes);
    SetTextIfAny(source, key::kCdText1, t1);
    SetTextIfAny(source, key::kCdText2, t2);
    // The byte is widened with its sign, so 0xFF is stored as 0xFFFFFFFF, that is -1, and not as
    // 255.
    source.SetLong(key::kDrive, static_cast<ULONG>(static_cast<int32_t>(static_cast<int8_t>(signedByte))));
  } else {
    // Here the file gives bytes and the blocks are derived; a partial last block is not counted.
    source.SetLong(key::kLengthBlocks, cc / kAudioBlockBytes);
    source.SetLongLong(key::kLengthBytes, cc);
    if (kind == legacy::kSourceFile && later) {
      std::u16string text;
      if (!c.WideText(text)) return false;
      SetTextIfAny(source, key::kFileText, text);
    }
  }
  if (later && !c.SkipU32()) return false;
  return true;
}

bool CLegacyProjectReader::ReadCdTextList(CByteCursor& c) {
  uint32_t count = 0;
  // The smallest block is five words: its tag, three numbers and its end tag.
  if (!ExpectTag(c, legacy::kTagCdTextList) || !c.U32(count) || !c.CountFits(count, 4 * 5)) return false;
  bool appended = false;
  for (uint32_t i = 0; i < count; ++i) {
    KflContainer block;
    block.SetRecordType(kRecordProjectCdText);
    if (!ReadCdTextBlock(c, block)) return false;
    // The first block is the one kept. Later blocks are still parsed in full, because that is how
    // the cursor reaches the end tag of the list.
    if (!appended) m_root.AppendChild(block);
    appended = true;
  }
  return ExpectTag(c, legacy::kTagCdTextListEnd);
}

// The language and track counts come from the file, so their product is formed in 64 bits: 65536
// languages of 65536 tracks would wrap to 0 in 32 bits and pass the size test. The two tests must
// stay ahead of the loops.
bool CLegacyProjectReader::ReadCdTextBlock(CByteCursor& c, KflContainer& block) {
  uint32_t languages = 0, defaultLanguage = 0, tracks = 0;
  if (!ExpectTag(c, legacy::kTagCdTextBlock) || !c.U32(languages) || !c.U32(defaultLanguage) || !c.U32(tracks)) {
    return false;
  }
  block.SetLong(key::kDefaultLanguage, defaultLanguage);
  // A language block takes its word and two texts; a track text its two tags and two texts.
  if (!c.CountFits(languages, 10) || (languages && !c.CountFits(static_cast<uint64_t>(languages) * tracks, 16))) {
    return false;
  }
  for (uint32_t l = 0; l < languages; ++l) {
    KflContainer language;
    language.SetRecordType(kRecordCdTextLanguage);
    uint16_t id = 0;
    std::u16string title, performer;
    if (!c.U16(id) || !c.WideText(title) || !c.WideText(performer)) return false;
    language.SetLong(key::kLanguage, id);
    SetTextIfAny(language, key::kTitle, title);
    SetTextIfAny(language, key::kPerformer, performer);
    for (uint32_t t = 0; t < tracks; ++t) {
      KflContainer text;
      text.SetRecordType(kRecordLegacyTrackCdText);
      std::u16string t1, t2;
      if (!ExpectTag(c, legacy::kTagTrackCdText) || !c.WideText(t1) || !c.WideText(t2) ||
          !ExpectTag(c, legacy::kTagTrackCdTextEnd)) {
        return false;
      }
      SetTextIfAny(text, key::kTitle, t1);
      SetTextIfAny(text, key::kPerformer, t2);
      // The file gives no track number here; the position in the list, counted from 0, becomes the
      // index.
      text.SetLong(key::kTrackIndex, t);
      language.AppendChild(text);
    }
    block.AppendChild(language);
  }
  return ExpectTag(c, legacy::kTagCdTextBlockEnd);
}

bool CLegacyProjectReader::ReadSettings(CByteCursor& c) {
  uint32_t a = 0, b = 0, h = 0, d = 0, e = 0;
  if (!ExpectTag(c, legacy::kTagSettings) || !c.SkipU32() || !c.U32(a) || !c.U32(b)) return false;
  IAttributeContainer* layout = m_target->Layout();
  // b takes precedence over a: with b set the value is 1, with a alone 2, with neither 0. The
  // words are read even when there is no layout to receive them, so that the cursor stays in step.
  if (layout) layout->SetLong(ATTR_LEAVE_OPEN_CLOSE_SESSION_CLOSE_DISC, b ? 1 : (a ? 2 : 0));
  if (!c.SkipU32(3) || !c.U32(h)) return false;
  // The helper is used only when it was created.
  const bool helper = h != 0 && m_target->CreateSettingsHelper();
  std::u16string text, dropped;
  // The outcome is kept in ok instead of returning at once, so that the helper is released below
  // when a read fails too.
  const bool ok = c.SkipU32(8) && c.U32(d) && c.SkipU32(3) && c.U32(e) && c.SkipU32() && c.WideText(text);
  if (ok) {
    m_settingsFlag = d != 0;
    if (layout) layout->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING, e != 0);
    if (helper) m_target->SettingsHelperText(text, legacy::kSettingsHelperTextSlotValue);
  }
  if (helper) m_target->ReleaseSettingsHelper();
  // The blobs and the last text are passed over to reach the end tag, which confirms that the
  // fixed word counts above matched this file.
  return ok && c.SkipBlob() && c.SkipBlob() && c.WideText(dropped) && ExpectTag(c, legacy::kTagSettingsEnd);
}

bool CLegacyProjectReader::ReadDataPart(CByteCursor& c) {
  uint32_t start = 0;
  if (!c.U32(start)) return false;
  // A nonzero first word means there is no data part. That word stays consumed, and reading goes
  // on with whatever follows the data part.
  if (start != 0) return true;
  if (!m_target->OpenFileSystem() || !m_target->FileSystem() || !m_target->RootFolder()) return false;
  // Marked blocks may come in any order and may repeat until the end mark; running out of data
  // first is a failure. Names and volume texts are looked up while the tree is read, so their
  // blocks have to precede it.
  for (;;) {
    uint32_t mark = 0;
    if (!c.U32(mark)) return false;
    switch (mark) {
      case legacy::kMarkDataEnd: return true;
      case legacy::kMarkVolumeDescriptor:
        if (!ReadVolumeDescriptor(c)) return false;
        break;
      case legacy::kMarkNameTable:
        if (!ReadNameTable(c)) return false;
        break;
      case legacy::kMarkFolderRecordTable:
        // Changing the form replaces the table and drops the names loaded so far, so a table
        // already in folder record form is kept and loaded again.
        if (!m_nameTable->IsFolderRecordForm()) m_nameTable = CreateBlobTable(true);
        if (!ReadNameTable(c)) return false;
        break;
      case legacy::kMarkVolumeTexts: {
        uint32_t count = 0;
        if (!c.U32(count) || !c.CountFits(count, 4)) return false;
        for (uint32_t i = 0; i < count; ++i) {
          std::string text;
          if (!c.NarrowText(text)) return false;
          // The order of the texts matters, as the volume index of a file entry counts from the
          // first one.
          m_volumeTexts.push_back(plat::Cp1252ToUtf16(text));
        }
        break;
      }
      case legacy::kMarkFilterSettings: {
        uint32_t minLow = 0, maxLow = 0;
        uint8_t attributes = 0;
        if (!c.U32(minLow) || !c.U32(maxLow) || !c.U8(attributes)) return false;
        IAttributeContainer* fs = m_target->FileSystem();
        fs->SetLong(ATTR_FILTER_BASED_ON_MIN_FILE_SIZE_LOW_WORD, minLow);
        fs->SetLong(ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_LOW_WORD, maxLow);
        fs->SetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES, attributes);
        // Two lists of texts follow the filter values. Their contents are dropped, but they must
        // be read so that the next word is a mark again.
        for (int list = 0; list < 2; ++list) {
          uint32_t count = 0;
          if (!c.U32(count) || !c.CountFits(count, 4)) return false;
          std::string dropped;
          for (uint32_t i = 0; i < count; ++i) {
            if (!c.NarrowText(dropped)) return false;
          }
        }
        break;
      }
      // The mark has no data of its own. ReadEntryHeader consults it at the first entry of the
      // tree, so it takes effect only if it comes before that.
      case legacy::kMarkTreeLayout: m_treeMark = legacy::kMarkTreeLayout; break;
      case legacy::kMarkFolderTree:
        if (!ReadFolderTree(c)) return false;
        break;
      // Just the mark word itself is consumed, so the next word is taken as a mark.
      default: break;  // passed over
    }
  }
}

bool CLegacyProjectReader::ReadVolumeDescriptor(CByteCursor& c) {
  // The ids stand in the order of the texts in the file; moving one would put a text under the
  // wrong attribute.
  static constexpr ULONG kTextIds[8] = {ATTR_PUBLISHER_ID,    ATTR_APPLICATION_ID,    ATTR_BIBLIOGRAPHIC_FILE_ID,
                                        ATTR_DATA_PREPARER_ID, ATTR_COPYRIGHT_FILE_ID,  ATTR_ABSTRACT_FILE_ID,
                                        ATTR_VOLUME_LABEL,    ATTR_VOLUME_SET_LABEL};
  IAttributeContainer* fs = m_target->FileSystem();
  std::u16string texts[9];
  // All nine texts are read before any is stored, so a file that ends among them changes no
  // attribute.
  for (std::u16string& text : texts) {
    if (!c.WideText(text)) return false;
  }
  for (size_t i = 0; i < 8; ++i) {
    // An empty text leaves the present value of the attribute alone.
    if (!texts[i].empty()) fs->SetString(kTextIds[i], texts[i].c_str());
  }
  // The ninth text names the file system at its twelfth character; a shorter text names none.
  const std::u16string& system = texts[8];
  const char16_t which = system.size() > legacy::kFileSystemCharIndex ? system[legacy::kFileSystemCharIndex] : 0;
  // U selects UDF and J selects Joliet; other characters, and the 0 of a text that is too short,
  // fall back to ISO 9660.
  m_target->SelectFileSystem(which == u'U' ? kFileSystemUdf : which == u'J' ? kFileSystemJoliet : kFileSystemIso9660);
  uint32_t charSet = 0, isoLevel = 0;
  uint16_t depth = 0;
  if (!c.U32(charSet) || !c.U32(isoLevel) || !c.U16(depth) || !c.SkipU32()) return false;
  m_target->SetIsoParameters(charSet, isoLevel, depth);
  if (IAttributeContainer* layout = m_target->Layout()) layout->SetLong(ATTR_DATA_MODE, legacy::kDataModeOfLegacyData);
  return c.SkipU32(3);
}

bool CLegacyProjectReader::ReadNameTable(CByteCursor& c) {
  // The table parses straight from the buffer and reports how many bytes it used; 0 is taken as
  // failure. The cursor must then move by that amount to reach the next mark.
  const size_t used = m_nameTable->Load(c.Here(), c.Remaining());
  return used != 0 && c.Skip(used);
}

bool CLegacyProjectReader::ReadFolderTree(CByteCursor& c) {
  EntryHeader root;
  // The root folder already exists in the target, so its header values are not used. Reading the
  // header is still needed to move the cursor, and as the first header it usually settles the
  // entry order.
  if (!c.SkipU32(2) || !ReadEntryHeader(c, root)) return false;
  NodeHandle folder = m_target->RootFolder();
  return ReadFileList(c, folder) && ReadFolderList(c, folder, 0);
}

bool CLegacyProjectReader::ReadFileList(CByteCursor& c, NodeHandle folder) {
  uint32_t count = 0;
  // A file entry takes at least its flag, three text lengths and the header numbers.
  if (!c.U32(count) || !c.CountFits(count, 2 + 12 + 4 * legacy::kLaterNumbers)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadFileEntry(c, folder)) return false;
  }
  return true;
}

bool CLegacyProjectReader::ReadFolderList(CByteCursor& c, NodeHandle parent, size_t depth) {
  // Each level of folders is one more call of this function, so the limit keeps deeply nested
  // input from using up the stack. The folders directly under the root are at depth 0.
  if (depth >= legacy::kMaxFolderDepth) return false;
  uint32_t count = 0;
  // The least a folder takes is two words, three text lengths, the header numbers and the counts
  // of its two child lists.
  if (!c.U32(count) || !c.CountFits(count, 8 + 12 + 4 * legacy::kLaterNumbers + 8)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // The folder is created under a placeholder name before its header is read; the real names
    // follow through its attributes. Without an attribute container it keeps the placeholder.
    NodeHandle folder = m_target->AddSingleFolder(parent, legacy::kPlaceholderFolderName, legacy::kPlaceholderFolderName);
    EntryHeader header;
    if (!folder || !c.SkipU32(2) || !ReadEntryHeader(c, header)) return false;
    if (IAttributeContainer* node = m_target->NodeAttributes(folder)) {
      node->SetString(ATTR_LONG_NAME, header.longName.c_str());
      node->SetString(ATTR_SHORT_NAME, header.shortName.c_str());
      node->SetString(ATTR_ORIGINAL_SOURCE_NAME, header.sourceName.c_str());
      node->SetLong(ATTR_ATTRIBUTES, header.attributes);
    }
    // The files of a folder come before its subfolders in the file, so the two calls cannot change
    // places.
    if (!ReadFileList(c, folder) || !ReadFolderList(c, folder, depth + 1)) return false;
  }
  return true;
}

bool CLegacyProjectReader::ReadFileEntry(CByteCursor& c, NodeHandle folder) {
  uint16_t flag = 0;
  uint32_t location = 0;
  EntryHeader header;
  // The location word exists only when the flag is nonzero; reading it regardless would shift the
  // whole header by four bytes.
  if (!c.U16(flag) || (flag && !c.U32(location)) || !ReadEntryHeader(c, header)) return false;
  const std::u16string source = SourcePathOf(header);
  NodeHandle node = m_target->AddSingleFile(folder, source, header.longName, header.shortName);
  // A null handle means the file could not be added from its source path. It is then added as an
  // offline file described by the values stored in the project.
  const bool offline = node == nullptr;
  if (offline) {
    legacy::FindData data;
    data.attributes = header.attributes;
    // The high word is widened before the shift: high 1 and low 0 give 4294967296. The single
    // stored time serves as creation, access and write time.
    const ULONGLONG time = (static_cast<ULONGLONG>(header.timeHigh) << 32) | header.timeLow;
    data.creationTime = data.lastAccessTime = data.lastWriteTime = time;
    data.size = (static_cast<ULONGLONG>(header.sizeHigh) << 32) | header.sizeLow;
    data.longName = header.longName;
    data.shortName = header.shortName;
    node = m_target->AddOfflineFile(folder, data, source);
  }
  if (!node) return true;  // the file could not be added at all; the others still are
  if (IAttributeContainer* a = m_target->NodeAttributes(node)) {
    a->SetLong(ATTR_FILETIME_HIGH_DWORD, header.timeHigh);
    a->SetLong(ATTR_FILETIME_LOW_DWORD, header.timeLow);
    if (flag) {
      a->SetBool(ATTR_FILE_AT_FIXED_LBN, true);
      a->SetLong(ATTR_FILE_FOLDER_AT_LBN, location);
    }
    // The volume label is set for offline files alone, and an index past the list leaves it unset
    // without failing the load.
    if (offline && header.volumeIndex < m_volumeTexts.size()) {
      a->SetString(ATTR_VOLUME_LABEL, m_volumeTexts[header.volumeIndex].c_str());
    }
  }
  return true;
}

bool CLegacyProjectReader::ReadEntryHeader(CByteCursor& c, EntryHeader& h) {
  if (!c.WideText(h.longName) || !c.WideText(h.shortName) || !c.WideText(h.sourceName)) return false;
  // The order of the numbers is settled at the first header and then kept for all later entries,
  // since a single entry with zero fields could point to the wrong form.
  if (!m_entryOrder) {
    uint32_t w[3] = {0, 0, 0};
    // The probe is a copy of the cursor, so looking ahead does not move the real one.
    CByteCursor probe = c;
    const bool have = probe.U32(w[0]) && probe.U32(w[1]) && probe.U32(w[2]);
    // The Later form needs both the tree layout mark and a nonzero word among the next three.
    // Three zeros point to the Earlier form, which starts with three words that are passed over.
    m_entryOrder = have && m_treeMark == legacy::kMarkTreeLayout && (w[0] || w[1] || w[2]) ? legacy::EntryOrder::Later
                                                                                           : legacy::EntryOrder::Earlier;
  }
  // The Later form has seven words, 28 bytes, with high halves before low ones. The Earlier form
  // has ten words, 40 bytes, with the low halves first and the folder index ahead of the
  // attributes. Mixing them up would swap the halves of times and sizes and lose the cursor's
  // place.
  if (*m_entryOrder == legacy::EntryOrder::Later) {
    return c.U32(h.attributes) && c.U32(h.timeHigh) && c.U32(h.timeLow) && c.U32(h.sizeHigh) && c.U32(h.sizeLow) &&
           c.U32(h.folderIndex) && c.U32(h.volumeIndex);
  }
  return c.SkipU32(3) && c.U32(h.folderIndex) && c.U32(h.attributes) && c.U32(h.timeLow) && c.U32(h.timeHigh) &&
         c.U32(h.sizeLow) && c.U32(h.sizeHigh) && c.U32(h.volumeIndex);
}

std::u16string CLegacyProjectReader::SourcePathOf(const EntryHeader& header) const {
  std::u16string path = plat::Cp1252ToUtf16(m_nameTable->ItemText(header.folderIndex));
  // No separator is inserted, so the folder text has to end with its own. The long name stands in
  // when the entry has no source name.
  path += header.sourceName.empty() ? header.longName : header.sourceName;
  return path;
}

bool CLegacyProjectReader::ReadBootRecord(CByteCursor& c) {
  std::u16string path;
  uint32_t emulation = 0, size = 0;
  uint16_t loadSegment = 0, sectorCount = 0;
  // The image size is checked against the remaining bytes before the image is used, since
  // WriteBootImage reads that many bytes from the buffer.
  if (!c.WideText(path) || !c.SkipBlob() || !c.SkipBlob() || !c.U32(emulation) || !c.U16(loadSegment) ||
      !c.U16(sectorCount) || !c.U32(size) || size > c.Remaining()) {
    return false;
  }
  const uint8_t* image = c.Here();
  c.Skip(size);
  if (!c.SkipBlob() || !c.SkipBlob()) return false;

  if (IAttributeContainer* layout = m_target->Layout()) layout->SetLong(ATTR_SECTOR_COUNT, sectorCount);
  // Without a path there is no boot image to set up, but the record has been read and the sector
  // count is already in the layout.
  if (path.empty()) return true;
  if (IAttributeContainer* boot = m_target->BootInfo()) {
    boot->SetLong(ATTR_EMULATION_TYPE, emulation);
    boot->SetLong(ATTR_LOAD_SEGMENT, loadSegment);
    boot->SetLong(ATTR_SECTOR_COUNT, sectorCount);
    // The image goes to a new file of the project's own; the path in the file is only a name.
    if (auto written = WriteBootImage(image, size)) boot->SetString(ATTR_FILE_NAME, written->c_str());
  } else {
    m_target->FileSystem()->SetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION, false);
  }
  NodeHandle root = m_target->RootFolder();
  // The data part has already filled the tree, so entries at the root with the name of the boot
  // image or the boot catalog are taken out here. This works only after ReadDataPart.
  for (const std::u16string& name : {plat::FileNamePart(path), std::u16string(legacy::kBootCatalogName)}) {
    if (name.empty()) continue;
    if (NodeHandle child = m_target->FindChild(root, name)) m_target->RemoveNode(child);
  }
  return true;
}

// Copies the image into a new temporary file in the target's work folder. When it returns nothing,
// the caller keeps the other boot values and sets no file name.
std::optional<std::u16string> CLegacyProjectReader::WriteBootImage(const uint8_t* bytes, size_t size) {
  const auto folder = m_target->WorkFolder();
  if (!folder) return std::nullopt;
  std::u16string path;
  if (plat::CreateTempFileW(plat::ToWindowsPath(*folder), kBootImagePrefix, &path) != 0) return std::nullopt;
  plat::FileHandle out;
  const bool ok = out.Open(path, {.access = plat::FileAccess::Write}) == 0 && out.Write(bytes, size) == 0;
  // The file is closed before a failed one is deleted, because Windows can refuse to delete a file
  // that is still open.
  out.Close();
  if (!ok) {
    plat::DeleteFileW(path);
    return std::nullopt;
  }
  return path;
}

bool GetLegacyProjectType(std::u16string_view path, ULONG& projectType) {
  plat::FileHandle file;
  uint8_t head[kHeaderProbeBytes];
  if (file.Open(path) != 0 || file.ReadFull(head, sizeof head) != 0) return false;
  // False means the file could not be opened or read. A readable file without the header tag, or
  // with a type not in the table, returns true with a projectType of 0.
  projectType = 0;
  CByteCursor c(head, sizeof head);
  uint32_t tag = 0, type = 0;
  if (c.U32(tag) && tag == legacy::kTagHeader && c.U32(type)) legacy::ProjectTypeOfLegacy(type, projectType);
  return true;
}

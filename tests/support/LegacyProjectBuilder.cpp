/*
 * Serializes a legacy project into one growing byte buffer. Small writers append integers,
 * length-prefixed texts and filler, and the record writers chain them through the returned
 * reference. Bytes land strictly in call order and nothing is checked or patched afterwards, so
 * the caller must make the calls in file order and keep any count it passes in step with the
 * records that follow. Tests can thus also produce damaged or odd files on purpose.
 */
#include "support/LegacyProjectBuilder.h"

#include <fstream>

namespace tmtest {

LegacyProjectBuilder& LegacyProjectBuilder::U8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::U16(uint16_t v) {
  m_bytes.push_back(static_cast<uint8_t>(v));
  m_bytes.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
LegacyProjectBuilder& LegacyProjectBuilder::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::Words(uint32_t count, uint32_t v) {
  for (uint32_t i = 0; i < count; ++i) U32(v);
  return *this;
}

// The length counts bytes, not characters, and includes the terminator and the padding: u"ab" with
// padding 2 writes 8, then 4 text bytes, 2 terminator bytes and 2 zeros. An empty text still
// writes length 2 and a terminator.
LegacyProjectBuilder& LegacyProjectBuilder::Wide(std::u16string_view text, uint32_t padding) {
  U32(static_cast<uint32_t>((text.size() + 1) * 2 + padding));
  for (char16_t c : text) U16(c);
  U16(0);
  for (uint32_t i = 0; i < padding; ++i) U8(0);
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::Narrow(std::string_view text, uint32_t padding) {
  U32(static_cast<uint32_t>(text.size() + 1 + padding));
  for (char c : text) U8(static_cast<uint8_t>(c));
  U8(0);
  for (uint32_t i = 0; i < padding; ++i) U8(0);
  return *this;
}

// The filler is nonzero, so a reader that loses its place does not see it as empty fields. Size 0
// leaves just the length word.
LegacyProjectBuilder& LegacyProjectBuilder::Blob(uint32_t size) {
  U32(size);
  for (uint32_t i = 0; i < size; ++i) U8(0xAB);
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::Bytes(const std::vector<uint8_t>& bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::Header(uint32_t legacyType) { return U32(16).U32(legacyType).U32(0); }

LegacyProjectBuilder& LegacyProjectBuilder::TrackList(uint32_t count) { return U32(17).U32(count); }

// The source count comes from the vector, so it matches the records written; the track count in
// TrackList is the caller's to match.
LegacyProjectBuilder& LegacyProjectBuilder::AddTrack(const Track& t, bool laterGeneration) {
  U32(18).U32(0).Wide(t.title).Wide(t.performer).Blob(3).U32(t.gapBefore).U32(t.gapAfter);
  U32(static_cast<uint32_t>(t.sources.size()));
  for (const Source& s : t.sources) {
    U32(19).U32(s.kind).Wide(s.name).Wide(s.path).U32(s.word).U32(0).U32(s.a).U32(s.b).U32(s.c);
    // The tail depends on the kind: kind 2 has two texts and a byte (-1 becomes 0xFF) in both
    // generations, kind 1 has a text in later ones alone, and other kinds have none.
    if (s.kind == 2) {
      Wide(s.cdText1).Wide(s.cdText2).U8(static_cast<uint8_t>(s.signedByte));
    } else if (s.kind == 1 && laterGeneration) {
      Wide(s.fileText);
    }
    // Applies to every kind of source, after its own tail.
    if (laterGeneration) U32(0);
  }
  return U32(t.k).U32(t.p).U32(t.q).U32(t.r).U32(21);
}

LegacyProjectBuilder& LegacyProjectBuilder::AudioEnd(bool withTexts) {
  if (withTexts) Wide(u"dropped one").Wide(u"dropped two");
  return U32(22).U32(23);
}

LegacyProjectBuilder& LegacyProjectBuilder::AddSettings(const Settings& s) {
  // The numeric part is 22 words (88 bytes) with the tag; Words(3) and Words(8) are runs of zeros,
  // not values.
  U32(24).U32(0).U32(s.a).U32(s.b).Words(3).U32(s.helper).Words(8).U32(s.flag).Words(3).U32(s.validate).U32(0);
  return Wide(s.text).Blob(2).Blob(0).Wide(u"dropped").U32(25);
}

LegacyProjectBuilder& LegacyProjectBuilder::DataStart(uint32_t word) { return U32(word); }

LegacyProjectBuilder& LegacyProjectBuilder::VolumeDescriptor(const std::vector<std::u16string>& texts, uint32_t charSet,
                                                             uint32_t isoLevel, uint16_t depth) {
  U32(0x05050505);
  // No count is written for the texts, so their number must be exactly what the format expects.
  for (const auto& t : texts) Wide(t);
  return U32(charSet).U32(isoLevel).U16(depth).U32(0).Words(3);
}

LegacyProjectBuilder& LegacyProjectBuilder::FlatNameTable(const std::vector<std::string>& paths) {
  U32(0x06060606).U32(static_cast<uint32_t>(paths.size()));
  // Each item: u32 n, then n + 4 bytes that begin with the zero-terminated text.
  for (const auto& p : paths) {
    U32(static_cast<uint32_t>(p.size()));
    for (char c : p) U8(static_cast<uint8_t>(c));
    // One zero word, not the value 1: its first byte ends the text. "a.txt" gives n = 5 and 9
    // bytes after it.
    Words(1);
  }
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::RecordNameTable(const std::vector<FolderRecord>& records, bool switchMarker) {
  U32(switchMarker ? 0x01010101 : 0x06060606).U32(static_cast<uint32_t>(records.size()));
  for (const auto& r : records) Narrow(r.name).U32(r.parent).U32(1).Narrow("key").U32(7);
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::VolumeTexts(const std::vector<std::string>& texts) {
  U32(0x02020202).U32(static_cast<uint32_t>(texts.size()));
  for (const auto& t : texts) Narrow(t);
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::TreeMark() { return U32(0x04040404); }

// Both orders hold the same fields, but the earlier one puts low halves before high ones. A size
// of 0x100000002 is written as 2, 1 there and as 1, 2 in the later order.
void LegacyProjectBuilder::EntryHeader(const Entry& e, bool earlierOrder) {
  Wide(e.longName).Wide(e.shortName).Wide(e.sourceName);
  if (earlierOrder) {
    Words(3).U32(e.folderIndex).U32(e.attributes).U32(e.timeLow).U32(e.timeHigh).U32(e.sizeLow).U32(e.sizeHigh);
  } else {
    U32(e.attributes).U32(e.timeHigh).U32(e.timeLow).U32(e.sizeHigh).U32(e.sizeLow).U32(e.folderIndex);
  }
  U32(e.volumeIndex);
}

// Depth first: all files of a folder, then each subfolder's header directly followed by its whole
// body.
void LegacyProjectBuilder::FolderBody(const Folder& f, bool earlierOrder) {
  U32(static_cast<uint32_t>(f.files.size()));
  for (const File& file : f.files) {
    U16(file.fixed ? 1 : 0);
    // The location is present just when the flag is 1, so a file record varies by 4 bytes.
    if (file.fixed) U32(file.location);
    EntryHeader(file.entry, earlierOrder);
  }
  U32(static_cast<uint32_t>(f.folders.size()));
  for (const Folder& sub : f.folders) {
    Words(2);
    EntryHeader(sub.entry, earlierOrder);
    FolderBody(sub, earlierOrder);
  }
}

LegacyProjectBuilder& LegacyProjectBuilder::FolderTree(const Folder& root, bool earlierOrder) {
  U32(0x04545454).Words(2);
  EntryHeader(root.entry, earlierOrder);
  FolderBody(root, earlierOrder);
  return *this;
}

LegacyProjectBuilder& LegacyProjectBuilder::DataEnd() { return U32(0xFFFFFFFF); }

LegacyProjectBuilder& LegacyProjectBuilder::BootRecord(std::u16string_view path, uint32_t emulation,
                                                       uint16_t loadSegment, uint16_t sectorCount,
                                                       const std::vector<uint8_t>& image) {
  Wide(path).Blob(1).Blob(0).U32(emulation).U16(loadSegment).U16(sectorCount);
  // Same shape as a blob, a length and then that many bytes, but with the real image content.
  U32(static_cast<uint32_t>(image.size())).Bytes(image);
  return Blob(0).Blob(0);
}

LegacyProjectBuilder& LegacyProjectBuilder::CdTextList(const std::vector<std::vector<Language>>& blocks,
                                                       uint32_t defaultLanguage, uint32_t trackCount) {
  U32(0xA5A5A5A5).U32(34).U32(static_cast<uint32_t>(blocks.size()));
  for (const auto& languages : blocks) {
    U32(32).U32(static_cast<uint32_t>(languages.size())).U32(defaultLanguage).U32(trackCount);
    for (const Language& l : languages) {
      U16(l.id).Wide(l.title).Wide(l.performer);
      for (uint32_t t = 0; t < trackCount; ++t) {
        // Each language must hold exactly trackCount track records. With trackCount 3 and one pair
        // given, tracks 2 and 3 get empty texts; pairs beyond trackCount are left out.
        const bool have = t < l.tracks.size();
        U32(36).Wide(have ? l.tracks[t].first : u"").Wide(have ? l.tracks[t].second : u"").U32(37);
      }
    }
    U32(33);
  }
  return U32(35);
}

LegacyProjectBuilder& LegacyProjectBuilder::Trailer(uint16_t generation) { return U16(generation); }

// Replaces an existing file. A path that cannot be opened leaves the stream failed, the write does
// nothing and the result is false.
bool LegacyProjectBuilder::WriteTo(const std::string& hostPath) const {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
  return static_cast<bool>(out);
}

LegacyProjectBuilder MinimalDataProjectHead(uint32_t legacyType) {
  LegacyProjectBuilder b;
  b.Header(legacyType).TrackList(0).AudioEnd().AddSettings({}).DataStart();
  return b;
}

}  // namespace tmtest

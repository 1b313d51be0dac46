#pragma once
// Builds legacy binary project files for tests, record by record, little-endian. The record
// layouts are spelled out here on their own (tags, markers, entry headers), so tests compare
// the reader with an independent copy of the format.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tmtest {

class LegacyProjectBuilder {
 public:
  // Primitive fields.
  LegacyProjectBuilder& U8(uint8_t v);
  LegacyProjectBuilder& U16(uint16_t v);
  LegacyProjectBuilder& U32(uint32_t v);
  LegacyProjectBuilder& Words(uint32_t count, uint32_t v = 0);
  // u32 byte length, the UTF-16 text, its terminator and padding bytes.
  LegacyProjectBuilder& Wide(std::u16string_view text, uint32_t padding = 0);
  LegacyProjectBuilder& Narrow(std::string_view text, uint32_t padding = 0);
  LegacyProjectBuilder& Blob(uint32_t size);
  LegacyProjectBuilder& Bytes(const std::vector<uint8_t>& bytes);

  // Audio part.
  LegacyProjectBuilder& Header(uint32_t legacyType);
  LegacyProjectBuilder& TrackList(uint32_t count);
  struct Source {
    uint32_t kind = 1;
    std::u16string name, path;
    uint32_t word = 0, a = 0, b = 0, c = 0;
    std::u16string cdText1, cdText2;  // kind 2
    int8_t signedByte = 0;            // kind 2
    std::u16string fileText;          // kind 1, later generations
  };
  struct Track {
    std::u16string title, performer;
    uint32_t gapBefore = 0, gapAfter = 0;
    std::vector<Source> sources;
    uint32_t k = 0, p = 0, q = 0, r = 0;
  };
  LegacyProjectBuilder& AddTrack(const Track& track, bool laterGeneration);
  LegacyProjectBuilder& AudioEnd(bool withTexts = false);

  // Settings record.
  struct Settings {
    uint32_t a = 0, b = 0, helper = 0, flag = 0, validate = 0;
    std::u16string text;
  };
  LegacyProjectBuilder& AddSettings(const Settings& s);

  // Data part.
  LegacyProjectBuilder& DataStart(uint32_t word = 0);
  LegacyProjectBuilder& VolumeDescriptor(const std::vector<std::u16string>& nineTexts, uint32_t charSet, uint32_t isoLevel,
                                         uint16_t depth);
  LegacyProjectBuilder& FlatNameTable(const std::vector<std::string>& paths);
  struct FolderRecord {
    std::string name;
    uint32_t parent;
  };
  // marker 0x06060606 or 0x01010101 (switch to the folder-record form)
  LegacyProjectBuilder& RecordNameTable(const std::vector<FolderRecord>& records, bool switchMarker);
  LegacyProjectBuilder& VolumeTexts(const std::vector<std::string>& texts);
  LegacyProjectBuilder& TreeMark();
  struct Entry {
    std::u16string longName, shortName, sourceName;
    uint32_t attributes = 0, timeHigh = 0, timeLow = 0, sizeHigh = 0, sizeLow = 0, folderIndex = 0, volumeIndex = 0;
  };
  struct File {
    Entry entry;
    bool fixed = false;
    uint32_t location = 0;
  };
  struct Folder {
    Entry entry;
    std::vector<File> files;
    std::vector<Folder> folders;
  };
  // The folder tree in the later entry order (earlierOrder: the order with three zero words).
  LegacyProjectBuilder& FolderTree(const Folder& root, bool earlierOrder = false);
  LegacyProjectBuilder& DataEnd();

  LegacyProjectBuilder& BootRecord(std::u16string_view path, uint32_t emulation, uint16_t loadSegment,
                                   uint16_t sectorCount, const std::vector<uint8_t>& image);
  struct Language {
    uint16_t id = 9;
    std::u16string title, performer;
    std::vector<std::pair<std::u16string, std::u16string>> tracks;
  };
  LegacyProjectBuilder& CdTextList(const std::vector<std::vector<Language>>& blocks, uint32_t defaultLanguage,
                                   uint32_t trackCount);
  LegacyProjectBuilder& Trailer(uint16_t generation);

  const std::vector<uint8_t>& Data() const { return m_bytes; }
  bool WriteTo(const std::string& hostPath) const;

 private:
  void EntryHeader(const Entry& e, bool earlierOrder);
  void FolderBody(const Folder& f, bool earlierOrder);
  std::vector<uint8_t> m_bytes;
};

// A minimal data project: header, empty track list, settings, data part start.
LegacyProjectBuilder MinimalDataProjectHead(uint32_t legacyType = 1);

}  // namespace tmtest

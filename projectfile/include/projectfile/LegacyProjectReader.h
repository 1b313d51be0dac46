#pragma once
// CLegacyProjectReader reads a legacy binary project file whole into memory and rebuilds the
// project from it: a data project's tree goes into the target's file-system object, an audio
// project's tracks become a tree of persistence records that the target loads. Every length
// and count from the file is checked against the buffer and folder nesting is bounded, so a
// hostile file ends in a clear failure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projectfile/BlobTable.h"
#include "projectfile/ByteCursor.h"
#include "framework/KflContainer.h"
#include "projectfile/LegacyFormat.h"
#include "projectfile/LegacyProjectTarget.h"

class CLegacyProjectReader {
 public:
  explicit CLegacyProjectReader(legacy::ILegacyProjectTarget* target = nullptr);  // target: non-owning
  virtual ~CLegacyProjectReader();
  CLegacyProjectReader(const CLegacyProjectReader&) = delete;
  CLegacyProjectReader& operator=(const CLegacyProjectReader&) = delete;

  // 0 loaded; 9 the file cannot be opened; 1 otherwise (also for an empty path). Path is
  // Windows-form; the target replaces the one held.
  HRESULT Load(std::u16string_view path, legacy::ILegacyProjectTarget* target);
  // The same over bytes already in memory.
  HRESULT LoadBytes(std::vector<uint8_t> bytes, legacy::ILegacyProjectTarget* target);

  uint32_t Generation() const { return m_generation; }
  uint32_t LegacyType() const { return m_legacyType; }
  const KflContainer& Root() const { return m_root; }
  const std::vector<std::u16string>& VolumeTexts() const { return m_volumeTexts; }
  bool SettingsFlag() const { return m_settingsFlag; }

 private:
  struct EntryHeader {
    std::u16string longName, shortName, sourceName;
    ULONG attributes = 0, timeHigh = 0, timeLow = 0, sizeHigh = 0, sizeLow = 0, folderIndex = 0, volumeIndex = 0;
  };

  bool ReadAudioPart(legacy::CByteCursor& c);
  bool ReadTrackList(legacy::CByteCursor& c);
  bool ReadTrack(legacy::CByteCursor& c, KflContainer& track);
  bool ReadSource(legacy::CByteCursor& c, KflContainer& source);
  bool ReadCdTextList(legacy::CByteCursor& c);
  bool ReadCdTextBlock(legacy::CByteCursor& c, KflContainer& block);
  bool ReadSettings(legacy::CByteCursor& c);
  bool ReadDataPart(legacy::CByteCursor& c);
  bool ReadVolumeDescriptor(legacy::CByteCursor& c);
  bool ReadNameTable(legacy::CByteCursor& c);
  bool ReadFolderTree(legacy::CByteCursor& c);
  bool ReadFileList(legacy::CByteCursor& c, legacy::NodeHandle folder);
  bool ReadFolderList(legacy::CByteCursor& c, legacy::NodeHandle parent, size_t depth);
  bool ReadFileEntry(legacy::CByteCursor& c, legacy::NodeHandle folder);
  bool ReadEntryHeader(legacy::CByteCursor& c, EntryHeader& header);
  bool ReadBootRecord(legacy::CByteCursor& c);
  std::u16string SourcePathOf(const EntryHeader& header) const;
  std::optional<std::u16string> WriteBootImage(const uint8_t* bytes, size_t size);

  legacy::ILegacyProjectTarget* m_target;  // non-owning
  uint32_t m_generation = legacy::kGenerationP;
  uint32_t m_legacyType = 0;
  KflContainer m_root;
  std::vector<uint8_t> m_buffer;
  bool m_settingsFlag = false;
  uint32_t m_treeMark = legacy::kMarkTreeLayout;
  std::optional<legacy::EntryOrder> m_entryOrder;
  std::vector<std::u16string> m_volumeTexts;
  std::unique_ptr<CBlobTable> m_nameTable;
};

// The project type of a legacy file from its first 10 bytes; true when they could be read.
// A file whose header is not a known legacy type gives the project type 0.
bool GetLegacyProjectType(std::u16string_view path, ULONG& projectType);

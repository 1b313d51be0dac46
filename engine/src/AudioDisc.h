#pragma once
// AudioDisc: one audio CD of an engine audio project written onto a virtual recorder, disc at
// once.
//
// Prepare takes the project's tracks (each its "Length in Blocks", its ISRC and the data source
// registered on it) and every CD-Text block of disc and tracks, and refuses what the medium
// or the text cannot hold. Write pulls each track through its source's PushData into a
// double-buffered sink, each track exactly its length (short delivery padded with silence,
// extra cut), and writes the images into the recorder's folder under temporary names:
// disc.bin (raw little-endian sectors), disc.cdt (every CD-Text block as packs), disc.toc
// (cdrdao) and disc.cue (block 1 as CUE lines), renamed in that order, then the state file
// last. A failure, a cancel or a test write leaves the medium blank.
//
// Threads: Prepare on the caller's thread; Write on the project's operation thread. The plan
// is not changed after Prepare.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/AudioData.h"
#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"
#include "runtime/InterfacePtr.h"

namespace audiodisc {

// CD-Text pack types 0x80 to 0x86 (title ... disc id); index = type - 0x80.
constexpr size_t kTextKinds = 7;
using TextFields = std::array<std::string, kTextKinds>;  // encoded bytes, without terminator

struct Block {
  ULONG language = 0x09;  // EBU code
  ULONG charCode = 0x00;  // 0 ISO 8859-1, 1 ASCII, 0x80 MS-JIS, 0x81 Korean, 0x82 Mandarin
  TextFields disc;
  ULONG genreCode = 0;    // 16 bits; with genreText in the disc's genre pack (0x87)
  std::string genreText;  // encoded bytes, without terminator
  std::vector<TextFields> tracks;
  std::vector<std::array<std::u16string, 2>> trackTitles;  // title and performer, as set
  std::u16string discTitle, discPerformer;
};

struct Track {
  InterfacePtr<IAudioDataSource> source;
  ULONG length = 0;  // blocks
  std::string isrc;
};

// The 18-byte packs of every block: three size packs each, sequence numbers from 0 in each
// block, CRC over each pack.
std::vector<uint8_t> BuildPacks(const std::vector<Block>& blocks, const std::string& upc,
                                const std::vector<std::string>& isrcs);
// Text made safe for a CUE line: '"' and control characters dropped.
std::string CueText(const std::u16string& text);
// Bytes escaped for a cdrdao TOC string.
std::string TocText(const std::string& bytes);

class AudioDisc {
 public:
  // The plan for the project's tracks onto its first target device. 0x33000002 without a blank
  // CD there, 0x21000020 when the tracks do not fit, 4 for a bad UPC or ISRC, text that does
  // not convert, more than 253 packs a block or a track without length or source.
  // progress (may be null) is the prepare's: a disc that is not blank is asked to be replaced
  // through the project's query clients, and a cancel requested on it ends the wait.
  static HRESULT Prepare(IAttributeContainer* project, IProgress* progress,
                         const InterfacePtrVector<IAttributeContainer>& tracks, std::shared_ptr<AudioDisc>* out);
  // Writes and commits the disc; notifier gets 6010 before the first track and 6020 after the
  // last. 7 when cancelled on progress.
  HRESULT Write(IAttributeContainer* notifier, IProgress* progress);

  ULONG TotalBlocks() const;

 private:
  HRESULT WriteImages(const std::string& folder, const std::u16string& binTemp);

  char16_t m_letter = 0;
  std::string m_upc;
  std::vector<Track> m_tracks;
  std::vector<Block> m_blocks;
  bool m_testWrite = false;
  ULONG m_blocksPerRead = 32;
};

}  // namespace audiodisc

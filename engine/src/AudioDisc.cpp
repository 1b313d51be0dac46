/*
 * Checks an audio project against its target CD, then writes the samples and the descriptions that
 * make up the virtual disc. Prepare builds a private plan of tracks and encoded text blocks and
 * hands it out only when everything has been accepted. Write later runs that plan: it lends
 * buffers to each track's source through TrackSink, trims or pads to the planned length and passes
 * the finished temporary file to WriteImages. That step turns the text blocks into packs, CUE and
 * TOC, and updates the recorder state last, so an earlier error leaves the medium marked blank.
 */
#include "AudioDisc.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "EngineOperation.h"
#include "FaultInjection.h"
#include "CallbackSinks.h"
#include "DataSession.h"
#include "WritableMedium.h"
#include "orvath/OrvathObjects.h"
#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace audiodisc {
namespace {

constexpr ULONG kLeadInBlocks = 150;  // the two-second pregap of track 1
// Size packs count towards this limit. It keeps the one-byte sequence number from wrapping: 253
// packs are numbered 0 to 252.
constexpr size_t kMaxPacksPerBlock = 253;
constexpr ULONG kNotifyWriteStart = 6010;
constexpr ULONG kNotifyWriteEnd = 6020;
constexpr ULONG kDiscAtOnce = 180;

// Same order as kTocFields and TextFields: index k is also pack type 0x80 + k, so the three must
// change together.
constexpr ULONG kTextIds[kTextKinds] = {ATTR_TITLE,    ATTR_ARTIST_PERFORMER, ATTR_SONG_WRITER, ATTR_COMPOSER,
                                        ATTR_ARRANGER, ATTR_CD_TEXT_MESSAGE,  ATTR_CD_TEXT_IDINFO};
const char* const kTocFields[kTextKinds] = {"TITLE", "PERFORMER", "SONGWRITER", "COMPOSER",
                                            "ARRANGER", "MESSAGE", "DISC_ID"};

// These sets get a two-byte terminator, the top bit in pack byte 3 and positions counted in
// characters instead of bytes.
bool DoubleByte(ULONG charCode) { return charCode >= 0x80 && charCode <= 0x82; }

// The text in the block's character set; false when it does not convert.
bool Encode(const std::u16string& text, ULONG charCode, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  // A code not listed here is treated as ISO 8859-1, not refused.
  const char* set = charCode == 0x80 ? "CP932" : charCode == 0x81 ? "CP949" : charCode == 0x82 ? "GB2312"
                    : charCode == 0x01 ? "ASCII" : "ISO-8859-1";
  iconv_t cd = iconv_open(set, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  // Four bytes for each UTF-16 unit is more than these sets need, so one iconv call has room for
  // the whole text.
  std::string buffer(text.size() * 4 + 8, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = buffer.data();
  size_t dstLeft = buffer.size();
  size_t done = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // iconv stops with -1 at a character the set lacks. The text is then refused as a whole, never
  // cut or replaced.
  if (done == static_cast<size_t>(-1) || srcLeft != 0) return false;
  out->assign(buffer.data(), buffer.size() - dstLeft);
  // A terminator inside the text would end it early on every reader.
  return out->find('\0') == std::string::npos;
}

// CRC with polynomial 0x1021, start value 0 and the result inverted, so 16 zero bytes give 0xFFFF.
uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint16_t>(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

// Covers the 4 header and 12 text bytes and stores the CRC high byte first. It must come last, as
// a later change to the pack would make the CRC wrong.
void SealPack(uint8_t* pack) {
  uint16_t crc = Crc16(pack, 16);
  pack[16] = static_cast<uint8_t>(crc >> 8);
  pack[17] = static_cast<uint8_t>(crc);
}

// The packs of one block (size packs included).
std::vector<uint8_t> BlockPacks(const Block& block, size_t blockIndex, const std::vector<Block>& all,
                                const std::string& upc, const std::vector<std::string>& isrcs,
                                std::vector<size_t>* lastSequence) {
  std::vector<uint8_t> packs;
  // Packs per type, indexed by type - 0x80; the size packs carry this table.
  std::array<uint8_t, 16> typeCounts{};
  uint8_t sequence = 0;
  size_t trackCount = block.tracks.size();
  size_t terminator = DoubleByte(block.charCode) ? 2 : 1;
  auto emitType = [&](uint8_t type, const std::vector<std::string>& texts) {
    // texts[0] the disc's, texts[t] track t's: each with its terminator, packed back to back.
    // A text that follows an empty one starts a pack of its own (the empty one's pack is
    // filled with nulls): libcdio counts only texts that are not empty, and takes the track
    // number from the pack where a text starts, so it would give the text to the track before.
    std::string stream;
    std::vector<std::pair<size_t, size_t>> starts;  // (offset, entry)
    for (size_t i = 0; i < texts.size(); ++i) {
      // With one-byte terminators, the texts AB, empty, C put AB at 0 and the empty one at 3. The
      // stream is then 4 bytes long, so 8 nulls are added and C starts at 12, on a pack boundary.
      if (i > 0 && texts[i - 1].empty() && !texts[i].empty() && stream.size() % 12 != 0) {
        stream.append(12 - stream.size() % 12, '\0');
      }
      starts.push_back({stream.size(), i});
      stream += texts[i];
      stream.append(terminator, '\0');
    }
    for (size_t offset = 0; offset < stream.size(); offset += 12) {
      size_t entry = 0;
      // Starts rise, so the last one not past offset is the text running at the pack's first byte.
      // If the disc title has 14 letters and a terminator, track 1 starts at 15: the pack at 12
      // still belongs to entry 0 with position 12, and the pack at 24 to entry 1 with position 9.
      for (const auto& [start, index] : starts) {
        if (start <= offset) entry = index;
      }
      size_t charPos = offset - starts[entry].first;
      if (DoubleByte(block.charCode)) charPos /= 2;
      uint8_t pack[18] = {};
      pack[0] = type;
      pack[1] = static_cast<uint8_t>(entry);
      pack[2] = sequence++;
      // Top bit for double-byte text, three bits for the block number, four for the character
      // position, which stays at 15 for anything further in.
      pack[3] = static_cast<uint8_t>((DoubleByte(block.charCode) ? 0x80 : 0) | (blockIndex << 4) |
                                     std::min<size_t>(charPos, 15));
      size_t take = std::min<size_t>(12, stream.size() - offset);
      std::memcpy(pack + 4, stream.data() + offset, take);
      SealPack(pack);
      packs.insert(packs.end(), pack, pack + 18);
      ++typeCounts[type - 0x80];
    }
  };
  // Types go out in rising order, and a kind that is empty for the disc and every track is left
  // out, except titles.
  for (size_t kind = 0; kind < kTextKinds; ++kind) {
    bool any = !block.disc[kind].empty();
    for (const auto& track : block.tracks) any = any || !track[kind].empty();
    // Titles are written even when all are empty: libcdio's CUE reader takes a CD-Text file
    // whose first byte is not the title pack type (0x80) for one with a 4-byte header.
    if (!any && kind != 0) continue;
    std::vector<std::string> texts{block.disc[kind]};
    for (const auto& track : block.tracks) texts.push_back(track[kind]);
    emitType(static_cast<uint8_t>(0x80 + kind), texts);
  }
  if (block.genreCode != 0 || !block.genreText.empty()) {
    // The disc's genre: its code (big-endian) and then its text, the disc's entry only.
    std::string genre{static_cast<char>(block.genreCode >> 8), static_cast<char>(block.genreCode & 0xFF)};
    emitType(0x87, {genre + block.genreText});
  }
  bool codes = !upc.empty() || std::any_of(isrcs.begin(), isrcs.end(), [](const std::string& s) { return !s.empty(); });
  if (codes) {
    // UPC and ISRC are ASCII whatever the block's character set.
    std::vector<std::string> texts{upc};
    texts.insert(texts.end(), isrcs.begin(), isrcs.end());
    size_t saved = terminator;
    // emitType captures terminator by reference, so this changes its next call; the block's own
    // value is put back afterwards.
    terminator = 1;
    emitType(0x8E, texts);
    terminator = saved;
  }
  typeCounts[0x0F] = 3;
  // The 36 bytes are spread over three packs of 12: character set, first and last track, the type
  // counts from byte 4, the last sequence numbers from 20 and the languages from 28.
  uint8_t info[36] = {};
  info[0] = static_cast<uint8_t>(block.charCode);
  info[1] = 1;
  info[2] = static_cast<uint8_t>(trackCount);
  std::memcpy(info + 4, typeCounts.data(), 16);
  // sequence is the next free number. After 10 text packs (0 to 9) the size packs take 10, 11 and
  // 12, so the last is 12.
  size_t last = sequence + 2;  // this block's size packs follow its text packs
  (*lastSequence)[blockIndex] = last;
  // On the first pass of BuildPacks the entries of later blocks are still 0 here; only the second
  // pass sees them all.
  for (size_t b = 0; b < all.size() && b < 8; ++b) {
    info[20 + b] = static_cast<uint8_t>((*lastSequence)[b]);
    info[28 + b] = static_cast<uint8_t>(all[b].language);
  }
  for (int i = 0; i < 3; ++i) {
    uint8_t pack[18] = {};
    pack[0] = 0x8F;
    pack[1] = static_cast<uint8_t>(i);
    pack[2] = sequence++;
    pack[3] = static_cast<uint8_t>(blockIndex << 4);
    std::memcpy(pack + 4, info + 12 * i, 12);
    SealPack(pack);
    packs.insert(packs.end(), pack, pack + 18);
  }
  return packs;
}

// Lays the block out alone as block 0. Its index and the other blocks change values inside the
// packs, not their number, so the count holds in the final layout.
size_t PackCount(const Block& block, const std::string& upc, const std::vector<std::string>& isrcs) {
  std::vector<size_t> last(8, 0);
  return BlockPacks(block, 0, {block}, upc, isrcs, &last).size() / 18;
}

// The genre as cdrdao's binary field: the code's two bytes, the text's bytes, the terminator.
std::string TocGenre(const Block& block) {
  // Each byte is written in decimal: code 10 with the text Pop gives { 0, 10, 80, 111, 112, 0 }.
  std::string bytes = std::to_string(block.genreCode >> 8) + ", " + std::to_string(block.genreCode & 0xFF);
  for (char c : block.genreText) bytes += ", " + std::to_string(static_cast<unsigned char>(c));
  return "{ " + bytes + ", 0 }";
}

// Minutes, seconds and blocks, each padded to two digits. At 75 blocks a second, 4585 blocks are
// 01:01:10.
std::string Time(ULONG blocks) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", blocks / (60 * kBlocksPerSecond),
                (blocks / kBlocksPerSecond) % 60, blocks % kBlocksPerSecond);
  return text;
}

// The same split without leading zeros: 4585 blocks are 1:1:10.
std::string TocTime(ULONG blocks) {
  char text[24];
  std::snprintf(text, sizeof text, "%u:%u:%u", blocks / (60 * kBlocksPerSecond), (blocks / kBlocksPerSecond) % 60,
                blocks % kBlocksPerSecond);
  return text;
}

// The sink the sources hand their runs to: two buffers, one lent to the source while the
// other's blocks are written.
class TrackSink : public IAudioDataSink {
 public:
  // The sink keeps only references to the file and the counter, so both must outlive it. Write
  // declares them before the sink for that reason.
  TrackSink(plat::FileHandle& file, ULONG blocksPerRead, IProgress* progress, ULONG* written)
      : m_file(file), m_progress(progress), m_written(written) {
    m_buffers[0].resize(static_cast<size_t>(blocksPerRead) * kAudioBlockBytes);
    m_buffers[1].resize(static_cast<size_t>(blocksPerRead) * kAudioBlockBytes);
  }
  BYTE* First() { return m_buffers[0].data(); }
  // Resets what belongs to one track. The counter behind m_written runs on over the whole disc.
  void StartTrack(ULONG length) {
    m_length = length;
    m_taken = 0;
    m_cut = 0;
    m_failure = BO_OK;
  }
  ULONG Taken() const { return m_taken; }
  ULONG Cut() const { return m_cut; }
  // Kept apart from the return value of WriteData, so that Write still sees an error or cancel
  // when a source swallows it and reports success.
  HRESULT Failure() const { return m_failure; }

  // Hands out the pointer without counting a reference, since the count is constant and the sink
  // is never deleted through it.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return BO_E_INVALIDARG;
    if (iid == IAudioDataSink::kIid || iid == IBoUnknown::kIid) {
      *out = static_cast<IAudioDataSink*>(this);
      return BO_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }   // lives on the writing thread's stack
  ULONG Release() override { return 1; }

  // Takes one run from the source. offset and blocks are in blocks, not bytes, and the data is
  // written before the call returns.
  HRESULT WriteData(ULONG, BYTE* buffer, ULONG offset, ULONG blocks, BYTE** nextBuffer, ULONG) override {
    if (!buffer) return BO_E_INVALIDARG;
    if (OperationCancelled(m_progress)) return m_failure = BO_E_CANCELLED;
    // Nothing has been taken and no failure is recorded, so the source can offer the same run
    // again.
    if (Faults().TakeWriteAgain()) return BO_E_CALLAGAIN;
    if (DWORD delay = Faults().WriteDelayMs()) plat::Sleep(delay);
    // With a length of 100 and 90 taken, a run of 32 keeps 10. The surplus is accepted without an
    // error. The inner min keeps the unsigned subtraction from wrapping.
    ULONG keep = std::min(blocks, m_length - std::min(m_length, m_taken));
    m_cut += blocks - keep;
    // Read on every run, so a change takes effect during a write; absent or 0 turns it off.
    DWORD failAfter = plat::reg::GetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey,
                                          orvath::kAudioFailAfterBlocks).value_or(0);
    // Tested before the run is written: with a limit of 100 and 90 blocks written, a run of 10
    // fails and none of it reaches the file.
    if (failAfter && *m_written + keep >= failAfter) return m_failure = ENGINE_E_WRITE_FAILED;
    if (keep && m_file.Write(buffer + static_cast<size_t>(offset) * kAudioBlockBytes,
                             static_cast<size_t>(keep) * kAudioBlockBytes) != 0) {
      return m_failure = ENGINE_E_WRITE_FAILED;
    }
    m_taken += keep;
    *m_written += keep;
    // Reports the total for the disc, not for the track, to match the length that Write sets at
    // its start.
    if (m_progress) m_progress->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, *m_written);
    if (nextBuffer) {
      m_current ^= 1;
      *nextBuffer = m_buffers[m_current].data();
    }
    return BO_OK;
  }

 private:
  plat::FileHandle& m_file;
  IProgress* m_progress;
  ULONG* m_written;
  std::vector<BYTE> m_buffers[2];
  int m_current = 0;
  ULONG m_length = 0;
  ULONG m_taken = 0;
  ULONG m_cut = 0;
  // First set by a cancel or a write error, and cleared only by StartTrack.
  HRESULT m_failure = BO_OK;
};

}  // namespace

// Uses at most eight blocks, as the block number has three bits in a pack and the size information
// has eight slots.
std::vector<uint8_t> BuildPacks(const std::vector<Block>& blocks, const std::string& upc,
                                const std::vector<std::string>& isrcs) {
  // Every block's size packs list the last sequence number of every block, so the blocks are
  // laid out once for their lengths and then for good.
  std::vector<size_t> last(8, 0);
  // Run only to fill last; the packs themselves are dropped. The second pass has the same lengths,
  // because last changes no pack count.
  for (size_t b = 0; b < blocks.size() && b < 8; ++b) BlockPacks(blocks[b], b, blocks, upc, isrcs, &last);
  std::vector<uint8_t> all;
  for (size_t b = 0; b < blocks.size() && b < 8; ++b) {
    auto packs = BlockPacks(blocks[b], b, blocks, upc, isrcs, &last);
    all.insert(all.end(), packs.begin(), packs.end());
  }
  return all;
}

std::string CueText(const std::u16string& text) {
  std::string out;
  for (char c : plat::Utf16ToUtf8(text)) {
    // A quote would end the CUE field early, as the format line offers no escape here. The cast
    // keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control characters.
    if (c == '"' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7F) continue;
    out += c;
  }
  return out;
}

std::string TocText(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char octal[8];
      // Three digits every time, so a digit that follows in the text is not read as part of the
      // escape. Byte 0xE9 becomes \351.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Sum of the planned lengths, without the pregap that Prepare adds for its capacity test.
ULONG AudioDisc::TotalBlocks() const {
  ULONG total = 0;
  for (const auto& track : m_tracks) total += track.length;
  return total;
}

HRESULT AudioDisc::Prepare(IAttributeContainer* project, IProgress* progress,
                           const InterfacePtrVector<IAttributeContainer>& tracks, std::shared_ptr<AudioDisc>* out) {
  if (!project || !out) return BO_E_INVALIDARG;
  // Cleared first, so the caller holds no old plan after a failure.
  out->reset();
  auto disc = std::make_shared<AudioDisc>();
  disc->m_letter = TargetLetter(project);
  if (!disc->m_letter) return BO_E_WRONGDISC;
  // A disc that is not blank is asked to be replaced through the project's query clients.
  std::optional<plat::MediumInfo> medium;
  const plat::MediumType* type = nullptr;
  // The check leaves its reading in medium, and the capacity test below uses it without testing it
  // again. BO_OK must therefore mean that the check ran and passed.
  HRESULT checked = WaitForWritableMedium(project, progress, disc->m_letter, [&](bool* ask) -> HRESULT {
    medium = plat::ReadMedium(disc->m_letter);
    type = medium ? plat::FindMediumType(medium->mediumType) : nullptr;
    // Replacement is asked for only when a CD is present but not blank. An empty or unreadable
    // drive, or another kind of medium, is refused without asking.
    if (!medium || medium->status != plat::MediumStatus::Blank || !type || !type->isCd) {
      *ask = medium && type && type->isCd && medium->status != plat::MediumStatus::NoMedium;
      return BO_E_WRONGDISC;
    }
    return BO_OK;
  });
  if (checked != BO_OK) return checked;
  auto drive = plat::Drive(disc->m_letter);
  // Only a drive without a device of its own is accepted, because Write puts its files into the
  // drive's host folder.
  if (!drive || !drive->device.empty()) return ENGINE_E_WRITE_UNAVAILABLE;
  ULONG method = project->GetLong(ATTR_WRITE_METHOD);
  if (method != 0 && method != kDiscAtOnce) return ENGINE_E_WRITE_UNAVAILABLE;
  if (tracks.empty() || tracks.size() > 99) return BO_E_INVALIDARG;
  disc->m_testWrite = project->GetBool(ATTR_PERFORM_TEST_WRITE);
  DWORD perRead = plat::reg::GetDword(plat::reg::Hive::CurrentUser, orvath::kSettingsKey,
                                      orvath::kAudioBlocksPerReadValue).value_or(32);
  // A value of 0 would give the sink empty buffers; the upper bound limits the memory for its two
  // buffers.
  disc->m_blocksPerRead = std::clamp<DWORD>(perRead, 1, 1000);

  auto upc = ReadString(project, ATTR_UPC).value_or(u"");
  // An empty UPC is allowed and leaves the catalog number out. The digits are checked, but not the
  // check digit.
  if (!upc.empty() && (upc.size() != 13 || !std::all_of(upc.begin(), upc.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))) {
    return BO_E_INVALIDARG;
  }
  disc->m_upc = plat::Utf16ToUtf8(upc);
  std::vector<std::string> isrcs;
  // 64 bits wide, so 99 lengths of 32 bits cannot wrap and slip under the capacity. Two tracks of
  // 1000 blocks need 2150.
  uint64_t total = kLeadInBlocks;
  for (const auto& engineTrack : tracks) {
    Track track;
    track.length = engineTrack->GetLong(ATTR_LENGTH_IN_BLOCKS);
    engineTrack->GetInterface(IAudioDataSource::kIid, 0, track.source.PutVoid());
    // Also catches a failed GetInterface, whose result is not looked at.
    if (!track.length || !track.source) return BO_E_INVALIDARG;
    auto isrc = ReadString(engineTrack.Get(), ATTR_ISRC).value_or(u"");
    bool alnum = std::all_of(isrc.begin(), isrc.end(), [](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    });
    if (!isrc.empty() && (isrc.size() != 12 || !alnum)) return BO_E_INVALIDARG;
    track.isrc = plat::Utf16ToUtf8(isrc);
    isrcs.push_back(track.isrc);
    total += track.length;
    disc->m_tracks.push_back(std::move(track));
  }
  if (total > medium->capacityBlocks || Faults().MediumFull()) return ENGINE_E_MEDIUM_FULL;

  // Every block's texts, read through the block selection (put back afterwards).
  ULONG count = std::min<ULONG>(project->GetLong(ATTR_CD_TEXT_BLOCK_COUNT), 8);
  ULONG selected = project->GetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX);
  // From here errors are collected in result instead of returned, because the project's block
  // selection has been moved and must be restored first.
  HRESULT result = BO_OK;
  // A count of 0 still gets one pass, so text set without a block count is found.
  for (ULONG b = 0; b < std::max<ULONG>(count, 1) && result == BO_OK; ++b) {
    project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b);
    Block block;
    block.language = count ? project->GetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE) : 0x09;
    block.charCode = project->GetLong(ATTR_CURRENT_CD_TEXT_BLOCK_CHAR_CODE);
    bool any = false;
    for (size_t kind = 0; kind < kTextKinds && result == BO_OK; ++kind) {
      auto text = ReadString(project, kTextIds[kind]).value_or(u"");
      if (!Encode(text, block.charCode, &block.disc[kind])) result = BO_E_INVALIDARG;
      any = any || !text.empty();
    }
    block.genreCode = project->GetLong(ATTR_CD_TEXT_GENRE_CODE);
    auto genre = ReadString(project, ATTR_GENRE_INFORMATION).value_or(u"");
    // The code must fit the two bytes that BlockPacks and TocGenre write for it.
    if (block.genreCode > 0xFFFF || !Encode(genre, block.charCode, &block.genreText)) result = BO_E_INVALIDARG;
    any = any || block.genreCode != 0 || !genre.empty();
    // Kept as UTF-16 beside the encoded bytes, since the CUE sheet is written in UTF-8 and not in
    // the block's character set.
    block.discTitle = ReadString(project, ATTR_TITLE).value_or(u"");
    block.discPerformer = ReadString(project, ATTR_ARTIST_PERFORMER).value_or(u"");
    for (const auto& engineTrack : tracks) {
      TextFields fields;
      for (size_t kind = 0; kind < kTextKinds && result == BO_OK; ++kind) {
        auto text = ReadString(engineTrack.Get(), kTextIds[kind]).value_or(u"");
        if (!Encode(text, block.charCode, &fields[kind])) result = BO_E_INVALIDARG;
        any = any || !text.empty();
      }
      // One entry for each track, in step with trackTitles and m_tracks; WriteImages indexes all
      // three with the same number.
      block.tracks.push_back(fields);
      block.trackTitles.push_back({ReadString(engineTrack.Get(), ATTR_TITLE).value_or(u""),
                                   ReadString(engineTrack.Get(), ATTR_ARTIST_PERFORMER).value_or(u"")});
    }
    if (result == BO_OK && PackCount(block, disc->m_upc, isrcs) > kMaxPacksPerBlock) result = BO_E_INVALIDARG;
    // Without a block count, a disc without any text gets no CD-Text.
    if (count || any) disc->m_blocks.push_back(std::move(block));
  }
  project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, selected);
  if (result != BO_OK) return result;
  *out = std::move(disc);
  return BO_OK;
}

HRESULT AudioDisc::Write(IAttributeContainer* notifier, IProgress* progress) {
  auto drive = plat::Drive(m_letter);
  if (!drive || drive->hostFolder.empty()) return ENGINE_E_WRITE_UNAVAILABLE;
  // Read again because the medium may have changed since Prepare.
  auto state = plat::ReadRecorderState(drive->hostFolder);
  if (!state || state->status != plat::MediumStatus::Blank) return BO_E_WRONGDISC;
  if (progress) progress->SetLong(ATTR_LENGTH_IN_BLOCKS, TotalBlocks());
  std::u16string folder = plat::ToWindowsPath(drive->hostFolder);
  std::u16string binTemp;
  // Created in the recorder's folder, where WriteImages later renames it to disc.bin.
  if (plat::CreateTempFileW(folder, "disc-bin-", &binTemp) != 0) return ENGINE_E_WRITE_FAILED;
  plat::FileHandle bin;
  if (bin.Open(binTemp, {plat::FileAccess::ReadWrite, plat::FileCreation::OpenExisting}) != 0) {
    plat::DeleteFileW(binTemp);
    return ENGINE_E_WRITE_FAILED;
  }
  // If a listener fails here, the loop is skipped but the end notification still goes out.
  HRESULT hr = NotifySinks(notifier, kNotifyWriteStart, nullptr);
  ULONG written = 0;
  TrackSink sink(bin, m_blocksPerRead, progress, &written);
  for (size_t i = 0; hr == BO_OK && i < m_tracks.size(); ++i) {
    sink.StartTrack(m_tracks[i].length);
    // Track numbers start at 1. The source must be done with the sink when it returns, because the
    // count is read at once and the sink is reused for the next track.
    hr = m_tracks[i].source->PushData(static_cast<ULONG>(i + 1), 0, 0, sink.First(), m_blocksPerRead, &sink);
    if (hr == BO_OK && sink.Failure() != BO_OK) hr = sink.Failure();
    if (hr == BO_OK && OperationCancelled(progress)) hr = BO_E_CANCELLED;
    // A short delivery is padded with silence so every track has its length.
    if (hr == BO_OK && sink.Taken() < m_tracks[i].length) {
      // Written in pieces of up to 75 blocks: a gap of 200 goes out as 75, 75 and 50.
      std::vector<uint8_t> silence(kAudioBlockBytes * 75u, 0);
      for (ULONG left = m_tracks[i].length - sink.Taken(); hr == BO_OK && left;) {
        ULONG now = std::min<ULONG>(left, 75);
        if (bin.Write(silence.data(), static_cast<size_t>(now) * kAudioBlockBytes) != 0) hr = ENGINE_E_WRITE_FAILED;
        left -= now;
        written += now;
      }
    }
  }
  // 6020 follows the last track, never a PushData in flight; it goes out on failure too, so a
  // listener's bracket closes.
  HRESULT ended = NotifySinks(notifier, kNotifyWriteEnd, nullptr);
  (void)ended;
  // Silence is not reported while it is written, so the final count is set here.
  if (progress) progress->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, written);
  // Flushed and closed before WriteImages renames the file, so a late write error still stops the
  // commit.
  if (hr == BO_OK && bin.Flush() != 0) hr = ENGINE_E_WRITE_FAILED;
  bin.Close();
  // A test write has pulled and stored every block by now; it only skips the images and the state,
  // and the temporary file is deleted.
  if (hr == BO_OK && !m_testWrite) hr = WriteImages(drive->hostFolder, binTemp);
  plat::DeleteFileW(binTemp);  // gone already once renamed
  return hr;
}

HRESULT AudioDisc::WriteImages(const std::string& hostFolder, const std::u16string& binTemp) {
  std::u16string folder = plat::ToWindowsPath(hostFolder);
  std::vector<std::string> isrcs;
  for (const auto& track : m_tracks) isrcs.push_back(track.isrc);
  std::vector<uint8_t> packs = m_blocks.empty() ? std::vector<uint8_t>{} : BuildPacks(m_blocks, m_upc, isrcs);

  std::string cue;
  if (!m_upc.empty()) cue += "CATALOG " + m_upc + "\n";
  if (!packs.empty()) cue += "CDTEXTFILE \"disc.cdt\"\n";
  // The CUE sheet has room for one language, so it takes the first block; the TOC lists them all.
  const Block* first = m_blocks.empty() ? nullptr : &m_blocks.front();
  if (first) {
    if (!first->discTitle.empty()) cue += "TITLE \"" + CueText(first->discTitle) + "\"\n";
    if (!first->discPerformer.empty()) cue += "PERFORMER \"" + CueText(first->discPerformer) + "\"\n";
  }
  // Title and performer lines before the first TRACK apply to the disc, so they have to be added
  // above.
  cue += "FILE \"disc.bin\" BINARY\n";
  std::string toc = "CD_DA\n";
  if (!m_upc.empty()) toc += "CATALOG \"" + m_upc + "\"\n";
  if (!m_blocks.empty()) {
    toc += "CD_TEXT {\n  LANGUAGE_MAP {\n";
    for (size_t b = 0; b < m_blocks.size(); ++b) {
      toc += "    " + std::to_string(b) + " : " + std::to_string(m_blocks[b].language) + "\n";
    }
    toc += "  }\n";
    for (size_t b = 0; b < m_blocks.size(); ++b) {
      toc += "  LANGUAGE " + std::to_string(b) + " {\n";
      for (size_t kind = 0; kind < kTextKinds; ++kind) {
        toc += std::string("    ") + kTocFields[kind] + " \"" + TocText(m_blocks[b].disc[kind]) + "\"\n";
      }
      if (m_blocks[b].genreCode != 0 || !m_blocks[b].genreText.empty()) toc += "    GENRE " + TocGenre(m_blocks[b]) + "\n";
      toc += "  }\n";
    }
    toc += "}\n";
  }
  // Position in blocks within disc.bin, where the tracks lie back to back.
  ULONG address = 0;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(i + 1));
    cue += std::string("  TRACK ") + number + " AUDIO\n";
    if (first) {
      if (!first->trackTitles[i][0].empty()) cue += "    TITLE \"" + CueText(first->trackTitles[i][0]) + "\"\n";
      if (!first->trackTitles[i][1].empty()) cue += "    PERFORMER \"" + CueText(first->trackTitles[i][1]) + "\"\n";
    }
    if (!m_tracks[i].isrc.empty()) cue += "    ISRC " + m_tracks[i].isrc + "\n";
    // This pregap is not stored in disc.bin, so track 1 still has its index at 00:00:00.
    if (i == 0) cue += "    PREGAP 00:02:00\n";
    cue += "    INDEX 01 " + Time(address) + "\n";

    toc += "\nTRACK AUDIO\n";
    if (!m_tracks[i].isrc.empty()) toc += "ISRC \"" + m_tracks[i].isrc + "\"\n";
    if (!m_blocks.empty()) {
      toc += "CD_TEXT {\n";
      for (size_t b = 0; b < m_blocks.size(); ++b) {
        toc += "  LANGUAGE " + std::to_string(b) + " {\n";
        for (size_t kind = 0; kind < kTextKinds; ++kind) {
          toc += std::string("    ") + kTocFields[kind] + " \"" + TocText(m_blocks[b].tracks[i][kind]) + "\"\n";
        }
        toc += "  }\n";
      }
      toc += "}\n";
    }
    // cdrdao reads raw samples as big-endian; the image holds little-endian ones.
    toc += "FILE \"disc.bin\" SWAP #" + std::to_string(static_cast<uint64_t>(address) * kAudioBlockBytes) + " 0 " +
           TocTime(m_tracks[i].length) + "\n";
    address += m_tracks[i].length;
  }

  // Writes the bytes but does not commit, so that all the descriptions are complete before any of
  // them gets its final name.
  auto writeReplacement = [&](const char* name, const std::string& bytes, plat::FileReplacement* file) -> HRESULT {
    if (file->Begin(plat::JoinPath(folder, plat::Utf8ToUtf16(name))) != 0) return ENGINE_E_WRITE_FAILED;
    if (!bytes.empty() && file->File().Write(bytes.data(), bytes.size()) != 0) return ENGINE_E_WRITE_FAILED;
    return BO_OK;
  };
  plat::FileReplacement cdt, tocFile, cueFile;
  std::string packBytes(packs.begin(), packs.end());
  HRESULT hr = BO_OK;
  if (!packs.empty()) hr = writeReplacement("disc.cdt", packBytes, &cdt);
  if (hr == BO_OK) hr = writeReplacement("disc.toc", toc, &tocFile);
  if (hr == BO_OK) hr = writeReplacement("disc.cue", cue, &cueFile);
  if (hr != BO_OK) return hr;
  std::u16string binName = plat::JoinPath(folder, u"disc.bin");
  if (plat::MoveFileW(binTemp, binName) != 0) return ENGINE_E_WRITE_FAILED;
  // Short-circuiting keeps the order and stops at the first failure. The CUE sheet comes last
  // because it names the other files.
  if ((!packs.empty() && cdt.Commit() != 0) || tocFile.Commit() != 0 || cueFile.Commit() != 0) {
    return ENGINE_E_WRITE_FAILED;
  }
  auto state = plat::ReadRecorderState(hostFolder);
  if (!state) return ENGINE_E_WRITE_FAILED;
  state->status = plat::MediumStatus::Closed;
  state->audioImage = hostFolder + "/disc.cue";
  state->signature = 0;
  state->tracks.clear();
  // Counted again from 0, which gives the same addresses as the CUE indexes.
  address = 0;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    plat::MediumTrack track;
    track.number = static_cast<DWORD>(i + 1);
    track.address = address;
    track.length = m_tracks[i].length;
    address += m_tracks[i].length;
    state->tracks.push_back(track);
  }
  for (const char* name : {"disc.bin", "disc.cdt", "disc.toc", "disc.cue"}) {
    if (!packs.empty() || std::strcmp(name, "disc.cdt") != 0) {
      // A name already in the list is not added twice, and disc.cdt is listed only when packs were
      // written.
      if (std::find(state->ownFiles.begin(), state->ownFiles.end(), name) == state->ownFiles.end()) {
        state->ownFiles.push_back(name);
      }
    }
  }
  if (!plat::WriteRecorderState(hostFolder, *state)) {
    // The medium stays blank: the images it would have named go.
    for (const char* name : {"disc.cue", "disc.toc", "disc.cdt", "disc.bin"}) {
      plat::DeleteFileW(plat::JoinPath(folder, plat::Utf8ToUtf16(name)));
    }
    return ENGINE_E_WRITE_FAILED;
  }
  return BO_OK;
}

}  // namespace audiodisc

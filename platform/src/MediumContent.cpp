// The content of optical media: tables of contents through libcdio (CUE sheets, ISO images,
// real drives), disc signatures, and block reads.
#include "MediumContent.h"

#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "CueSheet.h"
#include "HostFiles.h"
#include "RegularFile.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace plat::media {

void CdioCloser::operator()(CdIo_t* p) const {
  if (p) cdio_destroy(p);
}
void IsoCloser::operator()(iso9660_t* p) const {
  if (p) iso9660_close(p);
}

// These names also go into the text that ComputeDiscSignature hashes, so renaming one changes the
// signatures of discs with such tracks.
const char* TrackModeName(TrackMode mode) {
  switch (mode) {
    case TrackMode::Audio: return "audio";
    case TrackMode::Mode1: return "mode1";
    case TrackMode::Mode2: return "mode2";
  }
  return "audio";
}

// The inverse of TrackModeName; the match is exact, so "Audio" with a capital is refused.
std::optional<TrackMode> ParseTrackMode(std::string_view text) {
  if (text == "audio") return TrackMode::Audio;
  if (text == "mode1") return TrackMode::Mode1;
  if (text == "mode2") return TrackMode::Mode2;
  return std::nullopt;
}

// Accepts plain digits alone, without sign or blanks. The limit of 19 characters rules out
// overflow without a check in the loop: nineteen nines are about 10.0e18, below the 64-bit maximum
// of about 18.4e18. Leading zeros count towards the limit.
std::optional<uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The log level is a global of libcdio, so it is set once per process, before the first handle is
// opened; messages below error level are then dropped.
void QuietCdio() {
  static std::once_flag once;
  std::call_once(once, [] { cdio_loglevel_default = CDIO_LOG_ERROR; });
}

// libcdio's CUE parser splits lines with strtok, whose one static position two threads would
// share (a sheet parsed on one thread read the freed lines of another's): every open of a
// libcdio handle takes this lock.
CdioPtr OpenCdioLocked(const std::string& source, driver_id_t driver) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  return CdioPtr(cdio_open(source.c_str(), driver));
}

std::string TwoDigits(DWORD n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// ---- CUE sheets ------------------------------------------------------------------------------

// The private folder (mode 0700, the user's own) in which libcdio is shown CUE sheets;
// checked once per process and path, and again when it has gone meanwhile.
std::optional<std::string> CueViewFolder(bool recheck) {
  // The lock guards the remembered path, which concurrent openers share.
  static std::mutex lock;
  static std::string checked;
  // The effective user id in the name keeps users of one temporary folder apart. As the path is
  // rebuilt on each call, a changed TempFolder() no longer equals the remembered one and is
  // checked anew.
  const std::string base = TempFolder() + "/tallowmere-media-" + std::to_string(geteuid());
  std::lock_guard<std::mutex> guard(lock);
  if (!recheck && checked == base) return checked;
  // Forgotten before the new attempt, so that a failure leaves no stale path for the next call to
  // return.
  checked.clear();
  auto folder = CreatePrivateFolder(base);
  if (folder) checked = *folder;
  return folder;
}

// A checked sheet as libcdio reads it, in the private folder: the sheet's view "<stem>.cue"
// and the links "<stem>.bin" and "<stem>.cdt" to the descriptors of the files the sheet
// names (the names libcdio derives from the sheet's). libcdio reads the sheet and the
// CD-Text file and opens the BIN while the handle is opened, so the view goes right after:
// nothing is left behind by a handle that is never closed.
class CueView {
 public:
  // Returns a view with its files in place, or null with *error set. The sheet must live until
  // libcdio has opened the view, because the links lead to descriptors that the sheet holds.
  static std::unique_ptr<CueView> Make(const CueSheet& sheet, std::string* error) {
    std::unique_ptr<CueView> view;
    int fd = -1;
    // The first round trusts the remembered folder; later rounds check or create it again, which
    // covers a folder deleted meanwhile as well as a name already taken.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      auto folder = CueViewFolder(attempt > 0);
      if (!folder) break;
      view.reset(new CueView(*folder + "/cue-" + detail::RandomSuffix()));
      // O_EXCL makes the name this view's own: any existing entry, a link included, fails the
      // open, and the next round draws another suffix. The failed view gets an empty stem, so its
      // destructor removes nothing.
      fd = ::open(view->Path(".cue").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) view->m_stem.clear();  // not ours to remove
    }
    if (fd < 0) {
      SetError(error, "no private temporary folder for reading the CUE sheet in " + TempFolder());
      return nullptr;
    }
    const std::string stem = std::filesystem::path(view->m_stem).filename().string();
    const std::string text = CueViewText(sheet, stem);
    // A short write counts as failure, and so does a failing close, which may be where a write
    // error first shows. The close runs in either case, so the descriptor does not leak.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0) ok = false;
    // Linking to the open descriptor rather than to the file's name makes libcdio read the very
    // file that was checked, even if the name leads elsewhere by now.
    ok = ok && ::symlink(sheet.bin->ProcPath().c_str(), view->Path(".bin").c_str()) == 0;
    if (ok && sheet.cdText) ok = ::symlink(sheet.cdText->ProcPath().c_str(), view->Path(".cdt").c_str()) == 0;
    // Returning null destroys the view, and its destructor unlinks whatever was created so far.
    if (!ok) {
      SetError(error, "the CUE sheet cannot be prepared for reading in " + view->m_stem);
      return nullptr;
    }
    return view;
  }
  ~CueView() {
    if (m_stem.empty()) return;
    // A sheet without CD-Text has no ".cdt" link; that unlink fails and the result is ignored.
    for (const char* extension : {".cue", ".bin", ".cdt"}) ::unlink(Path(extension).c_str());
  }
  std::string CuePath() const { return Path(".cue"); }

 private:
  explicit CueView(std::string stem) : m_stem(std::move(stem)) {}
  std::string Path(const char* extension) const { return m_stem + extension; }

  // Empty means that the view owns no files, which the destructor relies on.
  std::string m_stem;  // the folder and the name without its extension
};

// Track 0 stands for the disc as a whole. A missing CD-Text object and a missing field both give
// an empty string, so callers need no null checks.
std::u16string CdTextValue(cdtext_t* text, cdtext_field_t field, track_t track) {
  if (!text) return {};
  const char* value = cdtext_get_const(text, field, track);
  return value ? Utf8ToUtf16(value) : std::u16string{};
}

// CdTextFieldsOf casts its loop index straight to libcdio's enumeration, so both enumerations must
// number the fields alike. Checking some positions and the count stops the build if they drift
// apart.
static_assert(CDTEXT_FIELD_TITLE == static_cast<int>(CdTextField::Title) &&
              CDTEXT_FIELD_ARRANGER == static_cast<int>(CdTextField::Arranger) &&
              CDTEXT_FIELD_DISCID == static_cast<int>(CdTextField::DiscId) &&
              MAX_CDTEXT_FIELDS == static_cast<int>(kCdTextFieldCount));

CdTextFields CdTextFieldsOf(cdtext_t* text, track_t track) {
  CdTextFields fields;
  for (size_t f = 0; f < kCdTextFieldCount; ++f) fields[f] = CdTextValue(text, static_cast<cdtext_field_t>(f), track);
  return fields;
}

bool AnyText(const CdTextFields& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const std::u16string& t) { return !t.empty(); });
}

// Every block libcdio read, selected in turn; block 0 is selected again afterwards, so
// the single-block reads after this see the first block.
std::vector<CdTextBlock> ReadCdTextBlocks(cdtext_t* text, const std::vector<DWORD>& trackNumbers) {
  // Selecting a block changes the state of the shared cdtext object, so the reads inside the loop
  // depend on the selection made at its top.
  std::vector<CdTextBlock> blocks;
  if (!text) return blocks;
  const cdtext_lang_t* languages = cdtext_list_languages_v2(text);
  if (!languages) return blocks;
  std::array<int, 8> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int>(languages[i]);
  for (int index = 0; index < 8; ++index) {
    // Skipped blocks leave gaps in the numbering: with blocks 0 and 2 in use the result has two
    // elements whose index fields are 0 and 2.
    if (codes[index] == CDTEXT_LANGUAGE_BLOCK_UNUSED || !cdtext_set_language_index(text, index)) continue;
    CdTextBlock block;
    block.index = static_cast<DWORD>(index);
    block.language = static_cast<DWORD>(codes[index]);
    // A code outside the range libcdio has names for keeps its number and gets no name.
    if (codes[index] >= CDTEXT_LANGUAGE_UNKNOWN && codes[index] <= CDTEXT_LANGUAGE_AMHARIC) {
      if (const char* name = cdtext_lang2str(static_cast<cdtext_lang_t>(codes[index]))) block.languageName = name;
    }
    // Genre codes are 16 bits on the disc, beyond libcdio's enumeration: read as the int the
    // C function returns, never as a C++ value of that enumeration.
    const auto genre = reinterpret_cast<int (*)(const cdtext_t*)>(&cdtext_get_genre);
    block.genreCode = static_cast<DWORD>(genre(text)) & 0xFFFF;
    block.disc = CdTextFieldsOf(text, 0);
    for (DWORD number : trackNumbers) {
      CdTextFields fields = CdTextFieldsOf(text, static_cast<track_t>(number));
      // Tracks without any text in this block are left out, so entries are to be found by their
      // track number and not by position.
      if (AnyText(fields)) block.tracks.emplace_back(number, std::move(fields));
    }
    blocks.push_back(std::move(block));
  }
  cdtext_set_language_index(text, 0);
  return blocks;
}

std::vector<DWORD> TrackNumbers(const std::vector<MediumTrack>& tracks) {
  std::vector<DWORD> numbers;
  for (const auto& track : tracks) numbers.push_back(track.number);
  return numbers;
}

// The tracks of a checked sheet, with the CD-Text titles libcdio read from it.
std::vector<MediumTrack> TracksOfSheet(const CueSheet& sheet, cdtext_t* text) {
  // Positions, lengths and modes come from the sheet; libcdio adds only title and performer. With
  // a null text both stay empty.
  std::vector<MediumTrack> tracks;
  for (const CueTrack& cue : sheet.tracks) {
    MediumTrack track;
    track.number = cue.number;
    track.session = cue.session;
    track.mode = cue.mode;
    track.address = cue.address;
    track.length = cue.length;
    track.title = CdTextValue(text, CDTEXT_FIELD_TITLE, static_cast<track_t>(cue.number));
    track.performer = CdTextValue(text, CDTEXT_FIELD_PERFORMER, static_cast<track_t>(cue.number));
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The tracks of a drive through libcdio; sessions as given (missing ones 1).
std::optional<std::vector<MediumTrack>> ReadCdioTracks(CdIo_t* cdio, const std::vector<DWORD>& sessions) {
  track_t first = cdio_get_first_track_num(cdio);
  track_t count = cdio_get_num_tracks(cdio);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return std::nullopt;
  cdtext_t* text = cdio_get_cdtext(cdio);
  std::vector<MediumTrack> tracks;
  for (track_t i = 0; i < count; ++i) {
    track_t number = static_cast<track_t>(first + i);
    lsn_t start = cdio_get_track_lsn(cdio, number);
    lsn_t last = cdio_get_track_last_lsn(cdio, number);
    // One track with an invalid or reversed range discards the whole listing, so callers get
    // either a complete list or none.
    if (start == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || start < 0 || last < start) return std::nullopt;
    MediumTrack track;
    track.number = number;
    // An index past the end of the list repeats its last session: with {1, 1, 2} the fifth track
    // gets 2. An empty list gives 1.
    track.session = i < sessions.size() ? sessions[i] : (sessions.empty() ? 1 : sessions.back());
    switch (cdio_get_track_format(cdio, number)) {
      case TRACK_FORMAT_AUDIO: track.mode = TrackMode::Audio; break;
      case TRACK_FORMAT_XA: track.mode = TrackMode::Mode2; break;
      default: track.mode = TrackMode::Mode1; break;
    }
    track.address = static_cast<DWORD>(start);
    // The last block is inclusive: start 0 and last 299 make 300 blocks.
    track.length = static_cast<DWORD>(last - start + 1);
    track.title = CdTextValue(text, CDTEXT_FIELD_TITLE, number);
    track.performer = CdTextValue(text, CDTEXT_FIELD_PERFORMER, number);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The primary volume descriptor 16 blocks into a data track, when it holds an ISO 9660 volume.
std::optional<iso9660_pvd_t> ReadTrackPvd(CdIo_t* cdio, const MediumTrack& track) {
  // The descriptor is at offset 16 from the track's start, so a track needs at least 17 blocks to
  // have one.
  if (track.mode == TrackMode::Audio || track.length <= ISO_PVD_SECTOR) return std::nullopt;
  std::array<uint8_t, kDataBytes> block{};
  // The two modes wrap their 2048 data bytes differently in the raw block, hence two calls. The
  // false asks for the data bytes alone; true would return 2336 bytes, more than the buffer holds.
  driver_return_code_t rc = track.mode == TrackMode::Mode2
                                ? cdio_read_data_sectors(cdio, block.data(), track.address + ISO_PVD_SECTOR,
                                                         ISO_BLOCKSIZE, 1)
                                : cdio_read_mode1_sector(cdio, block.data(), track.address + ISO_PVD_SECTOR, false);
  // A volume descriptor starts with its type byte, followed by the five characters "CD001"; both
  // must match before the block is taken as a primary descriptor.
  if (rc != DRIVER_OP_SUCCESS || block[0] != ISO_VD_PRIMARY || std::memcmp(block.data() + 1, ISO_STANDARD_ID, 5) != 0) {
    return std::nullopt;
  }
  iso9660_pvd_t pvd;
  // The copy takes sizeof pvd bytes out of a buffer of kDataBytes, so the sizes must agree.
  static_assert(sizeof pvd == kDataBytes);
  std::memcpy(&pvd, block.data(), sizeof pvd);
  return pvd;
}

std::u16string PvdLabel(const iso9660_pvd_t& pvd) {
  // libcdio allocates the string and the caller frees it, after the conversion has made its own
  // copy.
  char* id = iso9660_get_volume_id(&pvd);
  if (!id) return {};
  std::u16string label = Utf8ToUtf16(id);
  cdio_free(id);
  return label;
}

std::u16string IsoLabel(iso9660_t* iso) {
  cdio_utf8_t* id = nullptr;
  if (!iso9660_ifs_get_volume_id(iso, &id) || !id) return {};
  std::u16string label = Utf8ToUtf16(id);
  cdio_free(id);
  return label;
}

}  // namespace

// A CUE sheet is checked by ReadCueSheet and shown to libcdio through a private view; a device
// must first prove to be a block device. Both checks fill *error themselves. Other drivers get the
// source as it is.
CdioPtr OpenCdio(const std::string& source, driver_id_t driver, std::string* error) {
  QuietCdio();
  if (driver == DRIVER_BINCUE) {
    auto sheet = ReadCueSheet(source, error);
    return sheet ? OpenCueCdio(*sheet, error) : CdioPtr();
  }
  if (driver == DRIVER_DEVICE && !IsBlockDevice(source, error)) return CdioPtr();
  CdioPtr cdio = OpenCdioLocked(source, driver);
  if (!cdio) SetError(error, source + " cannot be read");
  return cdio;
}

CdioPtr OpenCueCdio(const CueSheet& sheet, std::string* error) {
  QuietCdio();
  // Sheets with 2048-byte blocks are refused here; ReadContent turns them into a data image before
  // it would come to this call.
  if (sheet.blockBytes != kCddaBytes) {
    SetError(error, "the CUE sheet's tracks of 2048-byte blocks are read as an ISO image");
    return CdioPtr();
  }
  // Declared outside the block so that the handle outlives the view, whose files are removed at
  // the closing brace.
  CdioPtr cdio;
  {
    auto view = CueView::Make(sheet, error);
    if (!view) return CdioPtr();
    cdio = OpenCdioLocked(view->CuePath(), DRIVER_BINCUE);
  }
  // libcdio reads the tracks the sheet was checked for, or it is not used at all.
  if (!cdio || cdio_get_num_tracks(cdio.get()) != sheet.tracks.size()) {
    SetError(error, "libcdio cannot read the CUE sheet " + sheet.path);
    return CdioPtr();
  }
  return cdio;
}

IsoPtr OpenIso(const std::string& path, std::string* error) {
  QuietCdio();
  // The closer shares ownership of the file, which keeps the descriptor behind ProcPath() open for
  // as long as libcdio may read through it. ReadContent also takes the image size from there.
  auto file = std::make_shared<RegularFile>();
  if (!file->Open(path, error)) return IsoPtr();
  IsoPtr iso(iso9660_open_ext(file->ProcPath().c_str(), ISO_EXTENSION_JOLIET_LEVEL1 | ISO_EXTENSION_JOLIET_LEVEL2 |
                                                            ISO_EXTENSION_JOLIET_LEVEL3),
             IsoCloser{file});
  if (!iso) SetError(error, path + " holds no ISO 9660 volume");
  return iso;
}

bool HoldsIsoVolume(CdIo_t* cdio, const MediumTrack& track) { return ReadTrackPvd(cdio, track).has_value(); }

// Fills the medium from a real drive, or else from its CUE sheet, and then from its data image,
// which may come on top of the sheet. The track list is replaced only at the very end, so after a
// false result it still holds the old one and the caller clears it. Other members may have changed
// by then.
bool ReadContent(MediumInfo& medium, const std::vector<MediumTrack>& stateTracks, std::string* error) {
  auto fail = [&](const std::string& why) {
    medium.status = MediumStatus::NoMedium;
    SetError(error, why);
    return false;
  };
  std::string why;
  std::vector<MediumTrack> tracks;
  std::vector<MediumTrack> dataTracks = stateTracks;
  std::u16string label;
  if (!medium.device.empty()) {
    CdioPtr cdio = OpenCdio(medium.device, DRIVER_DEVICE, &why);
    if (!cdio) return fail(why);
    // A real drive: tracks from the first track of the last session on are its last session.
    std::vector<DWORD> sessions;
    lsn_t lastSession = 0;
    // On a disc with one session the start is 0 and the list stays empty, which ReadCdioTracks
    // reads as session 1 throughout.
    if (cdio_get_last_session(cdio.get(), &lastSession) == DRIVER_OP_SUCCESS && lastSession > 0) {
      track_t first = cdio_get_first_track_num(cdio.get());
      track_t count = cdio_get_num_tracks(cdio.get());
      for (track_t i = 0; i < count; ++i) {
        lsn_t start = cdio_get_track_lsn(cdio.get(), static_cast<track_t>(first + i));
        // Only the last session is told apart: starts of 0, 20000 and 31400 with the last session
        // at 31400 give 1, 1, 2, and a disc of three sessions also gets no number above 2.
        sessions.push_back(start >= lastSession ? 2 : 1);
      }
    }
    // A failure here leaves *error untouched, unlike the other paths, because an empty tray is an
    // ordinary state and needs no message.
    auto read = ReadCdioTracks(cdio.get(), sessions);
    if (!read) {
      medium.status = MediumStatus::NoMedium;  // an empty tray or an unreadable disc
      return false;
    }
    tracks = std::move(*read);
    // Searched from the back, so that on a disc with several sessions the label is that of the
    // newest volume.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
      if (auto pvd = ReadTrackPvd(cdio.get(), *it)) {
        label = PvdLabel(*pvd);
        break;
      }
    }
    cdtext_t* text = cdio_get_cdtext(cdio.get());
    // Must come before the title and performer reads, since it leaves block 0 selected for them.
    medium.cdText = ReadCdTextBlocks(text, TrackNumbers(tracks));
    medium.title = CdTextValue(text, CDTEXT_FIELD_TITLE, 0);
    medium.performer = CdTextValue(text, CDTEXT_FIELD_PERFORMER, 0);
  } else if (!medium.audioImage.empty()) {
    auto sheet = ReadCueSheet(medium.audioImage, &why);
    if (!sheet) return fail(why);
    if (sheet->blockBytes == kDataBytes) {
      // Tracks of 2048-byte blocks: the sheet's file is an image of the data blocks as they
      // lie on the disc, read as an ISO image.
      medium.dataImage = sheet->binPath;
      // With the sheet's name cleared, the medium counts as a plain data image from here on, both
      // for the code below and for MediumReader::Open, which would otherwise try to open it as a
      // CUE sheet and be refused.
      medium.audioImage.clear();
      // The sheet's own tracks take the place of those from the state file.
      dataTracks = TracksOfSheet(*sheet, nullptr);
    } else {
      CdioPtr cdio = OpenCueCdio(*sheet, &why);
      if (!cdio) return fail(why);
      cdtext_t* text = cdio_get_cdtext(cdio.get());
      tracks = TracksOfSheet(*sheet, text);
      // The label of the newest ISO 9660 volume; a volume longer than its track is cut short.
      for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        auto pvd = ReadTrackPvd(cdio.get(), *it);
        if (!pvd) continue;
        // The bound is the track's end on the disc, not its length: a track at 20000 with 500
        // blocks allows a volume size of up to 20500. The 64-bit sum cannot wrap.
        if (static_cast<uint32_t>(iso9660_get_pvd_space_size(&*pvd)) > uint64_t{it->address} + it->length) {
          return fail("data track " + TwoDigits(it->number) + " is shorter than its ISO 9660 volume (truncated)");
        }
        label = PvdLabel(*pvd);
        break;
      }
      medium.cdText = ReadCdTextBlocks(text, TrackNumbers(tracks));
      medium.title = CdTextValue(text, CDTEXT_FIELD_TITLE, 0);
      medium.performer = CdTextValue(text, CDTEXT_FIELD_PERFORMER, 0);
    }
  }
  if (!medium.dataImage.empty()) {
    // The data sessions of the ISO image follow the audio content; their tracks are those of
    // the state file (the image itself does not list them).
    IsoPtr iso = OpenIso(medium.dataImage, &why);
    if (!iso) return fail(why);
    // Counted in whole blocks; a partial block at the end of the file is dropped.
    const uint64_t imageBlocks = iso.get_deleter().image->Size() / kDataBytes;
    iso9660_pvd_t pvd;
    // A descriptor that cannot be read gives 0 and so passes the size check below.
    const uint64_t volumeBlocks = iso9660_ifs_read_pvd(iso.get(), &pvd) ? static_cast<uint32_t>(iso9660_get_pvd_space_size(&pvd)) : 0;
    if (volumeBlocks > imageBlocks) {
      return fail(medium.dataImage + " is shorter than its ISO 9660 volume (" + std::to_string(imageBlocks) + " of " +
                  std::to_string(volumeBlocks) + " blocks): truncated");
    }
    // When the CUE image already supplied data tracks, those from the state file are not added, as
    // the medium would list its data twice.
    bool imageHasData = std::any_of(tracks.begin(), tracks.end(), [](const MediumTrack& t) { return t.mode != TrackMode::Audio; });
    for (const auto& track : dataTracks) {
      if (track.mode != TrackMode::Audio && !imageHasData) tracks.push_back(track);
    }
    // With no track known from anywhere, the whole image is presented as one Mode1 track, its
    // length capped at what a DWORD can hold.
    if (tracks.empty()) {
      MediumTrack track;
      track.mode = TrackMode::Mode1;
      track.length = static_cast<DWORD>(std::min<uint64_t>(imageBlocks, 0xFFFFFFFFu));
      tracks.push_back(track);
    }
    // The image's own label replaces one found in the CUE image, but an empty one does not erase
    // it.
    std::u16string isoLabel = IsoLabel(iso.get());
    if (!isoLabel.empty()) label = isoLabel;
  }
  // Data tracks were appended behind the audio tracks, whatever their numbers, and the signature
  // depends on the order of the list.
  std::sort(tracks.begin(), tracks.end(), [](const MediumTrack& a, const MediumTrack& b) { return a.number < b.number; });
  medium.tracks = std::move(tracks);
  // When no label was read, one the medium already has, for example from the state file, is kept.
  if (!label.empty() || medium.label.empty()) medium.label = label;
  // 0 means not computed yet; a signature that is already set stays. This has to follow the
  // assignment of tracks and label, which it hashes.
  if (medium.signature == 0) medium.signature = ComputeDiscSignature(medium.tracks, medium.label);
  return true;
}

}  // namespace plat::media

namespace plat {

using namespace media;

// ---- Media ----------------------------------------------------------------------------------

const std::vector<MediumType>& MediumTypes() {
  // Built on the first call and kept until the process ends, so the pointers FindMediumType hands
  // out stay valid.
  static const std::vector<MediumType> kTypes = {
      {"CD-R", 1, 359849, true, false},        {"CD-RW", 2, 359849, true, true},
      {"DVD-R", 3, 2298496, false, false},     {"DVD+R", 4, 2295104, false, false},
      {"DVD-RW", 5, 2298496, false, true},     {"DVD+RW", 6, 2295104, false, true},
      {"DVD+R DL", 7, 4173824, false, false},  {"BD-R", 8, 12219392, false, false},
      {"BD-RE", 9, 12219392, false, true},     {"CD-ROM", 10, 359849, true, false},
      {"DVD-ROM", 11, 2298496, false, false},
  };
  return kTypes;
}

// Upper and lower case are alike but the name must match in full: "dvd-rw" finds DVD-RW, and an
// unknown name gives null.
const MediumType* FindMediumType(std::string_view name) {
  for (const auto& type : MediumTypes()) {
    if (CompareNoCase(name, std::string_view(type.name)) == 0) return &type;
  }
  return nullptr;
}

const char* CdTextFieldName(CdTextField field) {
  // The order must follow CdTextField, whose value is the index; a value outside the table gives
  // an empty name.
  static constexpr const char* kNames[kCdTextFieldCount] = {"TITLE",   "PERFORMER", "SONGWRITER", "COMPOSER",
                                                            "MESSAGE", "ARRANGER",  "ISRC",       "UPC_EAN",
                                                            "GENRE",   "DISC_ID"};
  const auto index = static_cast<size_t>(field);
  return index < kCdTextFieldCount ? kNames[index] : "";
}

// The highest session number, not a count of different ones; without tracks it is 0.
DWORD MediumInfo::SessionCount() const {
  DWORD sessions = 0;
  for (const auto& track : tracks) sessions = std::max(sessions, track.session);
  return sessions;
}

// The end of the track that reaches farthest, gaps included: tracks of 1000 blocks at 0 and 500
// blocks at 1150 give 1650.
DWORD MediumInfo::UsedBlocks() const {
  DWORD end = 0;
  for (const auto& track : tracks) end = std::max(end, track.address + track.length);
  return end;
}

DWORD MediumInfo::AvailableBlocks() const {
  if (status != MediumStatus::Blank && status != MediumStatus::Appendable) return 0;
  DWORD used = UsedBlocks();
  // The comparison keeps the unsigned subtraction from wrapping when the tracks exceed the nominal
  // capacity: 360000 used of 359849 leaves 0.
  return used < capacityBlocks ? capacityBlocks - used : 0;
}

bool MediumInfo::HasAudio() const {
  return std::any_of(tracks.begin(), tracks.end(), [](const MediumTrack& t) { return t.mode == TrackMode::Audio; });
}

bool MediumInfo::HasData() const {
  return std::any_of(tracks.begin(), tracks.end(), [](const MediumTrack& t) { return t.mode != TrackMode::Audio; });
}

// Hashes one line per track, such as "1 1 audio 0 300", followed by the label in UTF-8. The same
// layout and label thus always give the same signature, and any change to this text format changes
// it for every disc. Titles and CD-Text play no part.
DWORD ComputeDiscSignature(const std::vector<MediumTrack>& tracks, std::u16string_view label) {
  std::string text;
  for (const auto& track : tracks) {
    text += std::to_string(track.number) + ' ' + std::to_string(track.session) + ' ' + TrackModeName(track.mode) +
            ' ' + std::to_string(track.address) + ' ' + std::to_string(track.length) + '\n';
  }
  text += Utf16ToUtf8(label);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size < 4) return 1;
  // The first four digest bytes, lowest first: 01 02 03 04 become 0x04030201. A result of 0 is
  // replaced by 1, since ReadContent takes 0 as not computed; a failed digest also answers 1.
  DWORD signature = DWORD(digest[0]) | DWORD(digest[1]) << 8 | DWORD(digest[2]) << 16 | DWORD(digest[3]) << 24;
  return signature ? signature : 1;
}

// No value means that the letter is not an optical drive. Otherwise there is always a MediumInfo,
// even when reading fails; its tracks are then empty and readError holds the reason, if there is
// one.
std::optional<MediumInfo> ReadMedium(char16_t letter) {
  auto drive = Drive(letter);
  if (!drive || drive->kind != DriveKind::Optical) return std::nullopt;
  MediumInfo medium;
  medium.letter = drive->letter;
  if (!drive->device.empty()) {
    medium.device = drive->device;
    medium.mediumType = "CD-ROM";
    // Closed makes AvailableBlocks answer 0 for a real drive; ReadContent changes it to NoMedium
    // when the disc cannot be read.
    medium.status = MediumStatus::Closed;
    if (const MediumType* type = FindMediumType(medium.mediumType)) {
      medium.engineType = type->engineType;
      medium.capacityBlocks = type->capacityBlocks;
    }
    if (!ReadContent(medium, {}, &medium.readError)) medium.tracks.clear();
    return medium;
  }
  auto state = ReadRecorderState(drive->hostFolder, &medium.readError);
  if (!state) return medium;  // an unreadable state file reads as an empty tray
  // The letter comes from the drive as it is now, whatever the state file recorded.
  state->letter = drive->letter;
  if (state->status == MediumStatus::NoMedium) {
    state->tracks.clear();
    return state;
  }
  // Without an image there is nothing to read, and the tracks stay as the state file lists them.
  if (!state->audioImage.empty() || !state->dataImage.empty()) {
    std::vector<MediumTrack> stateTracks = state->tracks;
    if (!ReadContent(*state, stateTracks, &state->readError)) state->tracks.clear();
  }
  return state;
}

// ---- Reading a medium -----------------------------------------------------------------------

struct MediumReader::Impl {
  MediumInfo medium;
  CdioPtr cdio;
  IsoPtr iso;

  // Finds the track that holds the whole range; one that crosses into the next track gives null.
  // The tests subtract instead of adding so that no sum can wrap: in a track at 1000 with 300
  // blocks, address 1290 allows a count of 10 (290 <= 290) but not 11 (290 <= 289 fails).
  const MediumTrack* TrackAt(DWORD address, DWORD count) const {
    for (const auto& track : medium.tracks) {
      if (address >= track.address && count <= track.length && address - track.address <= track.length - count) {
        return &track;
      }
    }
    return nullptr;
  }
  bool InCdio(const MediumTrack& track) const {
    // The ISO image holds the data tracks when the medium has one; the CD image the rest.
    return cdio && !(iso && track.mode != TrackMode::Audio);
  }
};

// The Impl exists for the reader's whole life, and Close only empties it, so the other methods use
// it without a check.
MediumReader::MediumReader() : m_impl(new Impl) {}
MediumReader::~MediumReader() { delete m_impl; }

// Expects a medium as ReadMedium returns it. An earlier medium is closed first, even when the new
// one then fails to open.
bool MediumReader::Open(const MediumInfo& medium) {
  Close();
  if (medium.status == MediumStatus::NoMedium) return false;
  m_impl->medium = medium;
  if (!medium.device.empty()) {
    m_impl->cdio = OpenCdio(medium.device, DRIVER_DEVICE);
    if (!m_impl->cdio) return false;
  } else if (!medium.audioImage.empty()) {
    m_impl->cdio = OpenCdio(medium.audioImage, DRIVER_BINCUE);
    if (!m_impl->cdio) return false;
  }
  if (!medium.dataImage.empty()) {
    m_impl->iso = OpenIso(medium.dataImage);
    if (!m_impl->iso) {
      // The CD handle may be open by now; closing it keeps IsOpen from reporting a reader that
      // lacks its data half.
      Close();
      return false;
    }
  }
  // False for a medium that has neither a device nor an image, such as a blank one.
  return IsOpen();
}

void MediumReader::Close() {
  m_impl->cdio.reset();
  m_impl->iso.reset();
  // With the track list gone, TrackAt finds nothing and later reads fail before they reach a
  // handle.
  m_impl->medium = MediumInfo{};
}

bool MediumReader::IsOpen() const { return m_impl->cdio || m_impl->iso; }

// The buffer must hold 2352 bytes per block. A count of 0 succeeds without touching it, and a null
// buffer fails for any other count.
bool MediumReader::ReadAudio(DWORD address, DWORD count, uint8_t* buffer) {
  if (!buffer || count == 0) return count == 0;
  const MediumTrack* track = m_impl->TrackAt(address, count);
  if (!track || track->mode != TrackMode::Audio || !m_impl->cdio) return false;
  return cdio_read_audio_sectors(m_impl->cdio.get(), buffer, address, count) == DRIVER_OP_SUCCESS;
}

// The buffer must hold kDataBytes per block. The source depends on the track: the ISO image when
// one is open, otherwise the CD handle with the call that suits the track's mode.
bool MediumReader::ReadData(DWORD address, DWORD count, uint8_t* buffer) {
  if (!buffer || count == 0) return count == 0;
  const MediumTrack* track = m_impl->TrackAt(address, count);
  if (!track || track->mode == TrackMode::Audio) return false;
  if (m_impl->InCdio(*track)) {
    if (track->mode == TrackMode::Mode2) {
      return cdio_read_data_sectors(m_impl->cdio.get(), buffer, address, kDataBytes, count) == DRIVER_OP_SUCCESS;
    }
    return cdio_read_mode1_sectors(m_impl->cdio.get(), buffer, address, false, count) == DRIVER_OP_SUCCESS;
  }
  if (!m_impl->iso) return false;
  // The disc address is used unchanged as the block number in the image.
  long got = iso9660_iso_seek_read(m_impl->iso.get(), buffer, address, count);
  // The call returns bytes, not blocks, so 3 blocks must give 6144; a short read at the end of the
  // image counts as failure.
  return got == static_cast<long>(count) * static_cast<long>(kDataBytes);
}

}  // namespace plat

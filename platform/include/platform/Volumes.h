#pragma once
// Volumes on the drive table: drive types, volume labels, free space, and the optical drives.
//
// An optical drive is a virtual recorder (a folder holding a state file and the medium's
// content as standard images) or a real drive ("/dev/srN"). Its table of contents is read
// through libcdio; the files of a data medium are served read-only through libiso9660 (with
// Joliet names where the medium has them), and an audio medium without a file tree shows one
// "TrackNN.cda" entry per audio track (the 44-byte RIFF "CDDA" form).
//
// State file of a virtual recorder ("medium.state", UTF-8 lines "key=value"):
//   medium=CD-R            the medium type (MediumTypes)
//   capacity=359849        capacity in 2048-byte blocks
//   status=blank           none | blank | appendable | closed
//   label=MYDISC           volume label
//   signature=1234567      the disc's unique signature (decimal)
//   audio=/path/disc.cue   BIN/CUE image of the audio content (absolute, or relative to the
//                          folder and inside it: a path that leaves it is refused)
//   data=/path/disc.iso    ISO 9660 image of the data sessions
//   own=NAME               a file in the folder that the recorder made for the medium; only
//                          these are ever removed, and only once the state no longer names them
//   track=N S MODE ADDRESS LENGTH   one per track: number, session, audio|mode1|mode2,
//                          first block and length in blocks
// Updates are atomic (temporary file and rename).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Paths.h"
#include "platform/Types.h"

namespace plat {

// ---- Media ----------------------------------------------------------------------------------

struct MediumType {
  const char* name;         // "CD-R", "DVD+R", "BD-R", ...
  DWORD engineType;         // the engine's "Disc Medium Type"
  DWORD capacityBlocks;     // 2048-byte blocks
  bool isCd;
  bool rewritable;
};
const std::vector<MediumType>& MediumTypes();
const MediumType* FindMediumType(std::string_view name);  // case ignored; null when unknown

enum class MediumStatus { NoMedium, Blank, Appendable, Closed };
enum class TrackMode { Audio, Mode1, Mode2 };

struct MediumTrack {
  DWORD number = 1;         // track number on the disc (1..99)
  DWORD session = 1;        // session number (from 1)
  TrackMode mode = TrackMode::Audio;
  DWORD address = 0;        // first block
  DWORD length = 0;         // blocks
  std::u16string title;     // CD-Text title and performer, when the image has them
  std::u16string performer;
};

// The CD-Text fields of the medium's packs, in the order of their pack types (0x80 on).
enum class CdTextField { Title, Performer, Songwriter, Composer, Message, Arranger, Isrc, UpcEan, Genre, DiscId };
constexpr size_t kCdTextFieldCount = 10;
const char* CdTextFieldName(CdTextField field);  // "TITLE", "PERFORMER", ... "DISC_ID"
using CdTextFields = std::array<std::u16string, kCdTextFieldCount>;  // by CdTextField

// One CD-Text block of a medium, as libcdio reads it.
struct CdTextBlock {
  DWORD index = 0;        // the block's number on the disc (0..7)
  DWORD language = 0;     // its EBU language code (9 English, 8 German, ...)
  std::string languageName;  // "English", "German", ... ("" when not known)
  DWORD genreCode = 0;    // the disc's genre code, 0 when not given
  CdTextFields disc;
  std::vector<std::pair<DWORD, CdTextFields>> tracks;  // (track number, texts), tracks with text
};

struct MediumInfo {
  char16_t letter = 0;
  std::string mediumType;   // "" without medium
  DWORD engineType = 0;
  DWORD capacityBlocks = 0;
  MediumStatus status = MediumStatus::NoMedium;
  std::u16string label;
  DWORD signature = 0;
  std::u16string title;      // the disc's CD-Text title and performer, when it has them
  std::u16string performer;
  std::vector<CdTextBlock> cdText;  // every CD-Text block, in block order
  std::vector<MediumTrack> tracks;  // in disc order
  std::string audioImage;   // host path of the CUE sheet, "" when none
  std::string dataImage;    // host path of the ISO image, "" when none
  std::string device;       // "/dev/srN" for a real drive
  std::vector<std::string> ownFiles;  // names of the files in the recorder's folder it made
  std::string readError;    // why the content cannot be read ("" when it can, or the tray is
                            // merely empty); never stored

  DWORD SessionCount() const;
  DWORD UsedBlocks() const;       // end of the last track
  DWORD AvailableBlocks() const;  // capacity left for writing (0 once closed)
  bool HasAudio() const;
  bool HasData() const;
};

// The table of contents and state of the medium in an optical drive. nullopt when the letter
// is no optical drive; status NoMedium when its tray is empty or its medium cannot be read.
std::optional<MediumInfo> ReadMedium(char16_t letter);

// The signature of a table of contents: stable for the same tracks and label, different for
// others (the first 32 bits of an MD5 over them; never 0).
DWORD ComputeDiscSignature(const std::vector<MediumTrack>& tracks, std::u16string_view label);

// ---- Virtual recorders ----------------------------------------------------------------------

constexpr char16_t kDefaultRecorderLetter = u'R';
constexpr const char* kRecorderStateFile = "medium.state";
std::string DefaultRecorderFolder(char16_t letter);  // <app data>/tallowmere/recorders/<L>

// Adds (or replaces) a virtual recorder with a blank medium of the type. folder "" takes the
// default folder. false for an unknown type, the letter "Z" or a folder that cannot be made.
bool AddRecorder(char16_t letter, std::string_view mediumType, const std::string& folder = {});
// Adds (or replaces) a real optical drive: device is its host device ("/dev/sr0"), read
// through libcdio. false, with the reason in *error, for the letter "Z" or a path that is no
// block device.
bool AddOpticalDevice(char16_t letter, const std::string& device, std::string* error = nullptr);
// Makes sure the drive table holds at least one optical drive: without one, the default
// recorder (kDefaultRecorderLetter, a blank CD-R) is added. true when an optical drive exists.
bool EnsureDefaultRecorder();

// The recorder's state file, read and written. nullopt when there is none, or, with the reason
// in *error, when it cannot be read (a FIFO, a device, a file of more than 1 MiB).
std::optional<MediumInfo> ReadRecorderState(const std::string& folder, std::string* error = nullptr);
bool WriteRecorderState(const std::string& folder, const MediumInfo& state);

// Puts a blank medium of the recorder's type in the tray.
bool LoadBlankMedium(char16_t letter);
// Puts a disc image in the tray: a CUE sheet (BIN/CUE, sessions from "REM SESSION nn" lines;
// one FILE with 2352-byte sectors, or with 2048-byte blocks only) or an ISO 9660 image. The
// image stays where it is and is read, never written. false with a reason in *error for a
// drive that is no virtual recorder or an image that cannot be read (no regular file, a sheet
// that libcdio would misread, an ISO image shorter than its volume).
bool LoadImageMedium(char16_t letter, const std::string& hostImage, std::string* error = nullptr);
// Empties the tray (the files that the recorder made for the medium are removed, nothing
// else); a real drive opens its tray. A medium the recorder wrote goes to its shelf instead
// (RecorderShelf.h), whose folder is put in *shelved when given ("" when nothing was shelved).
bool EjectMedium(char16_t letter, std::string* shelved = nullptr);

// ---- Reading a medium -----------------------------------------------------------------------

// Reads blocks of a medium: 2352-byte CD-DA blocks of audio tracks, 2048-byte blocks of data
// tracks. Not thread-safe; one reader per thread.
class MediumReader {
 public:
  MediumReader();
  ~MediumReader();
  MediumReader(const MediumReader&) = delete;
  MediumReader& operator=(const MediumReader&) = delete;

  bool Open(const MediumInfo& medium);
  void Close();
  bool IsOpen() const;
  // count blocks from address into buffer (count × 2352 bytes); false past the medium or on
  // a read failure.
  bool ReadAudio(DWORD address, DWORD count, uint8_t* buffer);
  // count × 2048 bytes.
  bool ReadData(DWORD address, DWORD count, uint8_t* buffer);

 private:
  struct Impl;
  Impl* m_impl;  // owned
};

// ---- Volumes --------------------------------------------------------------------------------

// DRIVE_* of a root path "X:\" (or "X:"); DRIVE_NO_ROOT_DIR for an unknown letter.
DWORD GetDriveType(std::u16string_view rootPath);
// The volume label: the drive table's label of a host folder drive, the medium's label of an
// optical drive. nullopt for an unknown drive or an empty tray.
std::optional<std::u16string> GetVolumeLabel(std::u16string_view rootPath);

struct DiskSpace {
  uint64_t freeToCaller = 0;
  uint64_t total = 0;
  uint64_t totalFree = 0;
};
// statvfs of a host folder drive; an optical drive is read-only: no free bytes, its total
// the medium's used size.
std::optional<DiskSpace> GetDiskFreeSpace(std::u16string_view rootPath);
// statvfs of the file system that holds a folder of a host folder drive (a folder below "Z:\"
// may lie on another file system than the root). nullopt for an optical drive or a folder
// that does not exist.
std::optional<DiskSpace> GetFolderFreeSpace(std::u16string_view folderPath);

// An entry of a folder on a volume.
struct VolumeEntry {
  std::u16string name;
  bool isFolder = false;
  uint64_t size = 0;
  DWORD attributes = 0;      // FILE_ATTRIBUTE_* (optical entries are read-only)
  uint64_t writeTime = 0;    // FILETIME
  DWORD address = 0;         // an optical entry's first block on the medium (its extent)
  bool isLink = false;       // a host entry reached through a symbolic link
  bool isSpecial = false;    // neither folder nor regular file (FIFO, device, socket)
};

// The entries of a folder ("X:\dir" or "X:\"), without "." and "..": the host folder of a
// host drive, the medium's tree on an optical drive. nullopt when the folder does not exist.
std::optional<std::vector<VolumeEntry>> ListFolder(std::u16string_view windowsFolder);
// The entries of each folder as ListFolder gives them, at the folder's index. Folders of
// host drives are listed on up to threads threads at once (0: the machine's cores, at most
// 8); the answer is the same for any number.
std::vector<std::optional<std::vector<VolumeEntry>>> ListFolders(const std::vector<std::u16string>& windowsFolders,
                                                                 unsigned threads = 0);
// The entry of a path; names compare without regard to case.
std::optional<VolumeEntry> StatPath(std::u16string_view windowsPath);
// Whether a file name matches a find pattern ("*" any run, "?" any one character), without
// regard to case.
bool MatchesFileName(std::u16string_view pattern, std::u16string_view name);
// Up to maxBytes of a file from offset (fewer at its end); nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> ReadVolumeFile(std::u16string_view windowsPath, uint64_t offset,
                                                    size_t maxBytes);

// A file of a volume opened for reading in parts: the host file, or the medium of an optical
// drive, stays open between reads. Not thread-safe; one object per reader.
class VolumeFile {
 public:
  VolumeFile();
  ~VolumeFile();
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;

  // false for a missing file, a folder, or a medium that cannot be read.
  bool Open(std::u16string_view windowsPath);
  void Close();
  bool IsOpen() const;
  uint64_t Size() const;
  // Up to size bytes from offset into buffer: the number read (0 from the end on), or
  // nullopt on a read failure.
  std::optional<size_t> Read(uint64_t offset, void* buffer, size_t size);
  // Why the last Open or Read failed, as an errno value (0 after a success): ENOMEDIUM when
  // the drive holds no medium or another one than the file was opened on, EIO for a medium
  // whose blocks do not read, ENOENT for a file that is not there, and a host file's own
  // errno otherwise.
  int LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Whether an errno value tells a failure of the medium (unreadable, removed, changed, its
// device gone) rather than of the request: EIO, ENOMEDIUM, EMEDIUMTYPE, ENXIO, ENODEV, ESTALE.
bool IsMediumError(int error);

// The 44-byte CD-audio track file of a track ("RIFF", "CDDA", "fmt " with the track number,
// the disc serial, start and length in blocks and as MSF).
std::array<uint8_t, 44> MakeCdaFile(const MediumTrack& track, DWORD discSerial);
std::u16string CdaFileName(DWORD trackNumber);  // "Track01.cda"
// The 44-byte RIFF header of a WAVE file of CD-DA audio (16-bit stereo PCM at 44100 Hz) that
// holds dataBytes of samples.
std::array<uint8_t, 44> MakeCddaWaveHeader(uint32_t dataBytes);

}  // namespace plat

// tallowmere drive: the drive table's letters and the virtual recorders with their media.
//
//   drive list [--toc] [--cdtext]               every drive; --toc adds each medium's tracks,
//                                               --cdtext every CD-Text block
//   drive add LETTER --medium TYPE [--folder DIR] [--write-buffer BYTES] [--capacity BLOCKS]
//                                               a virtual recorder with a blank medium
//   drive add LETTER --device /dev/srN          a real optical drive
//   drive load LETTER blank|IMAGE               a blank medium, or a CUE sheet or ISO image
//   drive load LETTER SHELVED                   a medium from the recorder's shelf
//   drive eject LETTER                          empties the tray (a written medium to the shelf)
//   drive shelf LETTER                          the media on the recorder's shelf
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Command.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/Units.h"

namespace {

// Declared ahead of kDriveCommand, which stores its address.
int RunDrive(const std::vector<std::string>& args);

// Also passed to UsageError throughout the file, so the registration, the help and the usage
// errors share one description.
const Command kDriveCommand{
    "drive", "Drive letters and virtual recorders",
    "usage: tallowmere drive list [--toc] [--cdtext]\n"
    "       tallowmere drive add LETTER --medium TYPE [--folder DIR] [--write-buffer BYTES]\n"
    "                                [--capacity BLOCKS]\n"
    "       tallowmere drive add LETTER --device /dev/srN\n"
    "       tallowmere drive load LETTER blank|IMAGE|SHELVED\n"
    "       tallowmere drive eject LETTER\n"
    "       tallowmere drive shelf LETTER\n"
    "\n"
    "  list    every drive of the drive table; --toc also lists the sessions and tracks of\n"
    "          each optical medium, --cdtext every CD-Text block of each medium (its language,\n"
    "          genre and every text of disc and tracks); fails when a medium's content cannot be\n"
    "          read\n"
    "  add     adds a virtual recorder at LETTER holding a blank medium of TYPE (CD-R, CD-RW,\n"
    "          DVD-R, DVD+R, DVD-RW, DVD+RW, DVD+R DL, BD-R, BD-RE); its medium is kept in DIR\n"
    "          (default: the application-data folder); --write-buffer sets the I/O buffer the\n"
    "          engine lends a writer (a multiple of 2048 bytes, default 65536), --capacity the\n"
    "          capacity of the blank media it loads (2048-byte blocks; for small test discs);\n"
    "          with --device, LETTER is a real optical drive (a block device) read through libcdio\n"
    "  load    puts a blank medium, or a disc image (a .cue sheet with the one BIN file its\n"
    "          FILE line names, or an .iso image; regular files only, which stay where they\n"
    "          are and are only read), or a medium from the recorder's shelf (SHELVED: its name\n"
    "          \"NN-label\" or its number NN) in the state it left, into the recorder\n"
    "  eject   empties the recorder's tray; a medium the recorder wrote goes to its shelf\n"
    "          (<folder>/shelf/NN-<label>/)\n"
    "  shelf   lists the media on the recorder's shelf\n",
    &RunDrive};
// Has to follow kDriveCommand: static objects of one file are initialized in the order of their
// definitions.
const CommandRegistrar kDrive{kDriveCommand};

// An optical drive without a device path is a virtual recorder; with one, such as /dev/sr0, it is
// a real drive. Other drives go by their type, and a type not listed here is shown as a fixed
// disk.
const char* KindText(const plat::DriveEntry& drive) {
  if (drive.kind == plat::DriveKind::Optical) return drive.device.empty() ? "virtual recorder" : "optical drive";
  switch (drive.driveType) {
    case plat::DRIVE_REMOVABLE: return "removable disk";
    case plat::DRIVE_REMOTE: return "network drive";
    case plat::DRIVE_RAMDISK: return "RAM disk";
    default: return "fixed disk";
  }
}

// The switch has no default, so a compiler can point out a status added later; the return after it
// covers values outside the enumeration.
const char* StatusText(plat::MediumStatus status) {
  switch (status) {
    case plat::MediumStatus::NoMedium: return "no medium";
    case plat::MediumStatus::Blank: return "blank";
    case plat::MediumStatus::Appendable: return "appendable";
    case plat::MediumStatus::Closed: return "closed";
  }
  return "";
}

// The longest text has 13 characters, the width of the mode column in PrintMedium. A longer one
// would push the columns after it out of line.
const char* ModeText(plat::TrackMode mode) {
  switch (mode) {
    case plat::TrackMode::Audio: return "audio";
    case plat::TrackMode::Mode1: return "data (mode 1)";
    case plat::TrackMode::Mode2: return "data (mode 2)";
  }
  return "";
}

// Blocks as minutes, seconds and remaining blocks. At 75 blocks per second, 10000 blocks give
// 10000 / 4500 = 2 minutes, 133 % 60 = 13 seconds and 25 blocks: "02:13:25". The minutes are not
// wrapped into hours, so long data tracks show more than two digits.
std::string Msf(DWORD blocks) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", blocks / (kBlocksPerSecond * 60), (blocks / kBlocksPerSecond) % 60,
                blocks % kBlocksPerSecond);
  return text;
}

std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// "R", "r:" or "R:\" as a drive letter (upper case); 0 when it is none.
char16_t ParseLetter(const std::string& text) {
  // The length is limited first, then each character present is checked: "r", "R:" and "R:\" give
  // 'R', while "RX", "R:/" and "" give 0.
  if (text.empty() || text.size() > 3) return 0;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return 0;
  if (text.size() >= 2 && text[1] != ':') return 0;
  if (text.size() == 3 && text[2] != '\\') return 0;
  return static_cast<char16_t>(c);
}

// A CD-Text as one quoted item: a quote, a backslash and control characters escaped, so a
// disc's text never breaks the listing.
std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  // Goes through the UTF-8 bytes. Those of a character beyond ASCII are 0x80 or higher, so no test
  // below matches them and the character passes through whole.
  for (char c : Narrow(text)) {
    // Where char is signed, a byte such as 0xC3 is negative and would count as a control character
    // below 0x20; the unsigned value prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      // A tab becomes the four characters \x09, a line feed \x0A.
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Prints one line for each field that has a text. The index is also the CdTextField value, so the
// array has to stay in the order of that enumeration.
void PrintCdTextFields(const char* owner, const plat::CdTextFields& fields) {
  for (size_t f = 0; f < plat::kCdTextFieldCount; ++f) {
    if (fields[f].empty()) continue;
    std::printf("      %-9s %-10s %s\n", owner, plat::CdTextFieldName(static_cast<plat::CdTextField>(f)),
                Quoted(fields[f]).c_str());
  }
}

// An empty tray gets no line here, because PrintMedium has already reported it.
void PrintCdText(const plat::MediumInfo& medium) {
  if (medium.status == plat::MediumStatus::NoMedium) return;
  if (medium.cdText.empty()) {
    std::printf("    no CD-Text\n");
    return;
  }
  for (const auto& block : medium.cdText) {
    std::printf("    CD-Text block %u: language %u", block.index, block.language);
    if (!block.languageName.empty()) std::printf(" (%s)", block.languageName.c_str());
    // Genre code 0 is treated as no genre and left out.
    if (block.genreCode != 0) std::printf(", genre code %u", block.genreCode);
    std::printf("\n");
    PrintCdTextFields("disc", block.disc);
    for (const auto& [number, fields] : block.tracks) {
      char owner[16];
      // Track 5 becomes "track 05", which fits the owner column of nine characters in
      // PrintCdTextFields.
      std::snprintf(owner, sizeof owner, "track %02u", number);
      PrintCdTextFields(owner, fields);
    }
  }
}

// Serves both drive list and drive shelf. Without toc only the summary line is printed; with it
// the title and one line per track follow.
void PrintMedium(const plat::MediumInfo& medium, bool toc) {
  if (medium.status == plat::MediumStatus::NoMedium) {
    // Only hints at a read error; RunList prints its text. An unknown medium type is shown as "-".
    std::printf("    %s, no medium%s\n", medium.mediumType.empty() ? "-" : medium.mediumType.c_str(),
                medium.readError.empty() ? "" : " (its content cannot be read)");
    return;
  }
  std::printf("    %s, %s, %u of %u blocks used, %u free", medium.mediumType.c_str(), StatusText(medium.status),
              medium.UsedBlocks(), medium.capacityBlocks, medium.AvailableBlocks());
  if (!medium.label.empty()) std::printf(", label \"%s\"", Narrow(medium.label).c_str());
  // The signature is shown only for a medium that has tracks.
  if (!medium.tracks.empty()) std::printf(", signature 0x%08X", medium.signature);
  std::printf("\n");
  // The performer belongs to the title's line, so it appears only together with a title.
  if (toc && !medium.title.empty()) {
    std::printf("    %s", Quoted(medium.title).c_str());
    if (!medium.performer.empty()) std::printf(" by %s", Quoted(medium.performer).c_str());
    std::printf("\n");
  }
  if (!toc) return;
  if (medium.tracks.empty()) {
    std::printf("    no tracks\n");
    return;
  }
  for (const auto& track : medium.tracks) {
    // The length is given twice: in blocks, and by Msf as minutes, seconds and blocks.
    std::printf("    session %u  track %02u  %-13s  address %7u  length %7u (%s)", track.session, track.number,
                ModeText(track.mode), track.address, track.length, Msf(track.length).c_str());
    if (!track.title.empty()) std::printf("  %s", Quoted(track.title).c_str());
    if (!track.performer.empty()) std::printf(" by %s", Quoted(track.performer).c_str());
    std::printf("\n");
  }
}

int RunList(const std::vector<std::string>& args) {
  bool toc = false;
  bool cdText = false;
  // Starts at 1, since args[0] is the verb "list" itself.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--toc") {
      toc = true;
    } else if (args[i] == "--cdtext") {
      cdText = true;
    } else {
      return UsageError(kDriveCommand, "unknown option '" + args[i] + "'");
    }
  }
  plat::EnsureDefaultRecorder();
  bool unreadable = false;
  for (const auto& drive : plat::Drives()) {
    std::printf("%c:  %s", static_cast<char>(drive.letter), KindText(drive));
    // A real drive is shown with its device path; any other drive with its host folder, if it has
    // one.
    if (drive.kind == plat::DriveKind::Optical && !drive.device.empty()) {
      std::printf("  %s", drive.device.c_str());
    } else if (!drive.hostFolder.empty()) {
      std::printf("  %s", drive.hostFolder.c_str());
    }
    // The label of an optical medium is left to PrintMedium, which prints it with the medium's
    // state.
    if (drive.kind != plat::DriveKind::Optical && !drive.label.empty()) {
      std::printf("  label \"%s\"", Narrow(drive.label).c_str());
    }
    std::printf("\n");
    if (drive.kind != plat::DriveKind::Optical) continue;
    auto medium = plat::ReadMedium(drive.letter);
    // Without medium information the drive's own line stands alone, and the exit code is not
    // affected.
    if (!medium) continue;
    PrintMedium(*medium, toc);
    if (cdText) PrintCdText(*medium);
    // A read error does not end the listing: the remaining drives are still shown, and only the
    // exit code becomes 1. The message goes to stderr, apart from the listing on stdout.
    if (!medium->readError.empty()) {
      std::fprintf(stderr, "tallowmere: the medium in %c: cannot be read: %s\n", static_cast<char>(drive.letter),
                   medium->readError.c_str());
      unreadable = true;
    }
  }
  return unreadable ? 1 : 0;
}

// Takes one of two routes after parsing: --device registers a real drive and returns, anything
// else sets up a virtual recorder. On the recorder route each usage check comes before
// WriteRecorderSettings, so a refused command line changes neither the settings nor the drive
// table.
int RunAdd(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kDriveCommand, "drive add needs a drive letter");
  char16_t letter = ParseLetter(args[1]);
  if (!letter) return UsageError(kDriveCommand, "'" + args[1] + "' is not a drive letter");
  std::string medium, folder, device;
  plat::RecorderSettings settings;
  bool haveSettings = false;
  for (size_t i = 2; i < args.size(); ++i) {
    // The nested conditional picks the variable that receives the value, so when an option is
    // repeated its last value counts.
    if ((args[i] == "--medium" || args[i] == "--folder" || args[i] == "--device") && i + 1 < args.size()) {
      (args[i] == "--medium" ? medium : args[i] == "--folder" ? folder : device) = args[i + 1];
      ++i;
    } else if ((args[i] == "--write-buffer" || args[i] == "--capacity") && i + 1 < args.size()) {
      const std::string& value = args[i + 1];
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value around: "-18446744073709551615" would
      // come out as 1, hence the test for '-'. A number too large for it comes back as its largest
      // value, which the upper bound refuses.
      if (value.empty() || *end != '\0' || value[0] == '-' || n > 0xFFFFFFFFull) {
        return UsageError(kDriveCommand, "'" + value + "' is not a number for " + args[i]);
      }
      if (args[i] == "--write-buffer") {
        if (!plat::ValidWriteBufferBytes(n)) {
          return UsageError(kDriveCommand, "--write-buffer must be a multiple of 2048 from 2048 to 16777216");
        }
        settings.writeBufferBytes = static_cast<DWORD>(n);
      } else {
        if (n < 300) return UsageError(kDriveCommand, "--capacity must be at least 300 blocks");
        settings.capacityBlocks = static_cast<DWORD>(n);
      }
      // Records that a setting was given at all. The values could not tell: --write-buffer 65536
      // equals the default, yet must still be refused together with --device.
      haveSettings = true;
      ++i;
    } else {
      return UsageError(kDriveCommand, "unknown or incomplete option '" + args[i] + "'");
    }
  }
  if (!device.empty()) {
    if (!medium.empty() || !folder.empty() || haveSettings) {
      return UsageError(kDriveCommand, "--device goes without --medium, --folder, --write-buffer and --capacity");
    }
    if (letter == u'Z') return UsageError(kDriveCommand, "Z: is the host's root and cannot be an optical drive");
    std::string error;
    if (!plat::AddOpticalDevice(letter, device, &error)) {
      std::fprintf(stderr, "tallowmere: %s cannot be added as %c: %s\n", device.c_str(), static_cast<char>(letter),
                   error.c_str());
      return 1;
    }
    std::printf("%c: optical drive %s\n", static_cast<char>(letter), device.c_str());
    return 0;
  }
  if (medium.empty()) return UsageError(kDriveCommand, "drive add needs --medium TYPE");
  // The drive table outlives this working folder: a relative folder is stored absolute.
  if (!folder.empty()) {
    std::error_code error;
    // Normalizing works on the text alone, so the folder need not exist yet: from /home/disc,
    // "a/../b" becomes "/home/disc/b". The result counts only if error is clear, which is tested
    // next.
    std::string absolute = std::filesystem::absolute(folder, error).lexically_normal().string();
    if (error) return UsageError(kDriveCommand, "'" + folder + "' is not a usable folder");
    // Normalizing keeps a trailing slash, so "/media/discs/" is cut to "/media/discs". The length
    // test leaves the root "/" as it is.
    if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    folder = absolute;
  }
  // Refusing an unknown type here also lets the success message below use the found type without
  // another test.
  if (!plat::FindMediumType(medium)) return UsageError(kDriveCommand, "unknown medium type '" + medium + "'");
  if (letter == u'Z') return UsageError(kDriveCommand, "Z: is the host's root and cannot be a recorder");
  auto existing = plat::Drive(letter);
  // Only a host folder drive blocks the letter; an optical drive already there goes on to
  // AddRecorder.
  if (existing && existing->kind == plat::DriveKind::HostFolder) {
    std::fprintf(stderr, "tallowmere: %c: is a host folder drive; remove it first\n", static_cast<char>(letter));
    return 1;
  }
  // The settings are written first, and the || skips AddRecorder when that fails, so no recorder
  // is added without its settings.
  if (!plat::WriteRecorderSettings(letter, settings) || !plat::AddRecorder(letter, medium, folder)) {
    std::fprintf(stderr, "tallowmere: the recorder %c: cannot be added\n", static_cast<char>(letter));
    return 1;
  }
  std::printf("%c: virtual recorder with a blank %s", static_cast<char>(letter), plat::FindMediumType(medium)->name);
  // The capacity is read back from the loaded medium, not repeated from the option, and is 0 when
  // there is no medium information.
  if (settings.capacityBlocks) std::printf(" of %u blocks", plat::ReadMedium(letter) ? plat::ReadMedium(letter)->capacityBlocks : 0);
  std::printf(", write buffer %u bytes\n", settings.writeBufferBytes);
  return 0;
}

// The last argument is tried in a fixed order: the word "blank", then an existing path, then a
// medium on the shelf. A file therefore wins over a shelved medium of the same name, and a file
// named blank has to be given as "./blank". The count of 3 includes the verb.
int RunLoad(const std::vector<std::string>& args) {
  if (args.size() != 3) return UsageError(kDriveCommand, "drive load needs a drive letter and blank or an image");
  char16_t letter = ParseLetter(args[1]);
  if (!letter) return UsageError(kDriveCommand, "'" + args[1] + "' is not a drive letter");
  if (args[2] == "blank") {
    if (!plat::LoadBlankMedium(letter)) {
      std::fprintf(stderr, "tallowmere: %c: is not a virtual recorder\n", static_cast<char>(letter));
      return 1;
    }
    std::printf("%c: blank medium loaded\n", static_cast<char>(letter));
    return 0;
  }
  std::string error;
  std::error_code ec;
  // A path that cannot be examined counts as not existing, so the shelf is still searched.
  if (!std::filesystem::exists(args[2], ec)) {
    for (const auto& shelved : plat::ShelvedMedia(letter)) {
      // Matches the whole name or the part before the first '-': "03-Backup" is found as
      // "03-Backup" or "03", but not as "3". For a name without '-', find returns npos and substr
      // yields the whole name.
      if (shelved.name != args[2] && shelved.name.substr(0, shelved.name.find('-')) != args[2]) continue;
      // The first match decides: if it cannot be loaded, the command fails without trying another
      // medium or an image.
      if (!plat::LoadShelvedMedium(letter, args[2], &error)) {
        std::fprintf(stderr, "tallowmere: %s cannot be loaded into %c: %s\n", args[2].c_str(), static_cast<char>(letter),
                     error.c_str());
        return 1;
      }
      std::printf("%c: %s loaded from the shelf\n", static_cast<char>(letter), shelved.name.c_str());
      return 0;
    }
  }
  // Also reached by a name found neither as a file nor on the shelf; the user then sees the image
  // loader's error.
  if (!plat::LoadImageMedium(letter, args[2], &error)) {
    std::fprintf(stderr, "tallowmere: %s cannot be loaded into %c: %s\n", args[2].c_str(), static_cast<char>(letter),
                 error.c_str());
    return 1;
  }
  auto medium = plat::ReadMedium(letter);
  // size_t{0} keeps both branches of the conditional in the type that %zu expects.
  std::printf("%c: %s loaded, %zu track(s)\n", static_cast<char>(letter), args[2].c_str(),
              medium ? medium->tracks.size() : size_t{0});
  return 0;
}

int RunEject(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(kDriveCommand, "drive eject needs a drive letter");
  char16_t letter = ParseLetter(args[1]);
  if (!letter) return UsageError(kDriveCommand, "'" + args[1] + "' is not a drive letter");
  std::string shelved;
  // shelved starts empty and names the medium only if it went to the shelf; the second line of
  // output depends on that.
  if (!plat::EjectMedium(letter, &shelved)) {
    std::fprintf(stderr, "tallowmere: %c: cannot be ejected (not an optical drive)\n", static_cast<char>(letter));
    return 1;
  }
  std::printf("%c: ejected\n", static_cast<char>(letter));
  if (!shelved.empty()) std::printf("%c: the medium is on the shelf: %s\n", static_cast<char>(letter), shelved.c_str());
  return 0;
}

int RunShelf(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(kDriveCommand, "drive shelf needs a drive letter");
  char16_t letter = ParseLetter(args[1]);
  if (!letter) return UsageError(kDriveCommand, "'" + args[1] + "' is not a drive letter");
  auto drive = plat::Drive(letter);
  // A real optical drive, known by its device path, is refused as well: only virtual recorders
  // have a shelf here. The missing drive is tested first, because the other two conditions
  // dereference it.
  if (!drive || drive->kind != plat::DriveKind::Optical || !drive->device.empty()) {
    std::fprintf(stderr, "tallowmere: %c: is not a virtual recorder\n", static_cast<char>(letter));
    return 1;
  }
  auto media = plat::ShelvedMedia(letter);
  // An empty shelf is no failure: the loop below then does nothing and the exit code is 0.
  if (media.empty()) std::printf("%c: the shelf is empty\n", static_cast<char>(letter));
  for (const auto& medium : media) {
    std::printf("%s  %s\n", medium.name.c_str(), medium.folder.c_str());
    // Prints the state stored with the shelved medium, without loading it; false leaves out the
    // tracks.
    PrintMedium(medium.state, false);
  }
  return 0;
}

int RunDrive(const std::vector<std::string>& args) {
  // A call without arguments prints the help but returns 2 as a usage error, while help that was
  // asked for returns 0. The test for empty comes first and also covers args[0] below.
  if (args.empty() || WantsHelp(args)) {
    std::printf("%s", kDriveCommand.help);
    return args.empty() ? 2 : 0;
  }
  // The default recorder exists for every verb, so a first "drive load R ..." finds it.
  plat::EnsureDefaultRecorder();
  const std::string& verb = args[0];
  // Each verb gets the whole list with itself at args[0], so the drive letter is at args[1] and
  // the argument counts the functions check include the verb.
  if (verb == "list") return RunList(args);
  if (verb == "add") return RunAdd(args);
  if (verb == "load") return RunLoad(args);
  if (verb == "eject") return RunEject(args);
  if (verb == "shelf") return RunShelf(args);
  return UsageError(kDriveCommand, "unknown drive command '" + verb + "'");
}

}  // namespace

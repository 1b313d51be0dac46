/*
 * Builds disc image fixtures: an ISO 9660 volume in memory with a parallel Joliet tree, and a
 * BIN/CUE pair that can embed such volumes. The volume builder gives each folder and file its
 * block before it writes any directory record, because the records store those numbers. Both trees
 * point at the same file data but have their own directory blocks. The BIN/CUE writer goes through
 * the tracks with a running block address, which feeds the cue index, the raw sector headers and
 * the first block of an embedded volume.
 */
#include "support/CdImageBuilder.h"

#include <cdio/iso9660.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "platform/Text.h"

namespace cdfix {

namespace {

// Fixed layout at the start of a volume: blocks 0 to 15 stay zero as the system area, then come
// the descriptors and path tables at one block each. Directories start at kRootBlock and file data
// follows them.
constexpr uint32_t kPvdBlock = 16;
constexpr uint32_t kJolietBlock = 17;
constexpr uint32_t kTerminatorBlock = 18;
constexpr uint32_t kPathTableL = 19;
constexpr uint32_t kPathTableM = 20;
constexpr uint32_t kRootBlock = 21;

// Rounds up to whole blocks: 2048 bytes take 1, 2049 take 2, and 0 take none.
uint32_t BlocksFor(size_t bytes) { return static_cast<uint32_t>((bytes + kDataBytes - 1) / kDataBytes); }

std::string IsoName(const std::string& name, bool folder) { return folder ? name : name + ";1"; }

// One decimal digit per nibble, so 59 becomes 0x59; v must stay below 100.
uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// There are 75 blocks to a second: 4650 blocks print as "01:02:00".
std::string Msf(uint32_t blocks) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", blocks / (75 * 60), (blocks / 75) % 60, blocks % 75);
  return text;
}

// Stores v little-endian and then big-endian in eight bytes, as ISO 9660 records want: 0x12345678
// becomes 78 56 34 12 12 34 56 78.
void Both32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(v >> (8 * i));
    at[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

std::string Ucs2Be(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

// Appends a Joliet directory record (the name in UCS-2 big-endian, or "\0"/"\1" for the
// folder itself and its parent) at *used of the directory block.
void AddJolietRecord(uint8_t* dir, size_t* used, const std::string& name, uint32_t extent, uint32_t size, bool folder) {
  // The fixed part is 33 bytes and a record must have even length: a one-byte name gives 34, a
  // four-byte name 37, padded to 38. A folder has a single block, so its records together must fit
  // in 2048 bytes.
  size_t length = 33 + name.size();
  if (length % 2) ++length;
  uint8_t* r = dir + *used;
  // Only the nonzero bytes are set, so the target must be zeroed beforehand; the UTC offset in
  // byte 24, for one, stays 0.
  r[0] = static_cast<uint8_t>(length);
  Both32(r + 2, extent);
  Both32(r + 10, size);
  r[18] = 123;  // 2023-11-14 22:13:20 UTC, as the ISO records
  r[19] = 11;
  r[20] = 14;
  r[21] = 22;
  r[22] = 13;
  r[23] = 20;
  r[25] = folder ? ISO_DIRECTORY : 0;
  r[28] = 1;  // volume sequence number 1, both byte orders
  r[31] = 1;
  r[32] = static_cast<uint8_t>(name.size());
  std::memcpy(r + 33, name.data(), name.size());
  *used += length;
}

}  // namespace

std::vector<uint8_t> BuildIsoImage(const std::string& volumeId, const std::vector<IsoFile>& files,
                                   uint32_t firstBlock) {
  // Folders one level down, in name order, then file data.
  std::map<std::string, std::vector<const IsoFile*>> folders;  // "" is the root
  for (const auto& file : files) {
    size_t slash = file.path.find('/');
    // The path is cut at its first slash: "DIR/A.TXT" goes under "DIR", "A.TXT" under the root.
    folders[slash == std::string::npos ? "" : file.path.substr(0, slash)].push_back(&file);
  }
  // Creates the root entry even when every file lies in a folder; the loops over folders below
  // rely on it to set up the root directory.
  folders[""];
  std::map<std::string, uint32_t> folderBlock;
  uint32_t next = kRootBlock;
  // With one folder and one small file, the root takes block 21, the folder 22, their Joliet twins
  // 23 and 24 and the file 25, for a total of 26.
  folderBlock[""] = next++;
  for (const auto& [name, list] : folders) {
    if (!name.empty()) folderBlock[name] = next++;
  }
  std::map<std::string, uint32_t> jolietBlock;  // the same folders with Joliet records
  for (const auto& [name, list] : folders) jolietBlock[name] = next++;
  std::map<const IsoFile*, uint32_t> fileBlock;
  for (const auto& file : files) {
    fileBlock[&file] = next;
    // An empty file still takes one block, so that no two files share an extent number.
    next += std::max<uint32_t>(1, BlocksFor(file.content.size()));
  }
  const uint32_t total = next;
  std::vector<uint8_t> image(static_cast<size_t>(total) * kDataBytes, 0);
  auto block = [&](uint32_t n) { return image.data() + static_cast<size_t>(n) * kDataBytes; };
  time_t now = 1700000000;

  // Directory records go in name order, as ISO 9660 wants them.
  struct Record {
    std::string isoName;
    uint32_t extent;
    uint32_t size;
    bool folder;
  };
  std::map<std::string, std::vector<Record>> records;
  for (const auto& [name, list] : folders) {
    if (!name.empty()) records[""].push_back({IsoName(name, true), folderBlock[name], kDataBytes, true});
  }
  for (const auto& file : files) {
    size_t slash = file.path.find('/');
    std::string folder = slash == std::string::npos ? "" : file.path.substr(0, slash);
    std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    records[folder].push_back({IsoName(name, false), fileBlock[&file], static_cast<uint32_t>(file.content.size()), false});
    std::memcpy(block(fileBlock[&file]), file.content.data(), file.content.size());
  }
  uint8_t* root = block(folderBlock[""]);
  // Positions inside the image count from 0, and base is added only to numbers stored in records,
  // tables and descriptors. With firstBlock 1000 the root directory sits at image block 21 but is
  // recorded as 1021.
  const uint32_t base = firstBlock;
  for (const auto& [name, list] : folders) {
    // Writes the records for the folder itself and its parent, which is the root for every folder
    // at this depth. It has to run before entries are added, as they are appended behind these
    // two.
    iso9660_dir_init_new(block(folderBlock[name]), base + folderBlock[name], kDataBytes, base + folderBlock[""],
                         kDataBytes, &now);
  }
  for (auto& [folder, list] : records) {
    // Entries land in the order they are added, so the sort must come first.
    std::sort(list.begin(), list.end(), [](const Record& a, const Record& b) { return a.isoName < b.isoName; });
    for (const auto& record : list) {
      iso9660_dir_add_entry_su(block(folderBlock[folder]), record.isoName.c_str(), base + record.extent, record.size,
                               record.folder ? ISO_DIRECTORY : 0, nullptr, 0, &now);
    }
  }

  std::vector<uint8_t> table(kDataBytes, 0);
  iso9660_pathtable_init(table.data());
  // The L table holds little-endian numbers and the M table big-endian ones. The last argument is
  // the parent's entry number: the root is entry 1 and its own parent, so it goes in first.
  iso9660_pathtable_l_add_entry(table.data(), "", base + folderBlock[""], 1);
  std::vector<uint8_t> tableM(kDataBytes, 0);
  iso9660_pathtable_init(tableM.data());
  iso9660_pathtable_m_add_entry(tableM.data(), "", base + folderBlock[""], 1);
  for (const auto& [name, list] : folders) {
    if (name.empty()) continue;
    iso9660_pathtable_l_add_entry(table.data(), name.c_str(), base + folderBlock[name], 1);
    iso9660_pathtable_m_add_entry(tableM.data(), name.c_str(), base + folderBlock[name], 1);
  }
  std::memcpy(block(kPathTableL), table.data(), kDataBytes);
  std::memcpy(block(kPathTableM), tableM.data(), kDataBytes);
  // Comes after the directories and path tables because it takes the finished root directory and
  // the table size. Both tables hold the same entries, so one size serves for both.
  iso9660_set_pvd(block(kPvdBlock), volumeId.c_str(), "TALLOWMERE TESTS", "", "", base + total, root,
                  base + kPathTableL, base + kPathTableM, iso9660_pathtable_get_size(table.data()), &now);
  iso9660_set_evd(block(kTerminatorBlock));

  // Joliet: a supplementary descriptor (level 3) over directories of UCS-2 names.
  struct JolietRecord {
    // UCS-2 bytes, which contain zeros, so the length must come from size() and not from a
    // terminator.
    std::string name;
    uint32_t extent;
    uint32_t size;
    bool folder;
  };
  std::map<std::string, std::vector<JolietRecord>> joliet;
  for (const auto& [name, list] : folders) {
    if (!name.empty()) joliet[""].push_back({Ucs2Be(plat::Utf8ToUtf16(name)), jolietBlock[name], kDataBytes, true});
  }
  for (const auto& file : files) {
    size_t slash = file.path.find('/');
    std::string folder = slash == std::string::npos ? "" : file.path.substr(0, slash);
    std::string name = file.longName.empty() ? (slash == std::string::npos ? file.path : file.path.substr(slash + 1))
                                             : file.longName;
    // Points at the same extent as the ISO 9660 record; the content is stored once.
    joliet[folder].push_back({Ucs2Be(plat::Utf8ToUtf16(name)), fileBlock[&file], static_cast<uint32_t>(file.content.size()), false});
  }
  for (const auto& [name, list] : folders) {
    uint8_t* dir = block(jolietBlock[name]);
    size_t used = 0;
    // The folder and parent records must come first, so they stay out of the sorted list.
    AddJolietRecord(dir, &used, std::string(1, '\0'), base + jolietBlock[name], kDataBytes, true);
    AddJolietRecord(dir, &used, std::string(1, '\1'), base + jolietBlock[""], kDataBytes, true);
    auto& list2 = joliet[name];
    // Comparing big-endian names byte by byte orders them by their 16-bit units.
    std::sort(list2.begin(), list2.end(), [](const JolietRecord& a, const JolietRecord& b) { return a.name < b.name; });
    for (const auto& record : list2) AddJolietRecord(dir, &used, record.name, base + record.extent, record.size, record.folder);
  }
  uint8_t* svd = block(kJolietBlock);
  // Starts from the finished primary descriptor, so the fields not overwritten below, such as the
  // volume size, agree in both.
  std::memcpy(svd, block(kPvdBlock), kDataBytes);
  svd[0] = ISO_VD_SUPPLEMENTARY;
  std::string id = Ucs2Be(plat::Utf8ToUtf16(volumeId));
  std::memset(svd + 40, 0, 32);
  // The volume name field is 32 bytes, or 16 characters, padded with big-endian UCS-2 spaces (00
  // 20). Longer names are cut by the copy below.
  for (size_t i = 0; i + 1 < 32; i += 2) svd[40 + i + 1] = ' ';
  std::memcpy(svd + 40, id.data(), std::min<size_t>(id.size(), 32));
  std::memset(svd + 88, 0, 32);
  std::memcpy(svd + 88, "%/E", 3);
  size_t rootUsed = 0;
  std::vector<uint8_t> rootRecord(64, 0);
  AddJolietRecord(rootRecord.data(), &rootUsed, std::string(1, '\0'), base + jolietBlock[""], kDataBytes, true);
  // Replaces the copied root record, 33 bytes plus a one-byte name, so that Joliet readers start
  // in the Joliet tree instead of the ISO 9660 one.
  std::memcpy(svd + 156, rootRecord.data(), 34);
  return image;
}

bool WriteIsoImage(const std::string& path, const std::string& volumeId, const std::vector<IsoFile>& files) {
  auto image = BuildIsoImage(volumeId, files);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // A failed open also ends up here as false, since writing to a failed stream leaves it failed.
  return static_cast<bool>(out);
}

int16_t AudioSample(uint32_t track, uint32_t block, uint32_t i) {
  // Unsigned arithmetic wraps and the low 16 bits are kept: track 9, block 0, index 0 gives 71271
  // - 65536 = 5735.
  return static_cast<int16_t>((track * 7919u + block * 31u + i * 3u) & 0xFFFFu);
}

std::vector<uint8_t> AudioBlock(uint32_t track, uint32_t block) {
  std::vector<uint8_t> bytes(kCddaBytes);
  for (uint32_t i = 0; i < kCddaBytes / 2; ++i) {
    uint16_t v = static_cast<uint16_t>(AudioSample(track, block, i));
    // Low byte first whatever the host's byte order, as in a BIN file.
    bytes[2 * i] = static_cast<uint8_t>(v);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

std::string AudioTrackBytes(uint32_t track, uint32_t blocks) {
  std::string bytes;
  for (uint32_t b = 0; b < blocks; ++b) {
    auto block = AudioBlock(track, b);
    bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
  }
  return bytes;
}

CdImage WriteBinCue(const std::string& folder, const std::string& name, const std::vector<TrackSpec>& tracks,
                    const std::string& albumTitle, const std::string& albumPerformer) {
  CdImage image;
  image.bin = folder + "/" + name + ".bin";
  image.cue = folder + "/" + name + ".cue";
  std::ofstream bin(image.bin, std::ios::binary | std::ios::trunc);
  std::string cue;
  if (!albumTitle.empty()) cue += "TITLE \"" + albumTitle + "\"\n";
  if (!albumPerformer.empty()) cue += "PERFORMER \"" + albumPerformer + "\"\n";
  cue += "FILE \"" + name + ".bin\" BINARY\n";
  uint32_t address = 0;
  uint32_t session = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    TrackSpec spec = tracks[t];
    const uint32_t number = static_cast<uint32_t>(t + 1);
    // Works on a copy of the spec, so the caller's track stays as it was. Data given directly wins
    // over volumeId; a built volume gets the track's address, so its extents count from the start
    // of the disc.
    if (!spec.audio && spec.data.empty() && !spec.volumeId.empty()) spec.data = BuildIsoImage(spec.volumeId, spec.files, address);
    uint32_t blocks = spec.audio || spec.data.empty() ? spec.blocks : BlocksFor(spec.data.size());
    // The counter starts at 0, so a first track in session 1 gets its mark too.
    if (spec.session != session) {
      session = spec.session;
      char mark[32];
      std::snprintf(mark, sizeof mark, "REM SESSION %02u\n", session);
      cue += mark;
    }
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", number,
                  spec.audio ? "AUDIO" : spec.cooked ? "MODE1/2048" : "MODE1/2352");
    cue += line;
    if (!spec.title.empty()) cue += "    TITLE \"" + spec.title + "\"\n";
    if (!spec.performer.empty()) cue += "    PERFORMER \"" + spec.performer + "\"\n";
    cue += "    INDEX 01 " + Msf(address) + "\n";
    for (uint32_t b = 0; b < blocks; ++b) {
      if (spec.audio) {
        auto bytes = AudioBlock(number, b);
        bin.write(reinterpret_cast<const char*>(bytes.data()), kCddaBytes);
        continue;
      }
      if (spec.cooked) {
        std::vector<uint8_t> user(kDataBytes, 0);
        size_t at = static_cast<size_t>(b) * kDataBytes;
        // The last block is padded with zeros, and a data track without data consists of zero
        // blocks.
        if (at < spec.data.size()) {
          std::memcpy(user.data(), spec.data.data() + at, std::min<size_t>(kDataBytes, spec.data.size() - at));
        }
        bin.write(reinterpret_cast<const char*>(user.data()), kDataBytes);
        continue;
      }
      // A raw Mode 1 sector: sync, header (MSF in BCD, mode 1), user data; EDC/ECC left zero.
      std::vector<uint8_t> sector(kCddaBytes, 0);
      // The sync pattern is 00, ten bytes of FF, 00; bytes 0 and 11 keep the zero they were filled
      // with.
      std::memset(sector.data() + 1, 0xFF, 10);
      // Header times run 150 blocks (two seconds) ahead of the address: block 0 reads 00:02:00
      // here but 00:00:00 in the cue sheet.
      uint32_t msf = address + b + 150;
      sector[12] = Bcd(msf / (75 * 60));
      sector[13] = Bcd((msf / 75) % 60);
      sector[14] = Bcd(msf % 75);
      sector[15] = 1;
      size_t at = static_cast<size_t>(b) * kDataBytes;
      if (at < spec.data.size()) {
        std::memcpy(sector.data() + 16, spec.data.data() + at, std::min<size_t>(kDataBytes, spec.data.size() - at));
      }
      bin.write(reinterpret_cast<const char*>(sector.data()), kCddaBytes);
    }
    image.addresses.push_back(address);
    image.lengths.push_back(blocks);
    // Counts blocks, not bytes, so cooked and raw tracks advance it alike.
    address += blocks;
  }
  std::ofstream(image.cue, std::ios::trunc) << cue;
  return image;
}

}  // namespace cdfix

/*
 * Builds the ISO 9660 and Joliet structures of a volume as an in-memory block image: two directory
 * trees over one set of file extents. CheckTree refuses what the formats cannot hold, and LayOut
 * then writes the primary names and directory positions into the nodes. Serialize reads them back
 * from the same nodes, so LayOut has to come first and neither the tree nor the volume's start may
 * change in between. File extents are not assigned here; they must be in the nodes before
 * Serialize. EstimateBlocks works without a layout and leaves the tree alone.
 */
#include "IsoVolume.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <unordered_set>

#include "platform/Clock.h"

namespace iso {

namespace {

constexpr uint64_t kFileTimeUnixOffset = plat::kFileTimeUnixEpoch;
constexpr uint32_t kRecordFixed = 33;                              // a directory record without its name
// 33 fixed bytes plus a one-byte identifier; that length is odd, so no padding is added.
constexpr uint32_t kDotRecord = 34;                                // "." and ".."
constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;

// Rounds up: with 2048-byte blocks, 0 bytes take 0 blocks, 2048 take 1 and 2049 take 2.
uint32_t BlocksFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kDataBlockBytes - 1) / kDataBlockBytes); }

// A directory record of a name of len bytes: even total, padded after odd-length... ECMA-119
// pads the identifier when its length is even.
uint32_t RecordBytes(uint32_t nameBytes) { return kRecordFixed + nameBytes + (nameBytes % 2 == 0 ? 1 : 0); }
// The fixed part is 8 bytes, an even number, so here odd names are padded, the reverse of a
// directory record: 1 byte gives 10, 8 bytes give 16.
uint32_t PathRecordBytes(uint32_t nameBytes) { return 8 + nameBytes + (nameBytes % 2); }

// Records never cross a block: the bytes a directory takes with these record sizes.
uint32_t DirectoryBytes(const std::vector<uint32_t>& records) {
  // The "." and ".." records come first: 68 bytes.
  uint64_t at = 2 * kDotRecord;
  for (uint32_t size : records) {
    uint64_t left = kDataBlockBytes - at % kDataBlockBytes;
    // With 2048-byte blocks, a 46-byte record at 2040 has 8 bytes left, so it moves to 2048 and
    // ends at 2094. At a block boundary a whole block is left and nothing is skipped.
    if (size > left) at += left;
    at += size;
  }
  return BlocksFor(at) * kDataBlockBytes;
}

bool IsDChar(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'; }

// Each UTF-16 unit gives exactly one character, so the length is kept: "Read me" becomes
// "READ_ME".
std::string MapDChars(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    out.push_back(IsDChar(c) ? static_cast<char>(c) : '_');
  }
  return out;
}

size_t MaxBase(bool folder, int isoLevel, size_t extension) {
  if (isoLevel == 1) return 8;
  // A file's base, dot and extension share 30 characters: an extension of 3 leaves 26 for the
  // base, and none leaves 29. A folder has no dot or version and may use 31.
  return folder ? 31 : 30 - 1 - extension;
}
size_t MaxExtension(int isoLevel) { return isoLevel == 1 ? 3 : 8; }

void SplitName(std::u16string_view name, bool folder, int isoLevel, std::string* base, std::string* extension) {
  std::u16string_view stem = name, ext;
  if (!folder) {
    // The last dot splits a file name: "a.tar.gz" gives "A_TAR" and "GZ". Folder names are not
    // split, so their dots turn into underscores.
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) {
      stem = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
  }
  *extension = MapDChars(ext.substr(0, std::min(ext.size(), MaxExtension(isoLevel))));
  *base = MapDChars(stem);
  // A name such as ".txt" has nothing before its dot, and the base must not be empty.
  if (base->empty()) *base = "_";
  // The extension is cut first because the room for the base depends on its final length.
  base->resize(std::min(base->size(), MaxBase(folder, isoLevel, extension->size())));
}

std::string Identifier(const std::string& base, const std::string& extension, bool folder) {
  // The dot stays even without an extension, so "README" becomes "README.;1".
  return folder ? base : base + "." + extension + ";1";
}

std::u16string JolietName(const Node& node) { return node.folder ? node.name : node.name + u";1"; }

// The primary names of a folder's children, unique within it: a clash gets "~N" at the end of
// its base.
void MakePrimaryNames(Node& folder, int isoLevel) {
  // Files and folders share the set. A file's key always holds a dot and a folder's never does, so
  // the two cannot clash with each other.
  std::unordered_set<std::string> used;
  used.reserve(folder.children.size() * 2);
  for (Node& child : folder.children) {
    std::string base, extension;
    SplitName(child.name, child.folder, isoLevel, &base, &extension);
    std::string key = child.folder ? base : base + "." + extension;
    if (used.count(key)) {
      size_t limit = MaxBase(child.folder, isoLevel, extension.size());
      // Ends because the folder has finitely many names and n keeps rising.
      for (unsigned n = 1;; ++n) {
        std::string suffix = "~" + std::to_string(n);
        // Each try cuts the original base again so that base and suffix fit the limit: at level 1,
        // "LONGFILE" becomes "LONGFI~1" and, from the tenth clash on, "LONGF~10".
        std::string candidate = base.substr(0, std::min(base.size(), limit - std::min(limit, suffix.size()))) + suffix;
        key = child.folder ? candidate : candidate + "." + extension;
        if (!used.count(key)) {
          base = candidate;
          break;
        }
      }
    }
    // The first child with a name keeps it plain and later ones get a suffix, so the names depend
    // on the order of the children.
    used.insert(key);
    child.isoName = Identifier(base, extension, child.folder);
  }
}

// Sorts pointers, so the children keep their own order. The primary names must have been made
// before.
std::vector<const Node*> SortedIso(const Node& folder) {
  std::vector<const Node*> order;
  order.reserve(folder.children.size());
  for (const Node& child : folder.children) order.push_back(&child);
  std::sort(order.begin(), order.end(), [](const Node* a, const Node* b) { return a->isoName < b->isoName; });
  return order;
}

std::vector<const Node*> SortedJoliet(const Node& folder) {
  std::vector<const Node*> order;
  order.reserve(folder.children.size());
  for (const Node& child : folder.children) order.push_back(&child);
  // Comparing 16-bit units gives the same order as comparing the big-endian bytes written to the
  // disc.
  std::sort(order.begin(), order.end(), [](const Node* a, const Node* b) { return a->name < b->name; });
  return order;
}

// Folders in path-table order: level by level, each level by parent number, then by name.
// The number of a folder is its index + 1.
struct TableEntry {
  const Node* node;
  uint32_t parent;  // number of the parent
};
std::vector<TableEntry> PathTableOrder(const Node& root, bool joliet) {
  // The root is number 1 and its own parent.
  std::vector<TableEntry> order{{&root, 1}};
  // The list grows while it is scanned, which yields the levels in turn; an index is used because
  // push_back may move the elements. A root with A and B, and C inside A, gives root 1, A 2, B 3,
  // and C 4 with parent 2.
  for (size_t i = 0; i < order.size(); ++i) {
    auto children = joliet ? SortedJoliet(*order[i].node) : SortedIso(*order[i].node);
    for (const Node* child : children) {
      if (child->folder) order.push_back({child, static_cast<uint32_t>(i + 1)});
    }
  }
  return order;
}

uint32_t IsoNameBytes(const Node& node) { return static_cast<uint32_t>(node.isoName.size()); }
// Two bytes per unit, version included: "a.txt" has 5 + 2 = 7 units, so 14 bytes.
uint32_t JolietNameBytes(const Node& node) { return static_cast<uint32_t>(JolietName(node).size() * 2); }

uint32_t PathTableBytes(const std::vector<TableEntry>& order, bool joliet) {
  uint64_t bytes = 0;
  for (const TableEntry& entry : order) {
    // An empty name marks the root, whose identifier is a single zero byte. Only folders appear
    // here, so a Joliet name has no version to count.
    uint32_t name = entry.node->name.empty() ? 1 : (joliet ? entry.node->name.size() * 2 : IsoNameBytes(*entry.node));
    bytes += PathRecordBytes(name);
  }
  return static_cast<uint32_t>(bytes);
}

// ---- serialising ----

void Put16Le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put16Be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32Le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put32Be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// ISO 9660 stores many numbers twice, little-endian first: 1 becomes 01 00 00 01.
void Put16Both(uint8_t* p, uint32_t v) {
  Put16Le(p, v);
  Put16Be(p + 2, v);
}
void Put32Both(uint8_t* p, uint32_t v) {
  Put32Le(p, v);
  Put32Be(p + 4, v);
}

std::tm UtcOf(uint64_t fileTime) {
  // File times count 100 ns steps. Both branches round towards the past: one step before 1970
  // gives (1 + 9999999) / 10000000 = 1, so second -1 and not 0.
  int64_t seconds = fileTime >= kFileTimeUnixOffset ? static_cast<int64_t>((fileTime - kFileTimeUnixOffset) / 10000000ull)
                                                    : -static_cast<int64_t>((kFileTimeUnixOffset - fileTime + 9999999ull) / 10000000ull);
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The 7-byte recording time of a directory record (years since 1900, 0 to 255).
void PutRecordTime(uint8_t* p, uint64_t fileTime) {
  std::tm tm = UtcOf(fileTime);
  // One byte counts years from 1900, so the field spans 1900 to 2155.
  if (tm.tm_year < 0 || tm.tm_year > 255) {
    // Outside what the field holds: its first or last second.
    bool early = tm.tm_year < 0;
    tm = std::tm{};
    tm.tm_year = early ? 0 : 255;
    tm.tm_mon = early ? 0 : 11;
    tm.tm_mday = early ? 1 : 31;
    tm.tm_hour = early ? 0 : 23;
    tm.tm_min = early ? 0 : 59;
    tm.tm_sec = early ? 0 : 59;
  }
  p[0] = static_cast<uint8_t>(tm.tm_year);
  // tm counts months from 0, the record from 1.
  p[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  p[2] = static_cast<uint8_t>(tm.tm_mday);
  p[3] = static_cast<uint8_t>(tm.tm_hour);
  p[4] = static_cast<uint8_t>(tm.tm_min);
  p[5] = static_cast<uint8_t>(tm.tm_sec);
  p[6] = 0;  // GMT offset
}

// The 17-byte time of a volume descriptor; 0 gives "not specified".
void PutVolumeTime(uint8_t* p, uint64_t fileTime) {
  if (fileTime == 0) {
    // The sixteen digits are the character '0'; the offset byte after them is a binary 0.
    std::memset(p, '0', 16);
    p[16] = 0;
    return;
  }
  std::tm tm = UtcOf(fileTime);
  char text[32];
  // Fourteen digits of date and time and two of hundredths: 5 March 2024, 07:08:09 gives
  // "2024030507080900". The clamp keeps the year at four digits, so the text is always 16
  // characters.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(tm.tm_year + 1900, 1, 9999), tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(p, text, 16);
  p[16] = 0;
}

void PutAChars(uint8_t* p, size_t width, std::string_view text) {
  // Padding with spaces comes first and the text is laid over it; longer text is cut at the width.
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(width, text.size()));
}
void PutUcs2(uint8_t* p, size_t width, std::u16string_view text) {
  // Writes whole 2-byte characters only, so a width of 32 holds 16 of them, and the last byte of
  // an odd width would stay untouched.
  for (size_t i = 0; i + 1 < width; i += 2) {
    char16_t c = i / 2 < text.size() ? text[i / 2] : u' ';
    Put16Be(p + i, c);
  }
}

// One directory record at p; its size.
uint32_t PutRecord(uint8_t* p, uint32_t extent, uint32_t bytes, uint64_t time, uint8_t flags, const uint8_t* name,
                   uint32_t nameBytes) {
  uint32_t size = RecordBytes(nameBytes);
  // The length is one byte, so a record must stay below 256 bytes; keep that in mind when changing
  // the name limits.
  p[0] = static_cast<uint8_t>(size);
  p[1] = 0;
  Put32Both(p + 2, extent);
  Put32Both(p + 10, bytes);
  PutRecordTime(p + 18, time);
  p[25] = flags;
  p[26] = 0;
  p[27] = 0;
  Put16Both(p + 28, 1);
  p[32] = static_cast<uint8_t>(nameBytes);
  // The padding byte, if there is one, is not written: it is 0 because the image starts zeroed.
  std::memcpy(p + 33, name, nameBytes);
  return size;
}

std::vector<uint8_t> Ucs2Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) Put16Be(bytes.data() + 2 * i, text[i]);
  return bytes;
}

struct Writer {
  std::vector<uint8_t>& out;
  uint32_t start;
  // Extents count from the start of the medium, but the image begins at the volume's start: with
  // start 1000, block 1016 lies 16 blocks into the buffer.
  uint8_t* At(uint32_t block) { return out.data() + static_cast<size_t>(block - start) * kDataBlockBytes; }
};

// The directory of folder with its parent's extent, in one tree.
void PutDirectory(Writer& w, const Node& folder, const Node& parent, bool joliet, uint64_t sessionTime) {
  // A node without a time of its own takes the session's.
  auto timeOf = [sessionTime](const Node& n) { return n.fileTime ? n.fileTime : sessionTime; };
  uint32_t extent = joliet ? folder.jolietDir : folder.isoDir;
  uint32_t bytes = joliet ? folder.jolietDirBytes : folder.isoDirBytes;
  uint8_t* base = w.At(extent);
  uint32_t at = 0;
  // The standard names the folder itself with byte 0 and its parent with byte 1.
  const uint8_t dot = 0, dotdot = 1;
  at += PutRecord(base + at, extent, bytes, timeOf(folder), kFlagDirectory, &dot, 1);
  // For the root, the parent passed in is the root itself, so its ".." points back to it.
  at += PutRecord(base + at, joliet ? parent.jolietDir : parent.isoDir, joliet ? parent.jolietDirBytes : parent.isoDirBytes,
                  timeOf(parent), kFlagDirectory, &dotdot, 1);
  auto children = joliet ? SortedJoliet(folder) : SortedIso(folder);
  for (const Node* child : children) {
    std::vector<uint8_t> name =
        joliet ? Ucs2Bytes(JolietName(*child)) : std::vector<uint8_t>(child->isoName.begin(), child->isoName.end());
    uint32_t size = RecordBytes(static_cast<uint32_t>(name.size()));
    uint32_t left = kDataBlockBytes - at % kDataBlockBytes;
    // The skipped bytes stay zero, and a zero length byte tells readers that the block holds no
    // more records.
    if (size > left) at += left;
    uint8_t flags = static_cast<uint8_t>((child->folder ? kFlagDirectory : 0) | (child->hidden ? kFlagHidden : 0));
    // Folders have a directory in each tree, while a file has one extent that both trees point to.
    uint32_t childExtent = child->folder ? (joliet ? child->jolietDir : child->isoDir) : child->extent;
    uint32_t childBytes = child->folder ? (joliet ? child->jolietDirBytes : child->isoDirBytes)
                                        : static_cast<uint32_t>(child->size);
    // An empty file owns no blocks, so its record carries 0 whatever the node holds.
    if (!child->folder && child->size == 0) childExtent = 0;
    at += PutRecord(base + at, childExtent, childBytes, timeOf(*child), flags, name.data(),
                    static_cast<uint32_t>(name.size()));
  }
}

void PutPathTable(uint8_t* p, const std::vector<TableEntry>& order, bool joliet, bool bigEndian) {
  for (const TableEntry& entry : order) {
    std::vector<uint8_t> name;
    if (entry.node->name.empty()) {
      name.push_back(0);
    } else if (joliet) {
      name = Ucs2Bytes(entry.node->name);
    } else {
      name.assign(entry.node->isoName.begin(), entry.node->isoName.end());
    }
    // The stored length leaves out the padding byte, which PathRecordBytes adds to the step below.
    p[0] = static_cast<uint8_t>(name.size());
    p[1] = 0;
    uint32_t extent = joliet ? entry.node->jolietDir : entry.node->isoDir;
    if (bigEndian) {
      Put32Be(p + 2, extent);
      // Parent numbers have 16 bits, which is why the number of folders needs a limit; CheckTree
      // applies it.
      Put16Be(p + 6, entry.parent);
    } else {
      Put32Le(p + 2, extent);
      Put16Le(p + 6, entry.parent);
    }
    std::memcpy(p + 8, name.data(), name.size());
    p += PathRecordBytes(static_cast<uint32_t>(name.size()));
  }
}

// Sizes are in bytes; the four positions are block addresses on the medium.
struct Tables {
  uint32_t isoBytes = 0, jolietBytes = 0;
  uint32_t isoL = 0, isoM = 0, jolietL = 0, jolietM = 0;
};

Tables TableLayout(uint32_t start, uint32_t isoBytes, uint32_t jolietBytes) {
  Tables t;
  t.isoBytes = isoBytes;
  t.jolietBytes = jolietBytes;
  // The order is system area, descriptors, then the little-endian and big-endian ISO tables and
  // the same pair for Joliet. With tables of one block each, they lie at isoL, isoL + 1, isoL + 2
  // and isoL + 3. LayOut and Serialize both take the positions from here, so they agree.
  t.isoL = start + kSystemAreaBlocks + kDescriptorBlocks;
  t.isoM = t.isoL + BlocksFor(isoBytes);
  t.jolietL = t.isoM + BlocksFor(isoBytes);
  t.jolietM = t.jolietL + BlocksFor(jolietBytes);
  return t;
}

void PutDescriptor(uint8_t* p, const Node& root, const Volume& volume, uint32_t volumeEnd, const Tables& t, bool joliet) {
  // Type 1 is the primary descriptor, type 2 the supplementary one that carries Joliet.
  p[0] = joliet ? 2 : 1;
  std::memcpy(p + 1, "CD001", 5);
  p[6] = 1;
  std::string label = MapDChars(volume.label);
  if (joliet) {
    PutUcs2(p + 8, 32, u"TALLOWMERE");
    // The field holds 16 two-byte characters. The Joliet label keeps its case and characters,
    // while the primary one is reduced to capitals, digits and underscores.
    PutUcs2(p + 40, 32, std::u16string_view(volume.label).substr(0, std::min<size_t>(volume.label.size(), 16)));
    std::memcpy(p + 88, "%/E", 3);  // UCS-2 level 3
  } else {
    PutAChars(p + 8, 32, "TALLOWMERE");
    PutAChars(p + 40, 32, label);
  }
  Put32Both(p + 80, volumeEnd);
  Put16Both(p + 120, 1);
  Put16Both(p + 124, 1);
  Put16Both(p + 128, kDataBlockBytes);
  Put32Both(p + 132, joliet ? t.jolietBytes : t.isoBytes);
  // Unlike most numbers here, each table's position is stored in one byte order only, that of the
  // table it points to.
  Put32Le(p + 140, joliet ? t.jolietL : t.isoL);
  Put32Be(p + 148, joliet ? t.jolietM : t.isoM);
  const uint8_t dot = 0;
  // The root's record is embedded in the descriptor: 34 bytes from 156, ending where the next
  // field begins at 190.
  PutRecord(p + 156, joliet ? root.jolietDir : root.isoDir, joliet ? root.jolietDirBytes : root.isoDirBytes,
            volume.creationTime, kFlagDirectory, &dot, 1);
  // Four text fields of 128 bytes; unused ones must hold spaces, not zeros.
  for (size_t field : {190u, 318u, 446u, 574u}) {
    if (joliet) {
      PutUcs2(p + field, 128, field == 574u ? u"TALLOWMERE" : u"");
    } else {
      PutAChars(p + field, 128, field == 574u ? "TALLOWMERE" : "");
    }
  }
  for (size_t field : {702u, 739u, 776u}) {
    if (joliet) {
      PutUcs2(p + field, 36, u"");
      // These fields are 37 bytes wide: 18 two-byte characters fill 36, and the odd last byte gets
      // its space here.
      p[field + 36] = ' ';
    } else {
      PutAChars(p + field, 37, "");
    }
  }
  PutVolumeTime(p + 813, volume.creationTime);
  PutVolumeTime(p + 830, volume.creationTime);
  // The expiry and effective dates are left unspecified.
  PutVolumeTime(p + 847, 0);
  PutVolumeTime(p + 864, 0);
  p[881] = 1;
}

// Every folder in one tree, in path-table order, gets its directory extent from next on.
uint32_t PlaceDirectories(const std::vector<TableEntry>& order, uint32_t next, bool joliet) {
  for (const TableEntry& entry : order) {
    // The table holds const pointers, but LayOut starts from a modifiable root, so writing through
    // the cast is allowed.
    auto* folder = const_cast<Node*>(entry.node);
    std::vector<uint32_t> records;
    records.reserve(folder->children.size());
    for (const Node& child : folder->children) {
      records.push_back(RecordBytes(joliet ? JolietNameBytes(child) : IsoNameBytes(child)));
    }
    uint32_t bytes = DirectoryBytes(records);
    (joliet ? folder->jolietDir : folder->isoDir) = next;
    (joliet ? folder->jolietDirBytes : folder->isoDirBytes) = bytes;
    // The size is already a whole number of blocks, so the division is exact.
    next += bytes / kDataBlockBytes;
  }
  return next;
}

void MakeNames(Node& folder, int isoLevel) {
  // Names have to be unique within one folder only, so each folder is named on its own.
  MakePrimaryNames(folder, isoLevel);
  for (Node& child : folder.children) {
    if (child.folder) MakeNames(child, isoLevel);
  }
}

bool BeyondUcs2(std::u16string_view name) {
  // Surrogate halves stand for characters that UCS-2 cannot express, so one is enough to refuse
  // the name.
  return std::any_of(name.begin(), name.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
}

// Goes depth first and stops at the first refusal, leaving its reason and path in check. The order
// of the tests decides which reason is given when several apply.
bool CheckNode(const Node& folder, const std::u16string& path, uint32_t level, bool deep, Check* check,
               uint64_t* folders) {
  for (const Node& child : folder.children) {
    std::u16string childPath = path + u"\\" + child.name;
    Refusal refusal = Refusal::None;
    if (child.name.size() > kMaxJolietName) {
      refusal = Refusal::NameTooLong;
    } else if (BeyondUcs2(child.name)) {
      refusal = Refusal::NameBeyondUcs2;
    } else if (!child.folder && child.size > kMaxFileBytes) {
      refusal = Refusal::FileTooLarge;
    } else if (child.folder && !deep && level + 1 > kMaxDepth) {
      // level is that of the folder being read, so a child folder sits at level + 1: were the
      // limit 8, a folder inside one at level 8 would be refused.
      refusal = Refusal::TooDeep;
    }
    if (refusal != Refusal::None) {
      *check = {refusal, childPath};
      return false;
    }
    if (child.folder) {
      ++*folders;
      if (!CheckNode(child, childPath, level + 1, deep, check, folders)) return false;
    }
  }
  return true;
}

}  // namespace

std::string PrimaryBase(std::u16string_view name, bool folder, int isoLevel) {
  std::string base, extension;
  SplitName(name, folder, isoLevel, &base, &extension);
  // No clash is resolved here, so the identifier in the finished volume may carry a "~N" instead.
  return Identifier(base, extension, folder);
}

uint64_t FileTimeFromUnix(int64_t seconds) {
  return static_cast<uint64_t>(seconds * 10000000ll + static_cast<int64_t>(kFileTimeUnixOffset));
}

Check CheckTree(const Node& root, bool deepDirectories) {
  Check check;
  uint64_t folders = 0;
  // The root has level 1 and an empty path, so reported paths begin with a backslash, as in
  // "\folder\file".
  if (!CheckNode(root, u"", 1, deepDirectories, &check, &folders)) return check;
  // The root is a folder of the path table too.
  if (folders + 1 > kMaxFolders) check = {Refusal::TooManyFolders, u"\\"};
  return check;
}

uint32_t LayOut(Node& root, const Volume& volume) {
  // Names come first, because the sort order, the table sizes and the record sizes all depend on
  // them.
  MakeNames(root, volume.isoLevel);
  auto isoOrder = PathTableOrder(root, false);
  auto jolietOrder = PathTableOrder(root, true);
  Tables t = TableLayout(volume.start, PathTableBytes(isoOrder, false), PathTableBytes(jolietOrder, true));
  // Directories begin after the last path table, so the table sizes must be known before any is
  // placed.
  uint32_t next = t.jolietM + BlocksFor(t.jolietBytes);
  next = PlaceDirectories(isoOrder, next, false);
  next = PlaceDirectories(jolietOrder, next, true);
  // The number of blocks from the volume's start to the end of the last directory, the size that
  // Serialize needs as fsBlocks.
  return next - volume.start;
}

uint32_t EstimateBlocks(const Node& root, int isoLevel, uint32_t spareEntries) {
  // Primary names are at most 14 (level 1) or 32 bytes with the version, and a path-table name
  // at most 31; Joliet names are exact. The greedy packing is monotone in the record sizes, so
  // larger records bound the real directories.
  const uint32_t isoRecord = RecordBytes(isoLevel == 1 ? 14 : 32);
  // 16 bytes at level 1 (8 + 8), otherwise 40 (8 + 31 and one of padding).
  const uint32_t isoPath = PathRecordBytes(isoLevel == 1 ? 8 : 31);
  // The 2 is for the ";1" that file names get.
  const uint32_t spareJoliet = RecordBytes(static_cast<uint32_t>((kMaxJolietName + 2) * 2));
  uint64_t blocks = kSystemAreaBlocks + kDescriptorBlocks;
  // Each table starts with the root's entry, 10 bytes for its one-byte name.
  uint64_t isoTable = PathRecordBytes(1), jolietTable = PathRecordBytes(1);
  std::vector<const Node*> pending{&root};
  while (!pending.empty()) {
    const Node* folder = pending.back();
    pending.pop_back();
    std::vector<uint32_t> iso(folder->children.size(), isoRecord), joliet;
    joliet.reserve(folder->children.size() + (folder == &root ? spareEntries : 0));
    for (const Node& child : folder->children) {
      joliet.push_back(RecordBytes(JolietNameBytes(child)));
      if (child.folder) {
        pending.push_back(&child);
        isoTable += isoPath;
        jolietTable += PathRecordBytes(static_cast<uint32_t>(child.name.size() * 2));
      }
    }
    if (folder == &root) {
      // The spare entries are expected in the root, so only its directories grow.
      iso.insert(iso.end(), spareEntries, isoRecord);
      joliet.insert(joliet.end(), spareEntries, spareJoliet);
    }
    blocks += DirectoryBytes(iso) / kDataBlockBytes + DirectoryBytes(joliet) / kDataBlockBytes;
  }
  // Each table is written in two byte orders, hence the factor 2. A spare entry may turn out to be
  // a folder, so it is counted in the tables as well as in the root.
  blocks += 2 * BlocksFor(isoTable + spareEntries * static_cast<uint64_t>(isoPath)) +
            2 * BlocksFor(jolietTable + spareEntries * static_cast<uint64_t>(PathRecordBytes(kMaxJolietName * 2)));
  // Capped so that an enormous tree does not wrap round to a small figure.
  return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
}

std::vector<uint8_t> Serialize(const Node& root, const Volume& volume, uint32_t fsBlocks, uint32_t volumeEnd) {
  // The zero fill matters: the system area, padding bytes, block ends and unset descriptor fields
  // are never written afterwards.
  std::vector<uint8_t> out(static_cast<size_t>(fsBlocks) * kDataBlockBytes, 0);
  Writer w{out, volume.start};
  auto isoOrder = PathTableOrder(root, false);
  auto jolietOrder = PathTableOrder(root, true);
  Tables t = TableLayout(volume.start, PathTableBytes(isoOrder, false), PathTableBytes(jolietOrder, true));
  uint32_t descriptors = volume.start + kSystemAreaBlocks;
  PutDescriptor(w.At(descriptors), root, volume, volumeEnd, t, false);
  PutDescriptor(w.At(descriptors + 1), root, volume, volumeEnd, t, true);
  uint8_t* end = w.At(descriptors + 2);
  // Type 255 ends the descriptor set; readers stop looking there.
  end[0] = 255;
  std::memcpy(end + 1, "CD001", 5);
  end[6] = 1;
  PutPathTable(w.At(t.isoL), isoOrder, false, false);
  PutPathTable(w.At(t.isoM), isoOrder, false, true);
  PutPathTable(w.At(t.jolietL), jolietOrder, true, false);
  PutPathTable(w.At(t.jolietM), jolietOrder, true, true);
  // The parent of each folder: the path-table entries carry it.
  for (bool joliet : {false, true}) {
    const auto& order = joliet ? jolietOrder : isoOrder;
    // Folder numbers start at 1 and the list at 0, hence the minus 1. The root's parent number is
    // 1, which leads back to itself.
    for (const TableEntry& entry : order) PutDirectory(w, *entry.node, *order[entry.parent - 1].node, joliet, volume.creationTime);
  }
  return out;
}

}  // namespace iso

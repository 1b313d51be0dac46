#pragma once
// The ISO 9660 + Joliet file system of one session: primary names, the directory tree with
// its path tables and directory records, and the volume descriptors, in 2048-byte blocks.
//
// A session is a whole volume that starts at its first block on the medium: 16 blocks of
// system area, the primary and the Joliet descriptor and the set terminator, the four path
// tables (L and M of each tree), the primary directories, then the Joliet directories. Files
// lie elsewhere at the extents they are given (earlier sessions' files keep theirs), so a
// later session references what earlier ones wrote.
//
// Names: Joliet names are the long names (UCS-2, at most kMaxJolietName units, ";1" added to
// files); primary names follow the ISO level: level 1 gives 8.3 names, any other level names
// of up to 31 characters, both of d-characters, made unique within their folder. Times are
// UTC, truncated to the second. A hidden node gets the existence flag.
//
// Plain data, no locks: one thread builds and writes a volume.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Units.h"

namespace iso {

constexpr uint32_t kSystemAreaBlocks = 16;
constexpr size_t kMaxJolietName = 103;          // UTF-16 units, as mkisofs -joliet-long
constexpr uint32_t kMaxFolders = 65535;         // path-table parent numbers are 16-bit
constexpr uint32_t kMaxDepth = 8;               // ISO 9660 levels, the root counted
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;  // one extent; 4 GiB and more is refused

struct Node {
  std::u16string name;    // long name; empty for the root
  bool folder = false;
  bool hidden = false;
  uint64_t size = 0;      // file bytes
  uint64_t fileTime = 0;  // FILETIME (100 ns since 1601, UTC); 0: the session's time
  uint32_t extent = 0;    // a file's first block, set before Serialize
  std::vector<Node> children;

  // Made by LayOut.
  std::string isoName;    // primary identifier ("NAME.EXT;1", a folder "NAME")
  uint32_t isoDir = 0, isoDirBytes = 0;
  uint32_t jolietDir = 0, jolietDirBytes = 0;
};

// Why a tree cannot be written; None when it can.
enum class Refusal { None, FileTooLarge, TooManyFolders, NameTooLong, NameBeyondUcs2, TooDeep };
struct Check {
  Refusal refusal = Refusal::None;
  std::u16string path;  // the node concerned, "\a\b"
};
// The first refusal of the tree in depth-first order (the folder count last).
Check CheckTree(const Node& root, bool deepDirectories);

struct Volume {
  std::u16string label;       // "Volume Label"
  uint64_t creationTime = 0;  // FILETIME of the session
  int isoLevel = 0;           // 1: 8.3 names; others: 31 characters
  uint32_t start = 0;         // the session's first block
};

// Makes the primary names, sorts nothing in place, and gives every folder its directory
// extents from start + descriptors + path tables on. Returns the blocks the file system takes
// from start (system area included).
uint32_t LayOut(Node& root, const Volume& volume);

// An upper bound of LayOut's answer for the tree, whatever primary names it would make, with
// room for spareEntries more entries in the root.
uint32_t EstimateBlocks(const Node& root, int isoLevel, uint32_t spareEntries);

// The file-system blocks [start, start + fsBlocks) of a laid-out tree; volumeEnd is the block
// after the session's last (the volume space size).
std::vector<uint8_t> Serialize(const Node& root, const Volume& volume, uint32_t fsBlocks, uint32_t volumeEnd);

// The three descriptor blocks (primary, Joliet, terminator) inside Serialize's output, which
// also go to block 16 of the medium.
constexpr uint32_t kDescriptorBlocks = 3;

// ISO 9660 identifier helpers, exposed for tests.
std::string PrimaryBase(std::u16string_view name, bool folder, int isoLevel);
uint64_t FileTimeFromUnix(int64_t seconds);

}  // namespace iso

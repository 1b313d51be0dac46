#pragma once
// What the disc and hard-disk writers keep per run and between discs: the writer's state, the
// position where a disc resumes, the record of a file split over discs, and the per-run
// context with the engine buffer that the file stream fills.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "runtime/InterfacePtr.h"
#include "runtime/SpanFileRecord.h"
#include "runtime/Units.h"

enum WriterState : ULONG {
  kWriterRunning = 1,
  kWriterDiscFull = 2,    // the layout continues on the next disc
  kWriterDone = 3,        // everything written; further runs are refused
  kWriterFailed = 4,      // engine, tree or target
  kWriterSourceFailed = 5,
  kWriterRunFailed = 6,
  kWriterCancelled = 7,   // further runs are refused
};

// Write flags of the file stream: raw bytes (0), compressed, enciphered.
enum WriteFlag : ULONG { kWriteCompress = 0x1, kWriteEncipher = 0x2 };

// Bytes the stream reads from a source at a time.
constexpr ULONG kStreamReadBytes = 0x10000;
// A disc is full when fewer blocks than this are left before a read.
constexpr ULONG kDiscFullMargin = 512;
// Blocks kept free beyond the layout file for the special files when their owner does not
// measure them.
constexpr ULONG kSpecialFilesReserve = 2560;
// The highest disc number a layout file can carry (two digits).
constexpr ULONG kMaxDiscNumber = 99;

// Where writing stands in the walk: for a file its folder's path of positions (each a child
// index in walk order) and the byte offset reached.
struct ResumePoint {
  std::vector<ULONG> path;  // walk-order keys from the root down to the file
  ULONGLONG offset = 0;
};

// The extent of the file written last: the 16 bytes handed to the tree.
struct FileExtent {
  ULONGLONG length = 0;
  ULONG start = 0;
  ULONG zero = 0;
};
static_assert(sizeof(FileExtent) == 16);

struct WriteContext {
  InterfacePtr<IEngineWriter> writer;
  InterfacePtr<IWriterTrack> dataTrack;
  InterfacePtr<IWriterTrack> fileSystemTrack;
  ULONG nextWriteAddress = 0;  // the block after the last one handed to the buffer
  ULONG fileSystemStart = 0;
  ULONG freeBlocks = 0;
  ULONG dataLimit = 0;  // the first block file data may not take
  // The engine buffer: lent by the data track (disc) or owned (hard disk).
  BYTE* buffer = nullptr;
  ULONG bufferBytes = 0;
  ULONG bufferUsed = 0;
  ULONG bufferAddress = 0;          // the disc block the buffer's first byte goes to
  std::vector<BYTE> ownedBuffer;    // the hard-disk writer's buffer
  std::vector<BYTE> readBuffer;     // one source read
  std::vector<BYTE> overflow;       // stream output that did not fit the buffer
  FileExtent extent;
  ULONGLONG streamBytes = 0;        // stream bytes of the file copied last (its length on the target)
  bool extentValid = false;         // extent describes the file visited last
  std::optional<SpanFileRecord> carried;
  std::optional<SpanFileRecord> created;
  ResumePoint resume;               // where this disc starts
  bool lastDisc = false;
  IProgress* progress = nullptr;    // the write operation's progress; not owned

  // Blocks still free for file data.
  ULONG FreeLeft() const {
    const ULONG taken = bufferAddress + (bufferUsed + kDataBlockBytes - 1) / kDataBlockBytes;
    return taken < dataLimit ? dataLimit - taken : 0;
  }
};

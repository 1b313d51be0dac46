#pragma once
// CFileDataStream: the byte stream both layout writers make of each source file. Without write
// flags a file's bytes pass unchanged; with them the stream is a head (2 bytes, or the
// cryptographor's 1,024 with bytes 0 and 1 replaced), the source in chunks of 64 KiB, each
// compressed when that makes it shorter and then enciphered, and for compressed files a
// trailer: a 16-bit entry per chunk (its stored length when compressed, 0 when stored as
// read), the source bytes of the last chunk (1 to 65536, 65536 for an empty source) and the
// trailer's size (2 x chunks + 8), both 32-bit little-endian and never enciphered.
//
// Chunks are independent, so reading and compression run ahead on worker threads (a window of
// chunks bounded by the thread count, across the files planned next); everything else is
// committed in stream order on the writer's thread: the chunk entry, encipherment and the
// bytes handed to the writer. The bytes are those of one thread for every thread count, and
// so are the stops: a disc full, a cancel or a failure is decided before the
// chunk it stops at, chunks read past it are dropped and files opened ahead are closed.
//
// Threads: WriteFile, Plan, Abort and the target's calls run on the writer's thread; the
// workers only read sources and compress. m_lock guards the planned files and their chunks.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Types.h"

class CCryptographor;

// Write flags of the stream.
enum StreamWriteFlag : ULONG { kStreamCompress = 0x1, kStreamEncipher = 0x2 };

constexpr ULONG kStreamChunkBytes = 0x10000;
// Output room given to the compressor for one chunk.
constexpr ULONG kStreamCompressRoom = 0x10100;
// Byte 0 of a stream's head.
constexpr BYTE kStreamHeadFormat = 8;
constexpr ULONG kStreamPlainHeadBytes = 2;
constexpr ULONG kStreamCipherHeadBytes = 1024;

// The compressor's entry, shaped like zlib's compress2; null stores every chunk as read.
using Compress2Function = int (*)(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                                  unsigned long sourceLength, int level);

// Where the stream goes: the writer's engine buffer, which it flushes to the engine track or to
// the hard-disk target as it fills, and pads and flushes at the file's end.
class IStreamTarget {
 public:
  virtual ~IStreamTarget() = default;
  // The next stream bytes of the file; false stops the stream (the target failed).
  virtual bool Put(const BYTE* data, ULONG size) = 0;
  // Asked before each chunk of a file that may be cut: true to go on; false stops the file
  // there, *cancelled telling a cancel from a full disc.
  virtual bool BeforeChunk(bool* cancelled) = 0;
};

// The cipher of enciphered streams: the cryptographor's start, write and finish.
class IStreamCipher {
 public:
  virtual ~IStreamCipher() = default;
  virtual bool StartEncrypt(BYTE* head, ULONG capacity, ULONG* size) = 0;
  virtual HRESULT Write(BYTE* buffer, ULONG* outLength, ULONG length) = 0;
  virtual void Finish() = 0;
};

// The cryptographor as the stream's cipher (not owned; outlives the adapter).
class CCryptographorStreamCipher : public IStreamCipher {
 public:
  explicit CCryptographorStreamCipher(CCryptographor* cryptographor) : m_cryptographor(cryptographor) {}
  bool StartEncrypt(BYTE* head, ULONG capacity, ULONG* size) override;
  HRESULT Write(BYTE* buffer, ULONG* outLength, ULONG length) override;
  void Finish() override;

 private:
  CCryptographor* m_cryptographor;  // not owned
};

struct StreamSource {
  std::u16string path;  // Windows form
  ULONG flags = 0;
  ULONGLONG offset = 0;  // where in the source this stream starts (a file continued on a new disc)
  bool operator==(const StreamSource&) const = default;
};

enum class StreamOutcome {
  Done,           // the whole source (to its size at opening) is out
  DiscFull,       // stopped before a chunk: the part read is finished (trailer written); with
                  // nothing of the file read, nothing goes out
  Cancelled,      // stopped before a chunk; nothing more of the file is written
  TargetFailed,   // a flush, the head, the cipher or the engine buffer (writer state 4)
  SourceFailed,   // the source could not be opened or read (writer state 5)
};

struct StreamFileResult {
  StreamOutcome outcome = StreamOutcome::Done;
  ULONGLONG sourceBytes = 0;  // source bytes committed from the offset on
  ULONGLONG streamBytes = 0;  // stream bytes handed to the target
};

class CFileDataStream {
 public:
  // threads: compression workers (0 takes the core count). cipher: for enciphered files (not
  // owned, may be null when no file enciphers).
  explicit CFileDataStream(ULONG threads = 0, IStreamCipher* cipher = nullptr);
  ~CFileDataStream();
  CFileDataStream(const CFileDataStream&) = delete;
  CFileDataStream& operator=(const CFileDataStream&) = delete;

  // The compressor (zlib's compress2 unless set); null stands for a missing zlib.
  void SetCompressor(Compress2Function compressor) { m_compressor = compressor; }

  // Files that will follow, in order, for reading ahead.
  void Plan(const std::vector<StreamSource>& sources);
  // Streams one file into the target; mayCut asks the target before each chunk.
  StreamFileResult WriteFile(const StreamSource& source, IStreamTarget& target, bool mayCut);
  // Drops everything read ahead; files opened ahead are closed.
  void Abort();

  ULONG Threads() const { return static_cast<ULONG>(m_workers.size()); }

 private:
  struct Chunk;
  struct Job;
  void WorkerLoop();
  std::shared_ptr<Job> ClaimableJob();
  void ReadAndCompress(Job& job, Chunk& chunk);
  // Waits for chunk index of the front job: null when the source has no more chunks.
  std::unique_ptr<Chunk> TakeChunk(Job& job, ULONG index);
  void DropJob(Job& job);  // with m_lock held
  void FinishFront();

  IStreamCipher* m_cipher;  // not owned
  Compress2Function m_compressor;

  std::mutex m_lock;
  std::condition_variable m_workReady;  // a chunk may be claimed
  std::condition_variable m_chunkReady;  // a chunk was read, or a file opened
  std::deque<std::shared_ptr<Job>> m_jobs;
  size_t m_inFlight = 0;  // chunks claimed or ready and not yet committed
  size_t m_window = 0;
  bool m_quit = false;
  std::vector<std::thread> m_workers;
};

// The file data stream: chunks read and compressed ahead on workers, committed in order.
#include "backup/FileDataStream.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "backup/Cryptographor.h"
#include "platform/FileApi.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

namespace {

// Chunks each worker may have ahead of the commit: enough to keep it busy while the writer
// commits, few enough that memory per run stays fixed.
constexpr size_t kChunksPerWorker = 4;

void PutLe32(std::vector<BYTE>& out, ULONG value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}


bool PutCounted(IStreamTarget& target, const BYTE* data, ULONG size, StreamFileResult& result) {
  if (size == 0) return true;
  if (!target.Put(data, size)) return false;
  result.streamBytes += size;
  return true;
}

}  // namespace

bool CCryptographorStreamCipher::StartEncrypt(BYTE* head, ULONG capacity, ULONG* size) {
  return m_cryptographor && m_cryptographor->StartEncrypt(head, capacity, size);
}

HRESULT CCryptographorStreamCipher::Write(BYTE* buffer, ULONG* outLength, ULONG length) {
  return m_cryptographor ? m_cryptographor->Write(buffer, outLength, length) : BO_E_BUSY;
}

void CCryptographorStreamCipher::Finish() {
  if (m_cryptographor) m_cryptographor->Finish();
}

enum class ChunkStatus { Data, End, Error };

struct CFileDataStream::Chunk {
  ULONG index = 0;
  ChunkStatus status = ChunkStatus::Data;
  bool last = false;          // the source ended inside this chunk (it shrank since opening)
  ULONG sourceBytes = 0;
  ULONG entry = 0;            // chunk-table entry: stored length when compressed, else 0
  std::vector<BYTE> bytes;    // what goes out (before encipherment)
};

struct CFileDataStream::Job {
  StreamSource source;
  bool opened = false;
  bool openFailed = false;
  // Set under the stream's lock; read by a worker that holds only readLock.
  std::atomic<bool> dropped{false};
  ULONGLONG size = 0;         // source bytes from the offset, counted at opening
  ULONG chunkCount = 0;
  ULONG nextClaim = 0;
  ULONG readsDone = 0;        // the file closes when every counted chunk is read
  std::map<ULONG, std::unique_ptr<Chunk>> ready;
  std::mutex readLock;        // guards file (one reader at a time)
  plat::FileHandle file;
};

CFileDataStream::CFileDataStream(ULONG threads, IStreamCipher* cipher) : m_cipher(cipher), m_compressor(&::compress2) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  m_window = kChunksPerWorker * threads;
  m_workers.reserve(threads);
  for (ULONG i = 0; i < threads; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

CFileDataStream::~CFileDataStream() {
  {
    std::lock_guard guard(m_lock);
    m_quit = true;
    for (auto& job : m_jobs) DropJob(*job);
    m_jobs.clear();
  }
  m_workReady.notify_all();
  for (auto& worker : m_workers) worker.join();
}

void CFileDataStream::Plan(const std::vector<StreamSource>& sources) {
  {
    std::lock_guard guard(m_lock);
    for (const auto& source : sources) {
      auto job = std::make_shared<Job>();
      job->source = source;
      m_jobs.push_back(std::move(job));
    }
  }
  m_workReady.notify_all();
}

void CFileDataStream::Abort() {
  std::lock_guard guard(m_lock);
  for (auto& job : m_jobs) DropJob(*job);
  m_jobs.clear();
}

void CFileDataStream::DropJob(Job& job) {
  job.dropped = true;
  m_inFlight -= job.ready.size();
  job.ready.clear();
  // Chunks claimed but not read yet are uncounted by their workers when they see the drop.
  m_workReady.notify_all();
}

std::shared_ptr<CFileDataStream::Job> CFileDataStream::ClaimableJob() {
  // Files opened ahead are bounded like the chunks, so small files cannot pile up.
  size_t opened = 0;
  for (auto& job : m_jobs) {
    if (job->openFailed) return nullptr;  // nothing after a failed file is read ahead
    if (!job->opened) return opened < m_window ? job : nullptr;
    if (job->nextClaim < job->chunkCount) return job;
    ++opened;
  }
  return nullptr;
}

void CFileDataStream::WorkerLoop() {
  std::unique_lock lock(m_lock);
  for (;;) {
    std::shared_ptr<Job> job;
    m_workReady.wait(lock, [&] { return m_quit || (m_inFlight < m_window && (job = ClaimableJob())); });
    if (m_quit) return;
    if (!job->opened) {
      // Opened on a worker under the lock, so the sizes are counted in plan order.
      job->opened = true;
      uint64_t size = 0;
      if (job->file.Open(job->source.path) != 0 || job->file.GetSize(&size) != 0) {
        job->openFailed = true;
        job->file.Close();
      } else {
        job->size = size > job->source.offset ? size - job->source.offset : 0;
        job->chunkCount = static_cast<ULONG>((job->size + kStreamChunkBytes - 1) / kStreamChunkBytes);
        if (job->chunkCount == 0) job->file.Close();
      }
      m_chunkReady.notify_all();
      continue;
    }
    auto chunk = std::make_unique<Chunk>();
    chunk->index = job->nextClaim++;
    ++m_inFlight;
    lock.unlock();
    ReadAndCompress(*job, *chunk);
    lock.lock();
    if (job->dropped) {
      --m_inFlight;
      m_workReady.notify_all();
    } else {
      job->ready.emplace(chunk->index, std::move(chunk));
      m_chunkReady.notify_all();
    }
  }
}

void CFileDataStream::ReadAndCompress(Job& job, Chunk& chunk) {
  const ULONGLONG start = static_cast<ULONGLONG>(chunk.index) * kStreamChunkBytes;
  const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(kStreamChunkBytes, job.size - start));
  std::vector<BYTE> data(want);
  size_t total = 0;
  {
    std::lock_guard guard(job.readLock);
    ScopeGuard closeWhenRead([&] {
      if (++job.readsDone == job.chunkCount) job.file.Close();
    });
    if (job.dropped) return;
    if (job.file.Seek(static_cast<int64_t>(job.source.offset + start), plat::SeekOrigin::Begin) != 0) {
      chunk.status = ChunkStatus::Error;
      return;
    }
    // A short read is the end only when the file says so; an error is an error.
    while (total < want) {
      size_t got = 0;
      if (job.file.Read(data.data() + total, want - total, &got) != 0) {
        chunk.status = ChunkStatus::Error;
        return;
      }
      if (got == 0) break;
      total += got;
    }
  }
  if (total == 0) {
    chunk.status = ChunkStatus::End;
    return;
  }
  chunk.last = total < want;
  chunk.sourceBytes = static_cast<ULONG>(total);
  data.resize(total);
  if ((job.source.flags & kStreamCompress) && m_compressor) {
    std::vector<BYTE> packed(kStreamCompressRoom);
    unsigned long length = kStreamCompressRoom;
    // Only a complete result that is shorter counts as a compressed chunk.
    if (m_compressor(packed.data(), &length, data.data(), total, Z_DEFAULT_COMPRESSION) == Z_OK && length < total) {
      packed.resize(length);
      chunk.entry = static_cast<ULONG>(length);
      chunk.bytes = std::move(packed);
      return;
    }
  }
  chunk.bytes = std::move(data);
}

std::unique_ptr<CFileDataStream::Chunk> CFileDataStream::TakeChunk(Job& job, ULONG index) {
  std::unique_lock lock(m_lock);
  m_chunkReady.wait(lock, [&] {
    return job.openFailed || (job.opened && index >= job.chunkCount) || job.ready.count(index) != 0;
  });
  if (job.openFailed) {
    auto failed = std::make_unique<Chunk>();
    failed->status = ChunkStatus::Error;
    return failed;
  }
  auto it = job.ready.find(index);
  if (it == job.ready.end()) return nullptr;
  auto chunk = std::move(it->second);
  job.ready.erase(it);
  --m_inFlight;
  m_workReady.notify_all();
  return chunk;
}

void CFileDataStream::FinishFront() {
  std::lock_guard guard(m_lock);
  if (m_jobs.empty()) return;
  DropJob(*m_jobs.front());
  m_jobs.pop_front();
}

StreamFileResult CFileDataStream::WriteFile(const StreamSource& source, IStreamTarget& target, bool mayCut) {
  StreamFileResult result;
  std::shared_ptr<Job> job;
  {
    std::lock_guard guard(m_lock);
    if (m_jobs.empty() || !(m_jobs.front()->source == source)) {
      // Not what was planned: what was read ahead no longer applies.
      for (auto& planned : m_jobs) DropJob(*planned);
      m_jobs.clear();
      auto fresh = std::make_shared<Job>();
      fresh->source = source;
      m_jobs.push_back(std::move(fresh));
    }
    job = m_jobs.front();
  }
  m_workReady.notify_all();

  const bool compress = source.flags & kStreamCompress;
  const bool encipher = source.flags & kStreamEncipher;
  bool cipherActive = false;
  auto fail = [&](StreamOutcome outcome) {
    result.outcome = outcome;
    if (cipherActive) m_cipher->Finish();
    Abort();
    return result;
  };

  // The head goes out with the first chunk, so a file stopped before it leaves nothing.
  BYTE head[kStreamCipherHeadBytes] = {};
  ULONG headBytes = 0;
  if (encipher) {
    if (!m_cipher || !m_cipher->StartEncrypt(head, kStreamCipherHeadBytes, &headBytes) ||
        headBytes != kStreamCipherHeadBytes)
      return fail(StreamOutcome::TargetFailed);
    cipherActive = true;
  } else if (compress) {
    headBytes = kStreamPlainHeadBytes;
  }
  if (source.flags != 0) {
    head[0] = kStreamHeadFormat;
    head[1] = static_cast<BYTE>(source.flags);
  }

  std::vector<BYTE> table;
  ULONG lastSize = 0;
  bool stopped = false;
  for (ULONG index = 0;; ++index) {
    if (mayCut) {
      // Only when a chunk follows: the check is before each chunk of the counted size.
      bool more = true;
      {
        std::unique_lock lock(m_lock);
        m_chunkReady.wait(lock, [&] { return job->openFailed || job->opened; });
        more = !job->openFailed && index < job->chunkCount;
      }
      bool cancelled = false;
      if (more && !target.BeforeChunk(&cancelled)) {
        if (cancelled) return fail(StreamOutcome::Cancelled);
        if (index == 0) return fail(StreamOutcome::DiscFull);  // nothing of the file on this disc
        result.outcome = StreamOutcome::DiscFull;
        stopped = true;
        break;
      }
    }
    auto chunk = TakeChunk(*job, index);
    if (!chunk || chunk->status == ChunkStatus::End) break;
    if (chunk->status == ChunkStatus::Error) return fail(StreamOutcome::SourceFailed);
    if (compress) {
      table.push_back(static_cast<BYTE>(chunk->entry));
      table.push_back(static_cast<BYTE>(chunk->entry >> 8));
    }
    ULONG length = static_cast<ULONG>(chunk->bytes.size());
    if (encipher) {
      ULONG enciphered = length;
      // A chunk the cipher refused would go out in clear: the file fails.
      if (m_cipher->Write(chunk->bytes.data(), &enciphered, length) != 0 || enciphered > chunk->bytes.size())
        return fail(StreamOutcome::TargetFailed);
      length = enciphered;
    }
    if (!PutCounted(target, head, headBytes, result) || !PutCounted(target, chunk->bytes.data(), length, result))
      return fail(StreamOutcome::TargetFailed);
    headBytes = 0;
    result.sourceBytes += chunk->sourceBytes;
    lastSize = chunk->sourceBytes;
    if (chunk->last) break;  // the source shrank: it ends here
  }

  if (compress) {
    const ULONG entries = static_cast<ULONG>(table.size() / 2);
    PutLe32(table, lastSize == 0 ? kStreamChunkBytes : lastSize);
    PutLe32(table, 2 * entries + 8);
    if (!PutCounted(target, head, headBytes, result) ||
        !PutCounted(target, table.data(), static_cast<ULONG>(table.size()), result))
      return fail(StreamOutcome::TargetFailed);
  } else if (!PutCounted(target, head, headBytes, result)) {
    return fail(StreamOutcome::TargetFailed);
  }
  if (cipherActive) m_cipher->Finish();
  if (stopped) {
    Abort();
  } else {
    FinishFront();
  }
  return result;
}

// The file stream both writers share: bytes into the engine buffer, full buffers to the engine
// (the disc writer) or to WriteBlock (the hard-disk writer). Write flags 0 stream the raw
// bytes without a head; other flags go through the compressing, enciphering file stream,
// whose bytes enter the same buffer.
#include <cstring>

#include "writers/DiscWriter.h"
#include "writers/WriterOwner.h"

namespace {
constexpr ULONG kWriteBlocksWaitMs = 500;
}

// The file stream puts the head before the file's first bytes.
bool CRTProject::PrepareFileHeader(WriteContext&) { return true; }

bool CRTProject::CopyFileStream(const std::u16string& path, WriteContext& context, ULONGLONG offset, bool mayCut,
                                ULONGLONG* read, plat::FileHandle* target) {
  if (!m_stream) {
    m_streamCipher = std::make_unique<CCryptographorStreamCipher>(m_owner ? m_owner->StreamCryptographor() : nullptr);
    m_stream = std::make_unique<CFileDataStream>(m_owner ? m_owner->StreamThreads() : 0, m_streamCipher.get());
  }
  // The stream's bytes go into the engine buffer; before each chunk a cancel or a full disc
  // stops the file in stream order.
  struct Target : IStreamTarget {
    CRTProject& writer;
    WriteContext& context;
    plat::FileHandle* file;
    bool mayCut;
    Target(CRTProject& w, WriteContext& c, plat::FileHandle* f, bool cut) : writer(w), context(c), file(f), mayCut(cut) {}
    bool Put(const BYTE* data, ULONG size) override { return writer.PutBytes(context, data, size, file); }
    bool BeforeChunk(bool* cancelled) override {
      *cancelled = writer.CancelRequested(context.progress);
      return !*cancelled && !(mayCut && context.FreeLeft() < kDiscFullMargin);
    }
  } sink(*this, context, target, mayCut);
  const StreamFileResult result = m_stream->WriteFile({path, m_writeFlags, offset}, sink, true);
  *read = result.sourceBytes;
  context.streamBytes = result.streamBytes;
  switch (result.outcome) {
    case StreamOutcome::Done:
      return true;
    case StreamOutcome::DiscFull:
      SetState(kWriterDiscFull);
      return true;
    case StreamOutcome::Cancelled:
      SetState(kWriterCancelled, true);
      return false;
    case StreamOutcome::TargetFailed:
      SetState(kWriterFailed);
      return false;
    case StreamOutcome::SourceFailed:
      break;
  }
  SetState(kWriterSourceFailed);
  return false;
}

void CRTProject::StartFile(WriteContext& context) { context.overflow.clear(); }

bool CRTProject::PutBytes(WriteContext& context, const BYTE* data, size_t size, plat::FileHandle* target) {
  while (size > 0) {
    const size_t room = context.bufferBytes - context.bufferUsed;
    const size_t n = std::min(room, size);
    std::memcpy(context.buffer + context.bufferUsed, data, n);
    context.bufferUsed += ULONG(n);
    data += n;
    size -= n;
    if (context.bufferUsed == context.bufferBytes && !FlushBuffer(context, target, false)) return false;
  }
  return true;
}

bool CRTProject::EndFile(WriteContext& context, plat::FileHandle* target) {
  // A disc file ends on a block boundary; the rest of its last block is zero.
  const ULONG rest = context.bufferUsed % kDataBlockBytes;
  if (rest != 0) {
    std::memset(context.buffer + context.bufferUsed, 0, kDataBlockBytes - rest);
    context.bufferUsed += kDataBlockBytes - rest;
  }
  if (context.bufferUsed == context.bufferBytes) return FlushBuffer(context, target, false);
  return true;
}

bool CRTProject::FlushBuffer(WriteContext& context, plat::FileHandle* target, bool final) {
  if (!context.dataTrack) {
    ULONGLONG written = 0;
    return WriteBlock(context, target, &written) == BO_OK;
  }
  ULONG blocks = context.bufferUsed / kDataBlockBytes;
  if (final && context.bufferUsed % kDataBlockBytes != 0) {
    const ULONG rest = context.bufferUsed % kDataBlockBytes;
    std::memset(context.buffer + context.bufferUsed, 0, kDataBlockBytes - rest);
    context.bufferUsed += kDataBlockBytes - rest;
    ++blocks;
  }
  if (blocks == 0) return true;
  BYTE* next = nullptr;
  HRESULT hr = BO_OK;
  // The engine may ask for the same blocks again; a cancel or the time-out ends the wait.
  for (ULONGLONG waited = 0;; waited += kWriteBlocksWaitMs) {
    hr = context.dataTrack->WriteBlocks(context.buffer, blocks, context.bufferAddress, &next, kWriteBlocksWaitMs);
    if (hr != BO_E_CALLAGAIN) break;
    if (CancelRequested(context.progress)) {
      SetState(kWriterCancelled, true);
      return false;
    }
    if (waited >= kWriterWaitTimeoutMs) break;
  }
  if (hr != BO_OK || !next) {
    SetState(hr == BO_E_CANCELLED ? kWriterCancelled : kWriterFailed, hr == BO_E_CANCELLED);
    return false;
  }
  const ULONG leftover = context.bufferUsed - blocks * kDataBlockBytes;
  if (leftover) std::memmove(next, context.buffer + blocks * kDataBlockBytes, leftover);
  context.buffer = next;
  context.bufferUsed = leftover;
  context.bufferAddress += blocks;
  ReportWritten(context, blocks);
  return true;
}

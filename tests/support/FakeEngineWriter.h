#pragma once
// A recording fake of the engine writer (IEngineWriter) and its tracks (IWriterTrack), for the
// tests of the system's disc writer: every call is kept, in order, in one log that the writer
// and its tracks share, and every written block is kept by its address. Answers can be
// scripted: a track answers BO_E_CALLAGAIN a number of times before it takes blocks, and each
// call of the writer answers what the test sets.
//
// Threads: the test's and the writer's; the log and the tracks' blocks are guarded by one lock.
// Header only.
#include <map>
#include <mutex>
#include <vector>

#include "engine/EngineProject.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace tmtest {

// One call the fake writer or one of its tracks was handed. Fields a call has no value for
// stay 0; track is the index of the track the call names (0xFFFFFFFF for a track not made by
// this writer).
struct WriterCall {
  enum class Kind {
    CopyAllAttributes,
    PrepareForRecording,
    WriteToTargets,
    RecordFinish,
    Initialize,
    CreateTrack,
    BuildFileSystem,
    WriteFileSystemTrack,
    CloseTrack,
    WriteBlocks,
  };
  Kind kind;
  ULONG track = 0;
  ULONG address = 0;  // WriteBlocks: address; BuildFileSystem: file-system track start;
                      // WriteFileSystemTrack: start address
  ULONG blocks = 0;   // WriteBlocks: blocks taken
  ULONG next = 0;     // BuildFileSystem and CloseTrack: next write address
  friend bool operator==(const WriterCall&, const WriterCall&) = default;
};

// The log the writer and its tracks share.
struct WriterLog {
  std::mutex lock;
  std::vector<WriterCall> calls;
  void Add(const WriterCall& call) {
    std::lock_guard guard(lock);
    calls.push_back(call);
  }
  std::vector<WriterCall> Calls() {
    std::lock_guard guard(lock);
    return calls;
  }
};

class CFakeWriterTrack : public CAttributeForwarder<CFakeWriterTrack, IWriterTrack> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeWriterTrack";
  // log is the writer's and outlives the track.
  CFakeWriterTrack(WriterLog* log, ULONG index, ULONG bufferBlocks, ULONG blockBytes)
      : m_log(log), m_index(index), m_blockBytes(blockBytes), m_buffer(static_cast<size_t>(bufferBlocks) * blockBytes),
        m_bufferBlocks(bufferBlocks) {}

  HRESULT GetWriteBuffer(BYTE** buffer, ULONG* blocks) override {
    if (!buffer || !blocks) return BO_E_INVALIDARG;
    *buffer = m_buffer.data();
    *blocks = m_bufferBlocks;
    return BO_OK;
  }
  HRESULT WriteBlocks(BYTE* buffer, ULONG blocks, ULONG address, BYTE** nextBuffer, ULONG) override {
    if (!buffer && blocks != 0) return BO_E_INVALIDARG;
    {
      std::lock_guard guard(m_log->lock);
      if (callAgainAnswers > 0) {
        --callAgainAnswers;
        return BO_E_CALLAGAIN;
      }
      if (writeResult != BO_OK) return writeResult;
      for (ULONG b = 0; b < blocks; ++b) {
        const BYTE* from = buffer + static_cast<size_t>(b) * m_blockBytes;
        written[address + b].assign(from, from + m_blockBytes);
      }
      m_log->calls.push_back({WriterCall::Kind::WriteBlocks, m_index, address, blocks, 0});
    }
    if (nextBuffer) *nextBuffer = m_buffer.data();
    return BO_OK;
  }
  HRESULT GetStatus(ULONG) override { return status; }

  ULONG Index() const { return m_index; }
  // The block written at address; empty when none was.
  std::vector<BYTE> BlockAt(ULONG address) {
    std::lock_guard guard(m_log->lock);
    auto found = written.find(address);
    return found == written.end() ? std::vector<BYTE>() : found->second;
  }

  // Scripted answers (set before the writer runs, or under the log's lock).
  ULONG callAgainAnswers = 0;   // WriteBlocks calls answered BO_E_CALLAGAIN first
  HRESULT writeResult = BO_OK;  // answered by WriteBlocks after those
  HRESULT status = BO_OK;       // answered by GetStatus
  std::map<ULONG, std::vector<BYTE>> written;  // each block by its address

 private:
  WriterLog* m_log;  // not owned: the writer's
  ULONG m_index;
  ULONG m_blockBytes;
  std::vector<BYTE> m_buffer;
  ULONG m_bufferBlocks;
};

class CFakeEngineWriter : public CAttributeForwarder<CFakeEngineWriter, IEngineWriter> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeEngineWriter";
  // Tracks hand out a buffer of bufferBlocks blocks of blockBytes.
  explicit CFakeEngineWriter(ULONG bufferBlocks = 32, ULONG blockBytes = kDataBlockBytes)
      : m_bufferBlocks(bufferBlocks), m_blockBytes(blockBytes) {}

  // ILayoutProject: recorded; the progress slots are left as they are (nothing is overwritten,
  // so nothing is released).
  ULONG CopyAllAttributes(IAttributeContainer*) override {
    log.Add({WriterCall::Kind::CopyAllAttributes});
    return 0;
  }
  HRESULT PrepareForRecording(IProgress**) override {
    log.Add({WriterCall::Kind::PrepareForRecording});
    return prepareResult;
  }
  HRESULT WriteToTargets(IProgress**) override {
    log.Add({WriterCall::Kind::WriteToTargets});
    return writeToTargetsResult;
  }
  HRESULT RecordFinish() override {
    log.Add({WriterCall::Kind::RecordFinish});
    return BO_OK;
  }
  // IProjectEngine: the fake has no file-system object.
  HRESULT GetEngineObject(IBoUnknown** out) override {
    if (!out) return BO_E_INVALIDARG;
    *out = nullptr;
    return BO_E_NOTREADY;
  }

  // IEngineWriter. MakeObject calls Initialize once as it makes the fake: that call is not
  // logged; later ones are.
  HRESULT Initialize() override {
    if (m_made) log.Add({WriterCall::Kind::Initialize});
    m_made = true;
    return BO_OK;
  }
  HRESULT CreateTrack(IWriterTrack** track) override {
    if (!track) return BO_E_INVALIDARG;
    *track = nullptr;
    if (createTrackResult != BO_OK) return createTrackResult;
    InterfacePtr<CFakeWriterTrack> made;
    ULONG index = static_cast<ULONG>(tracks.size());
    if (HRESULT hr = MakeObject<CFakeWriterTrack>(made.Put(), &log, index, m_bufferBlocks, m_blockBytes); hr != BO_OK) {
      return hr;
    }
    tracks.push_back(made);
    log.Add({WriterCall::Kind::CreateTrack, index});
    *track = made.Detach();  // the vector keeps its own reference
    return BO_OK;
  }
  HRESULT GetTrack(ULONG index, IWriterTrack** track) override {
    if (!track) return BO_E_INVALIDARG;
    *track = nullptr;
    if (index >= tracks.size()) return BO_E_OUTOFRANGE;
    *track = tracks[index].Get();
    (*track)->AddRef();
    return BO_OK;
  }
  HRESULT BuildFileSystem(ULONG fileSystemTrackStart, ULONG nextWriteAddress) override {
    log.Add({WriterCall::Kind::BuildFileSystem, 0, fileSystemTrackStart, 0, nextWriteAddress});
    return buildFileSystemResult;
  }
  HRESULT WriteFileSystemTrack(IWriterTrack* fileSystemTrack, ULONG startAddress) override {
    log.Add({WriterCall::Kind::WriteFileSystemTrack, IndexOf(fileSystemTrack), startAddress});
    return writeFileSystemTrackResult;
  }
  HRESULT CloseTrack(IWriterTrack* track, ULONG nextWriteAddress) override {
    log.Add({WriterCall::Kind::CloseTrack, IndexOf(track), 0, 0, nextWriteAddress});
    return closeTrackResult;
  }

  // The index of a track this writer made, else 0xFFFFFFFF.
  ULONG IndexOf(IWriterTrack* track) const {
    for (const auto& made : tracks) {
      if (static_cast<IWriterTrack*>(made.Get()) == track) return made->Index();
    }
    return 0xFFFFFFFFu;
  }

  WriterLog log;
  InterfacePtrVector<CFakeWriterTrack> tracks;  // in the order they were made
  // Scripted answers.
  HRESULT prepareResult = BO_OK;
  HRESULT writeToTargetsResult = BO_OK;
  HRESULT createTrackResult = BO_OK;
  HRESULT buildFileSystemResult = BO_OK;
  HRESULT writeFileSystemTrackResult = BO_OK;
  HRESULT closeTrackResult = BO_OK;

 private:
  ULONG m_bufferBlocks;
  ULONG m_blockBytes;
  bool m_made = false;
};

}  // namespace tmtest

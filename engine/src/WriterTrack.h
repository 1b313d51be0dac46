#pragma once
// CWriterTrack: a track of the engine writer (IWriterTrack), and the session state the writer
// and its tracks share.
//
// Threads: the disc writer's thread calls the tracks; the writer's watcher may fail the
// session at any time. WriterSessionState::lock guards every field but the image, which only
// the disc writer's thread touches (through the tracks and the writer's own calls).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "EngineObject.h"
#include "SessionImage.h"
#include "engine/EngineProject.h"
#include "runtime/InterfacePtr.h"

struct WriterSessionState {
  enum class Phase { Idle, Prepared, Writing, Built, Done, Failed, Committed };

  std::mutex lock;
  std::condition_variable changed;
  Phase phase = Phase::Idle;
  HRESULT failure = BO_OK;
  char16_t letter = 0;
  DWORD fsStart = 0, fsLength = 0;
  DWORD dataStart = 0, dataMax = 0;
  DWORD bufferBytes = 0;
  bool dataClosed = false;
  DWORD dataEnd = 0;
  bool operationEnded = true;
  bool stopWatcher = false;
  InterfacePtr<IProgress> progress;      // the write operation's
  std::unique_ptr<SessionImage> image;   // the disc writer's thread only
  std::vector<uint8_t> fileSystem;       // built by BuildFileSystem

  // Ends a running operation with code (once) and marks the session failed.
  void Fail(HRESULT code);
  // Ends the operation with 0 (the file system is written).
  void Finish();
  // 0 while the operation may go on, else the failure (7 on a cancel request, which this call
  // turns into the failure).
  HRESULT Check();

 private:
  void End(Phase to, HRESULT code);
};

class CWriterTrack : public CEngineObject<CWriterTrack, IWriterTrack> {
 public:
  static constexpr const char16_t* kClassName = u"CWriterTrack";

  CWriterTrack(std::shared_ptr<WriterSessionState> state, ULONG index);

  // The data track released by its last user other than the writer before it was closed
  // fails the session: nothing of it is committed.
  ULONG Release() override;

  HRESULT GetWriteBuffer(BYTE** buffer, ULONG* blocks) override;
  HRESULT WriteBlocks(BYTE* buffer, ULONG blocks, ULONG address, BYTE** nextBuffer, ULONG waitMs) override;
  HRESULT GetStatus(ULONG waitMs) override;

  ULONG Index() const { return m_index; }
  static constexpr ULONG kFileSystemTrack = 0;
  static constexpr ULONG kDataTrack = 1;

 private:
  std::shared_ptr<WriterSessionState> m_state;
  const ULONG m_index;
  std::vector<uint8_t> m_buffers[2];  // lent to the disc writer in turn
  int m_current = 0;
  // Fault injection: once the track is ready, "StatusHeldRunning" polls still answer 13.
  bool m_heldTaken = false;
  ULONG m_heldPolls = 0;
};

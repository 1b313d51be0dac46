#pragma once
// CReaderThread: the producing half of preview playback. On its worker thread it opens the
// output stream of one of its owner's tracks at a time, reads its blocks into the free buffers
// of the shared queue and marks them filled for the writer; at a track's end it goes on with
// the next track (continuous play) or stops.
//
// Threads: the posters (Play, Stop, Next, Previous, Move, PostRead) and the queries run on any
// thread; every On* handler runs on the reader's worker thread, in posting order. m_streamLock
// guards m_stream and every call on it: the handlers hold it while they open, read, seek and
// close, and the queries take it for their call, so a stop never releases the stream beneath a
// query. The flags, the index and the open-stream count are atomics. The owner counts the
// streams this reader opened (BeginPreview when one opens, EndPreview when it closes).
#include <atomic>
#include <mutex>

#include "audio/PlaybackBuffers.h"
#include "audio/Playlist.h"
#include "runtime/InterfacePtr.h"
#include "runtime/WorkerThread.h"

namespace audio {

enum ReaderMessage : ULONG {
  kReaderPlay = 10,
  kReaderStop = 11,
  kReaderPause = 12,
  kReaderResume = 13,
  kReaderNext = 14,
  kReaderPrevious = 15,
  kReaderMove = 16,
  kReaderRead = 17,
};

class CReaderThread : public IMessageHandler {
 public:
  // Throws BO_E_INVALIDARG for a null queue or owner or an owner without tracks, the track
  // count's failure, and BO_E_THREAD when the thread does not start.
  CReaderThread(CBufferQueue* queue, IPlaylistOwner* owner);  // queue not owned
  virtual ~CReaderThread();
  CReaderThread(const CReaderThread&) = delete;
  CReaderThread& operator=(const CReaderThread&) = delete;

  HRESULT Play(ULONG index, ULONG start);
  HRESULT Stop();
  HRESULT Pause();
  HRESULT Resume();
  HRESULT Next();
  HRESULT Previous();
  HRESULT Move(ULONG block);
  HRESULT PostRead(ULONG generation);

  HRESULT GetPosition(ULONG* block);
  HRESULT GetTrackLength(ULONG* blocks);
  HRESULT GetTrackCount(ULONG* count);
  HRESULT GetPlaylistLength(ULONG* blocks);

  ULONG CurrentIndex() const { return m_current; }
  bool IsActive() const { return m_active; }
  ULONG OpenStreams() const { return m_playing; }
  bool ContinuousPlay() const { return m_continuous; }
  void SetContinuousPlay(bool on) { m_continuous = on; }

  HRESULT DispatchOperation(const WorkerOperation* operation) override;
  HRESULT OnThreadEvent(ULONG event, ULONG reserved) override;

 private:
  HRESULT Initialize();
  HRESULT Uninitialize();
  HRESULT OnPlay(ULONG index, ULONG start);
  HRESULT OnStop();
  HRESULT OnNext();
  HRESULT OnPrevious();
  HRESULT OnMove(ULONG block);
  HRESULT OnRead(ULONG generation);
  HRESULT OpenTrack(ULONG index, InterfacePtr<IAudioSource>* stream);
  // Fills buffer from the stream, reading on after short reads; the blocks read, the stream's
  // end flag (set on the stream's end or a read of 0 blocks) and the read's result.
  HRESULT FillBuffer(CWaveBuffer* buffer, ULONG* blocks, bool* end);
  HRESULT CloseStream();  // m_streamLock held
  void WaitForResetsAsked();

  InterfacePtr<IPlaylistOwner> m_owner;
  CBufferQueue* m_queue;  // not owned
  CWorkerThread m_worker;
  std::mutex m_streamLock;
  InterfacePtr<IAudioSource> m_stream;
  std::atomic<ULONG> m_current = 0;
  std::atomic<bool> m_active = false;
  std::atomic<bool> m_continuous = true;
  std::atomic<ULONG> m_fillAfterReset = 0;  // the queue's resets done before the next fill
  std::atomic<ULONG> m_playing = 0;  // streams opened and started, not closed yet (0 or 1)
  ULONG m_generation = 0;  // of the running pump; under m_streamLock
  bool m_counted = false;  // the held stream is counted by the owner; under m_streamLock
  bool m_apartmentEntered = false;  // worker thread only
};

}  // namespace audio

#pragma once
// Preview playback's ring of PCM buffers and the writer that hands them to the wave output.
//
// Threads: the reader thread fills free buffers (CBufferQueue::GetBuffer for free); the
// writer's worker thread runs every On* handler and the write pump; the wave device's thread
// runs WaveOutProc, which only stores the position. The client's thread calls GetPosition,
// SetVolume, GetVolume and IsBusy. A buffer's event is its lock: its state (the header flags)
// and its blocks are read and changed only under it, except the device's own flag changes.
// The queue's semaphore guards the list and both cursors and is taken before a buffer's lock.
// The writer's device lock guards the device handle: the volume calls use the device under it,
// and OnOpen and OnClose change it under it. Its extra-buffer lock guards the copies of
// partial buffers: the writer adds and frees them under it, IsBusy reads their state under it.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioUnits.h"
#include "platform/Sync.h"
#include "platform/WaveOut.h"
#include "runtime/WorkerThread.h"

namespace audio {

class CWriterThread;

enum WaveBufferState : ULONG { kBufferFree = 0, kBufferFilled = 1, kBufferQueued = 2 };

class CWaveBuffer {
 public:
  // Throws BO_E_INVALIDARG without an owner, BO_E_OUTOFMEMORY without memory, and the owner's
  // PrepareHeader failure. The buffer starts free.
  CWaveBuffer(CWriterThread* owner, ULONG capacity);
  ~CWaveBuffer();
  CWaveBuffer(const CWaveBuffer&) = delete;
  CWaveBuffer& operator=(const CWaveBuffer&) = delete;

  void Destroy();
  bool Lock(DWORD timeoutMs);
  void Unlock();
  ULONG GetState() const;
  void SetFilled(bool filled);
  // Frees the buffer once its lock can be taken (1000 tries, 10 ms apart); a buffer whose lock
  // never comes may still be in use and is abandoned, not freed. The pointer is empty after.
  static void FreeWhenUnlocked(std::unique_ptr<CWaveBuffer>& buffer);

  ULONG m_blocks = 0;  // valid blocks
  ULONG m_capacity;
  CWriterThread* m_owner;  // not owned
  plat::WAVEHDR m_header;
  std::unique_ptr<CAlignedBuffer> m_data;
  std::unique_ptr<plat::Event> m_lock;
};

class CBufferQueue {
 public:
  CBufferQueue() = default;
  CBufferQueue(const CBufferQueue&) = delete;
  CBufferQueue& operator=(const CBufferQueue&) = delete;

  HRESULT Initialize(CWriterThread* owner, ULONG blocks, ULONG count);
  HRESULT Uninitialize();
  HRESULT Reset();
  // The buffer at the wanted state's cursor, locked, when it is in that state; else
  // BO_E_CALLAGAIN and the cursor stays, so buffers are filled and played in ring order.
  HRESULT GetBuffer(ULONG wantedState, CWaveBuffer** out);
  bool IsBusy();
  // Resets asked of the writer (counted when posted) and resets done (counted at the end of
  // Reset): the reader fills nothing for a new track or position until the resets asked before
  // it have dropped what was filled for the old one.
  ULONG AskReset() { return ++m_resetsAsked; }
  ULONG ResetsAsked() const { return m_resetsAsked; }
  ULONG ResetsDone() const { return m_resetsDone; }

 private:
  std::vector<std::unique_ptr<CWaveBuffer>> m_buffers;
  size_t m_reader = 0;
  size_t m_writer = 0;
  plat::Semaphore m_lock{1, 1};
  std::atomic<ULONG> m_resetsAsked = 0;
  std::atomic<ULONG> m_resetsDone = 0;
};

constexpr ULONG kPlaybackBufferBlocks = 27;
constexpr ULONG kPlaybackBufferCount = 10;

enum WriterMessage : ULONG {
  kWriterPause = 12,
  kWriterOpen = 18,
  kWriterClose = 19,
  kWriterRestart = 20,
  kWriterReset = 21,
  kWriterWrite = 22,
};

class CWriterThread : public IMessageHandler {
 public:
  explicit CWriterThread(CBufferQueue* queue);  // queue not owned
  virtual ~CWriterThread();
  CWriterThread(const CWriterThread&) = delete;
  CWriterThread& operator=(const CWriterThread&) = delete;

  HRESULT Initialize();
  HRESULT Uninitialize();

  HRESULT GetPosition(ULONG* block);
  HRESULT SetVolume(uint16_t left, uint16_t right);
  HRESULT GetVolume(uint16_t* left, uint16_t* right);
  HRESULT PrepareHeader(plat::WAVEHDR* header);
  HRESULT UnprepareHeader(plat::WAVEHDR* header);
  // A ring buffer not free, or a partial buffer's copy still at the device: playback has not
  // reached its end, so a stop now would drop audio.
  bool IsBusy();
  // BO_E_WAVEOUT from the moment an open of the device failed until the next open succeeds.
  HRESULT OpenResult() const { return m_openResult; }

  HRESULT Open(ULONG deviceId);
  HRESULT Close();
  HRESULT Restart();
  HRESULT Pause();
  HRESULT Reset(ULONG block);
  HRESULT PostWrite();

  HRESULT DispatchOperation(const WorkerOperation* operation) override;
  HRESULT OnThreadEvent(ULONG event, ULONG reserved) override;

  static void WaveOutProc(plat::HWAVEOUT device, plat::UINT message, uintptr_t instance, uintptr_t param1,
                          uintptr_t param2);

 private:
  HRESULT OnOpen();
  HRESULT OnClose();
  HRESULT OnRestart();
  HRESULT OnPause();
  HRESULT OnReset(ULONG block);
  HRESULT OnWrite();
  HRESULT FreeExtraBuffers();
  plat::HWAVEOUT Device();

  CBufferQueue* m_queue;  // not owned
  CWorkerThread m_worker;
  plat::WAVEFORMATEX m_format;
  std::mutex m_deviceLock;
  std::atomic<plat::HWAVEOUT> m_device = nullptr;
  std::mutex m_extraLock;
  std::vector<std::unique_ptr<CWaveBuffer>> m_extraBuffers;  // changed on the writer thread only
  std::atomic<ULONG> m_position = 0;
  std::atomic<HRESULT> m_openResult = BO_OK;
};

}  // namespace audio

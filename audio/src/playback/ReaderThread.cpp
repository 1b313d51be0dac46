// The playback reader: opens its owner's tracks in turn and fills the queue's free buffers.
#include "ReaderThread.h"

#include <algorithm>
#include <cstring>

#include "platform/Apartment.h"
#include "platform/Clock.h"
#include "runtime/Log.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace audio {
namespace {

constexpr DWORD kInactiveIdleMs = 10;
constexpr DWORD kNoBufferIdleMs = 100;

}  // namespace

CReaderThread::CReaderThread(CBufferQueue* queue, IPlaylistOwner* owner) : m_owner(owner), m_queue(queue) {
  if (queue == nullptr || owner == nullptr) throw HRESULT{BO_E_INVALIDARG};
  ULONG count = 0;
  if (HRESULT r = owner->GetTrackCount(&count); r != BO_OK) throw r;
  if (count == 0) throw HRESULT{BO_E_INVALIDARG};
  if (HRESULT r = Initialize(); r != BO_OK) throw r;
}

CReaderThread::~CReaderThread() {
  Uninitialize();
  std::lock_guard guard(m_streamLock);
  CloseStream();
}

HRESULT CReaderThread::Initialize() {
  LogLevel2(u"CReaderThread::Initialize enter \n");
  HRESULT r = m_worker.SetOwner(this);
  if (r == BO_OK) r = m_worker.Start();
  if (r == BO_OK && !m_worker.IsRunning()) r = BO_E_THREAD;
  LogLevel2(u"CReaderThread::Initialize exit, retVal=0x%x \n", r);
  return r;
}

HRESULT CReaderThread::Uninitialize() {
  LogLevel2(u"CReaderThread::Uninitialize enter \n");
  const HRESULT r = m_worker.Stop();
  LogLevel2(u"CReaderThread::Uninitialize exit, retVal=0x%x \n", r);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Posters (any thread)

HRESULT CReaderThread::Play(ULONG index, ULONG start) {
  LogLevel2(u"CReaderThread::Play \n");
  WaitForResetsAsked();
  m_active = true;
  return m_worker.PostOperation(kReaderPlay, index, start);
}

HRESULT CReaderThread::Stop() {
  LogLevel2(u"CReaderThread::Stop \n");
  m_active = false;
  return m_worker.PostOperation(kReaderStop, 0, 0);
}

HRESULT CReaderThread::Pause() {
  LogLevel2(u"CReaderThread::Pause \n");
  return m_worker.PostOperation(kReaderPause, 0, 0);
}

HRESULT CReaderThread::Resume() {
  LogLevel2(u"CReaderThread::Resume \n");
  return m_worker.PostOperation(kReaderResume, 0, 0);
}

HRESULT CReaderThread::Next() {
  LogLevel2(u"CReaderThread::Next \n");
  return m_worker.PostOperation(kReaderNext, 0, 0);
}

HRESULT CReaderThread::Previous() {
  LogLevel2(u"CReaderThread::Previous \n");
  return m_worker.PostOperation(kReaderPrevious, 0, 0);
}

HRESULT CReaderThread::Move(ULONG block) {
  LogLevel2(u"CReaderThread::Move \n");
  WaitForResetsAsked();
  return m_worker.PostOperation(kReaderMove, block, 0);
}

// The writer's resets asked so far drop buffers of the old track or position; fills wait for
// them, or a reset handled after the new position's first fills would drop those instead.
void CReaderThread::WaitForResetsAsked() {
  const ULONG asked = m_queue->ResetsAsked();
  for (ULONG seen = m_fillAfterReset; seen < asked && !m_fillAfterReset.compare_exchange_weak(seen, asked);) {
  }
}

HRESULT CReaderThread::PostRead(ULONG generation) { return m_worker.PostOperation(kReaderRead, generation, 0); }

// ---------------------------------------------------------------------------------------------
// Queries (any thread)

HRESULT CReaderThread::GetPosition(ULONG* block) {
  std::lock_guard guard(m_streamLock);
  if (!m_stream) {
    if (block != nullptr) *block = 0;
    return BO_OK;
  }
  return m_stream->GetPosition(block);
}

HRESULT CReaderThread::GetTrackLength(ULONG* blocks) {
  std::lock_guard guard(m_streamLock);
  if (!m_stream) {
    if (blocks != nullptr) *blocks = 0;
    return BO_OK;
  }
  return m_stream->GetLength(blocks);
}

HRESULT CReaderThread::GetTrackCount(ULONG* count) {
  LogLevel2(u"CReaderThread::GetTrackCount enter \n");
  const HRESULT r = m_owner->GetTrackCount(count);
  LogLevel2(u"CReaderThread::GetTrackCount exit, retVal=0x%x \n", r);
  return r;
}

HRESULT CReaderThread::GetPlaylistLength(ULONG* blocks) {
  LogLevel2(u"CReaderThread::GetPlaylistLength enter \n");
  const HRESULT r = m_owner->GetTotalLength(blocks);
  LogLevel2(u"CReaderThread::GetPlaylistLength exit, retVal=0x%x \n", r);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Worker thread

HRESULT CReaderThread::DispatchOperation(const WorkerOperation* operation) {
  if (operation == nullptr) return BO_E_INVALIDARG;
  switch (operation->operId) {
    case kReaderPlay: return OnPlay(static_cast<ULONG>(operation->arg1), static_cast<ULONG>(operation->arg2));
    case kReaderStop: return OnStop();
    case kReaderPause: LogLevel2(u"CReaderThread::OnPause enter \n"); return BO_OK;
    case kReaderResume: LogLevel2(u"CReaderThread::OnResume enter \n"); return BO_OK;
    case kReaderNext: return OnNext();
    case kReaderPrevious: return OnPrevious();
    case kReaderMove: return OnMove(static_cast<ULONG>(operation->arg1));
    case kReaderRead: return OnRead(static_cast<ULONG>(operation->arg1));
    default: return BO_OK;
  }
}

// The stream chains run in a multithreaded apartment; only an apartment entered here is left.
HRESULT CReaderThread::OnThreadEvent(ULONG event, ULONG) {
  if (event == kWorkerThreadStarted) {
    const HRESULT r = plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
    m_apartmentEntered = r == S_OK || r == S_FALSE;
  } else if (event == kWorkerThreadEnding && m_apartmentEntered) {
    plat::CoUninitialize();
    m_apartmentEntered = false;
  }
  return BO_OK;
}

HRESULT CReaderThread::OpenTrack(ULONG index, InterfacePtr<IAudioSource>* stream) {
  InterfacePtr<IAudioTrack> track;
  if (HRESULT r = m_owner->GetTrack(index, track.Put()); r != BO_OK) return r;
  if (!track) return E_FAIL;
  if (HRESULT r = track->GetOutputStream(stream->Put()); r != BO_OK) return r;
  if (!*stream) return BO_E_NOTFOUND;
  return (*stream)->Open();
}

HRESULT CReaderThread::OnPlay(ULONG index, ULONG start) {
  std::lock_guard guard(m_streamLock);
  if (m_stream) return BO_OK;
  LogLevel2(u"CReaderThread::OnPlay enter \n");
  // The owner refuses while its chains are read by a recording or levelling run, and counts
  // the stream before it opens, so no edit can begin beneath it.
  HRESULT r = m_owner->BeginPreview();
  if (r == BO_OK) {
    InterfacePtr<IAudioSource> stream;
    r = OpenTrack(index, &stream);
    if (r == BO_OK) {
      m_stream = std::move(stream);
      m_counted = true;
      m_current = index;
      if (start != 0) r = m_stream->Seek(start);  // on failure the stream stays held until a stop
    } else {
      m_owner->EndPreview();
    }
  }
  if (r == BO_OK) {
    LogLevel2(u"OnPlay: pos=0x%x\n", start);
    r = PostRead(++m_generation);
    ++m_playing;
  } else {
    m_active = false;
  }
  LogLevel2(u"CReaderThread::OnPlay exit, retVal=0x%x, m_lPlaying=0x%x \n", r, m_playing.load());
  return r;
}

HRESULT CReaderThread::CloseStream() {
  if (!m_stream) return BO_OK;
  const HRESULT r = m_stream->Close();
  m_stream = nullptr;
  if (m_playing > 0) --m_playing;
  if (m_counted) m_owner->EndPreview();
  m_counted = false;
  return r;
}

HRESULT CReaderThread::OnStop() {
  LogLevel2(u"CReaderThread::OnStop enter \n");
  HRESULT r = BO_OK;
  {
    std::lock_guard guard(m_streamLock);
    r = CloseStream();
  }
  LogLevel2(u"CReaderThread::OnStop exit, retVal=0x%x \n", r);
  return r;
}

HRESULT CReaderThread::OnNext() {
  LogLevel2(u"CReaderThread::OnNext enter \n");
  HRESULT r = Stop();
  if (r == BO_OK) {
    ULONG count = 0;
    if (m_owner->GetTrackCount(&count) != BO_OK) count = 0;
    if (m_current + 1 < count) r = Play(m_current + 1, 0);
  }
  LogLevel2(u"CReaderThread::OnNext exit, retVal=0x%x \n", r);
  return r;
}

HRESULT CReaderThread::OnPrevious() {
  LogLevel2(u"CReaderThread::OnPrevious enter \n");
  HRESULT r = Stop();
  if (r == BO_OK) r = Play(m_current == 0 ? 0 : m_current - 1, 0);
  LogLevel2(u"CReaderThread::OnPrevious exit, retVal=0x%x \n", r);
  return r;
}

HRESULT CReaderThread::OnMove(ULONG block) {
  LogLevel2(u"CReaderThread::OnMove enter \n");
  std::lock_guard guard(m_streamLock);
  if (!m_stream) return BO_OK;
  ULONG length = 0;
  if (HRESULT r = m_stream->GetLength(&length); r != BO_OK) return r;
  const HRESULT r = m_stream->Seek(std::min(block, length));
  LogLevel2(u"CReaderThread::OnMove exit, retVal=0x%x \n", r);
  return r;
}

// A chain may deliver fewer blocks than asked in the middle of a stream; only its end flag or
// a read of no blocks ends the track.
HRESULT CReaderThread::FillBuffer(CWaveBuffer* buffer, ULONG* blocks, bool* end) {
  const ULONG capacity = buffer->m_capacity;
  BYTE* data = reinterpret_cast<BYTE*>(buffer->m_header.lpData);
  ULONG total = 0;
  *end = false;
  while (total < capacity && !*end) {
    ULONG asked = capacity - total;
    ULONG got = asked;
    bool ended = false;
    if (HRESULT r = m_stream->Read(data + size_t{total} * kAudioBlockBytes, &got, &ended); r != BO_OK) {
      *blocks = total;
      return r;
    }
    got = std::min(got, asked);  // never more than there is room for
    total += got;
    *end = ended || got == 0;
  }
  *blocks = total;
  return BO_OK;
}

// One pump per opened stream: each read message carries the generation of the OnPlay that
// started its pump, and a message of an earlier pump (queued before a stop) is dropped, so two
// pumps never read one stream and a stale end never skips a track.
HRESULT CReaderThread::OnRead(ULONG generation) {
  if (m_queue == nullptr) return BO_OK;
  HRESULT readResult = BO_OK;
  bool end = false;
  DWORD idleMs = 0;
  {
    std::lock_guard guard(m_streamLock);
    if (!m_stream || generation != m_generation) return BO_OK;  // the pump ends
    CWaveBuffer* buffer = nullptr;
    if (!m_active || m_queue->ResetsDone() < m_fillAfterReset) {
      idleMs = kInactiveIdleMs;
    } else if (m_queue->GetBuffer(kBufferFree, &buffer) != BO_OK) {
      idleMs = kNoBufferIdleMs;
    } else {
      ULONG blocks = 0;
      readResult = FillBuffer(buffer, &blocks, &end);
      if (readResult == BO_OK) {
        ULONG position = 0;
        if (m_stream->GetPosition(&position) != BO_OK) position = 0;
        plat::SetWaveHeaderUser(&buffer->m_header, position);
        BYTE* data = reinterpret_cast<BYTE*>(buffer->m_header.lpData);
        std::memset(data + size_t{blocks} * kAudioBlockBytes, 0,
                    size_t{buffer->m_capacity - blocks} * kAudioBlockBytes);
        buffer->m_blocks = blocks;
        if (blocks != buffer->m_capacity) end = true;
        buffer->SetFilled(true);
      } else {
        buffer->SetFilled(false);  // what a failed read left there is never played
      }
      buffer->Unlock();
    }
  }
  if (idleMs != 0) {
    plat::Sleep(idleMs);  // outside the lock, so the queries never wait for an idle pump
    return PostRead(generation);
  }
  if (readResult != BO_OK) {
    Stop();
    return readResult;
  }
  const HRESULT r = end ? (m_continuous ? Next() : Stop()) : PostRead(generation);
  if (r != BO_OK) {
    Stop();
    return r;
  }
  return BO_OK;
}

}  // namespace audio

// CPlaylist: preview playback of an owner's tracks through the default wave output. It owns the
// buffer queue and the two playback threads; its client calls post to the threads and return.
//
// Threads: every method runs on the client's thread (any thread); the queries and the attribute
// overrides read the threads' atomics or call their locked queries. The owner's answers come
// under its own lock.
#include <memory>

#include "ReaderThread.h"
#include "audio/PlaybackBuffers.h"
#include "audio/Playlist.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace audio {
namespace {

constexpr ULONG kPlaylistPlaying = 13;
constexpr ULONG kPlaylistStopped = 14;

class CPlaylist : public CAttributeForwarder<CPlaylist, IPlaylist> {
  using Base = CAttributeForwarder<CPlaylist, IPlaylist>;

 public:
  static constexpr const char16_t* kClassName = u"CPlaylist";

  // Throws BO_E_INVALIDARG for a null owner or one without tracks, the track count's
  // failure, BO_E_THREAD when a thread does not start.
  explicit CPlaylist(IPlaylistOwner* owner) : m_owner(owner) {
    if (owner == nullptr) throw HRESULT{BO_E_INVALIDARG};
    m_writer = std::make_unique<CWriterThread>(&m_queue);
    if (HRESULT r = m_writer->Initialize(); r != BO_OK) throw r;
    m_reader = std::make_unique<CReaderThread>(&m_queue, owner);  // the writer goes first on a throw
    Store()->SetLong(AttrPlaylistState, kPlaylistStopped);
  }

  ~CPlaylist() override {
    StopAll();
    m_writer.reset();  // closes the device and frees the buffers after every queued message
    m_reader.reset();  // closes the stream
  }

  HRESULT Play(ULONG index, ULONG start) override {
    // The owner refuses while its chains are read by a recording or levelling run; the reader
    // asks again when it opens the track.
    HRESULT r = m_owner->CheckPreview();
    if (r == BO_OK) {
      StopAll();
      r = m_reader->Play(index, start);
      if (r == BO_OK) r = m_writer->Open(plat::WAVE_MAPPER);
    }
    LogLevel2(u"CPlaylist::Play exit, retVal=0x%x", r);
    return r;
  }

  HRESULT Pause() override {
    const HRESULT r = m_writer->Pause();
    LogLevel2(u"CPlaylist::Pause exit, retVal=0x%x", r);
    return r;
  }

  HRESULT Resume() override {
    const HRESULT r = m_writer->Restart();
    LogLevel2(u"CPlaylist::Resume exit, retVal=0x%x", r);
    return r;
  }

  HRESULT Stop() override { return StopAll(); }

  HRESULT SetVolume(uint16_t left, uint16_t right) override { return m_writer->SetVolume(left, right); }
  HRESULT GetVolume(uint16_t* left, uint16_t* right) override { return m_writer->GetVolume(left, right); }

  HRESULT Next() override {
    m_reader->Stop();
    m_writer->Reset(0);
    const ULONG i = m_reader->CurrentIndex();
    HRESULT r = BO_E_CALLAGAIN;
    if (i + 1 < TrackCount()) r = m_reader->Play(i + 1, 0);
    LogLevel2(u"CPlaylist::Next exit, retVal=0x%x", r);
    return r;
  }

  HRESULT Previous() override {
    m_reader->Stop();
    m_writer->Reset(0);
    const ULONG i = m_reader->CurrentIndex();
    HRESULT r = BO_E_CALLAGAIN;
    if (i >= 1 && TrackCount() != 0) r = m_reader->Play(i - 1, 0);
    LogLevel2(u"CPlaylist::Previous exit, retVal=0x%x", r);
    return r;
  }

  // The writer's reset is asked first, so the reader's fills at the new block wait for it.
  HRESULT Move(ULONG block) override {
    const HRESULT r = m_writer->Reset(block);
    m_reader->Move(block);
    LogLevel2(u"CPlaylist::Move, exit retVal=0x%x\n", r);
    return r;
  }

  HRESULT GetPosition(ULONG* block) override { return m_writer->GetPosition(block); }
  HRESULT GetTrackLength(ULONG* blocks) override { return m_reader->GetTrackLength(blocks); }
  HRESULT GetTrackCount(ULONG* count) override { return m_reader->GetTrackCount(count); }
  HRESULT GetPlaylistLength(ULONG* blocks) override { return m_reader->GetPlaylistLength(blocks); }

  ULONG GetLong(ULONG id) override {
    if (id == AttrPlaylistState) return IsPlaying() ? kPlaylistPlaying : kPlaylistStopped;
    if (id == AttrCurrentTrackIndex) return m_reader->CurrentIndex();
    return Base::GetLong(id);
  }
  bool GetBool(ULONG id) override {
    if (id == AttrContinuousPlay) return m_reader->ContinuousPlay();
    return Base::GetBool(id);
  }
  HRESULT SetBool(ULONG id, bool value) override {
    if (id != AttrContinuousPlay) return Base::SetBool(id, value);
    m_reader->SetContinuousPlay(value);
    return BO_OK;
  }

 private:
  HRESULT StopAll() {
    m_reader->Stop();
    m_writer->Reset(0);
    const HRESULT r = m_writer->Close();
    LogLevel2(u"CPlaylist::Stop exit, retVal=0x%x", r);
    return r;
  }
  ULONG TrackCount() {
    ULONG n = 0;
    return m_owner->GetTrackCount(&n) == BO_OK ? n : 0;
  }
  // A device that could not be opened plays nothing: the playlist reads stopped then, rather
  // than playing for ever with a reader that waits for buffers that never come.
  bool IsPlaying() {
    if (m_writer->OpenResult() != BO_OK) return false;
    return m_reader->OpenStreams() != 0 || m_reader->IsActive() || m_writer->IsBusy();
  }

  InterfacePtr<IPlaylistOwner> m_owner;
  CBufferQueue m_queue;  // both threads hold a plain pointer; destroyed after them
  std::unique_ptr<CWriterThread> m_writer;
  std::unique_ptr<CReaderThread> m_reader;
};

}  // namespace
}  // namespace audio

HRESULT CreatePlaylist(IPlaylistOwner* owner, IPlaylist** out) {
  if (out == nullptr) return BO_E_INVALIDARG;
  *out = nullptr;
  if (owner == nullptr) return BO_E_INVALIDARG;
  InterfacePtr<audio::CPlaylist> playlist;
  if (HRESULT r = MakeObject<audio::CPlaylist>(playlist.Put(), owner); r != BO_OK) return r;
  *out = playlist.Detach();
  return BO_OK;
}

/*
 * Plays one audio project track into the registered output callbacks. Execute opens the callbacks,
 * then has the track's source push its audio into a CTrackSink, which passes each run of blocks on
 * to all callbacks in turn and counts them against the track's length. When the source is done,
 * the sink fills up what is missing with silence. Cancel requests are looked at before each run,
 * and the callbacks are closed whatever the result.
 */
#include "ProjectTrackReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/AudioData.h"
#include "runtime/AttributeIds.h"

namespace {

// Forwards the source's runs to the reader's sinks, up to the track's length. It lives on the
// run's stack: its reference count is not used.
class CTrackSink : public IAudioDataSink {
 public:
  CTrackSink(IBoUnknown* sender, InterfacePtrVector<IDataOutputCallback>& sinks, ReaderProgress& progress, ULONG length)
      : m_sender(sender), m_sinks(sinks), m_progress(progress), m_length(length) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IAudioDataSink::kIid) && !IsEqualGUID(iid, IBoUnknown::kIid)) return E_NOINTERFACE;
    *out = static_cast<IAudioDataSink*>(this);
    return BO_OK;
  }
  // Constant counts: the object ends with Execute's scope, so a source must not keep the pointer
  // after its PushData returns.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT WriteData(ULONG, BYTE* buffer, ULONG offset, ULONG blocks, BYTE**, ULONG) override {
    if (m_progress.CancelRequested()) return BO_E_CANCELLED;
    // With a length of 100 and 81 blocks done, a run of 27 is cut to 19. m_done never passes
    // m_length, so the unsigned difference cannot wrap. Later runs get BO_OK and are dropped, so
    // an overlong source is not a failure.
    ULONG count = std::min(blocks, m_length - m_done);
    if (count == 0) return BO_OK;
    // The offset counts blocks, not bytes.
    if (HRESULT hr = Push(buffer + static_cast<size_t>(offset) * kAudioBlockBytes, count); hr != BO_OK) return hr;
    return BO_OK;
  }

  // The rest of the track as silence.
  HRESULT Finish() {
    std::vector<BYTE> silence(static_cast<size_t>(CProjectTrackReader::kBlocksPerPush) * kAudioBlockBytes, 0);
    while (m_done < m_length) {
      if (m_progress.CancelRequested()) return BO_E_CANCELLED;
      ULONG count = std::min(CProjectTrackReader::kBlocksPerPush, m_length - m_done);
      if (HRESULT hr = Push(silence.data(), count); hr != BO_OK) return hr;
    }
    return BO_OK;
  }

 private:
  // The first callback to fail ends the run: those after it do not get these blocks, and neither
  // m_done nor the progress moves.
  HRESULT Push(const BYTE* blocks, ULONG count) {
    for (auto& sink : m_sinks) {
      if (HRESULT hr = sink->PushData(m_sender, 0, blocks, count); hr != BO_OK) return hr;
    }
    m_done += count;
    m_progress.Advance(count);
    return BO_OK;
  }

  IBoUnknown* m_sender;  // not owned: the reader
  InterfacePtrVector<IDataOutputCallback>& m_sinks;
  ReaderProgress& m_progress;
  ULONG m_length;
  ULONG m_done = 0;
};

}  // namespace

CProjectTrackReader::CProjectTrackReader(IAttributeContainer* track) : CMediaReader(nullptr), m_track(track) {}

HRESULT CProjectTrackReader::Execute(ReaderProgress& progress) {
  ULONG blockSize = GetLong(ATTR_ACCESS_MODE);
  // Zero, the value of an attribute not set, stands for the audio block size; any other size is
  // refused.
  if (blockSize == 0) blockSize = kAudioBlockBytes;
  if (blockSize != kAudioBlockBytes) return BO_E_INVALIDARG;
  InterfacePtr<IAudioDataSource> source;
  if (m_track->GetInterface(IAudioDataSource::kIid, 0, source.PutVoid()) != BO_OK || !source) return BO_E_NOTFOUND;
  const ULONG length = m_track->GetLong(ATTR_LENGTH_IN_BLOCKS);

  // A local list for the whole run, so BeginData and EndData go by the same indexes even if the
  // registrations change meanwhile.
  InterfacePtrVector<IDataOutputCallback> sinks = OutputSinks();
  progress.Start(length);
  IBoUnknown* sender = Identity();
  HRESULT result = BO_OK;
  size_t begun = 0;
  // The count also takes in a callback whose BeginData failed: if the second of three fails, begun
  // is 2, and the first two get EndData while the third gets neither call.
  for (; begun < sinks.size() && result == BO_OK; ++begun) result = sinks[begun]->BeginData(sender, 0);
  if (result == BO_OK) {
    CTrackSink sink(sender, sinks, progress, length);
    std::vector<BYTE> buffer(static_cast<size_t>(kBlocksPerPush) * kAudioBlockBytes);
    result = source->PushData(1, 0, 0, buffer.data(), kBlocksPerPush, &sink);
    if (result == BO_OK) result = sink.Finish();
  }
  for (size_t i = 0; i < begun; ++i) sinks[i]->EndData(sender, 0);
  return result;
}

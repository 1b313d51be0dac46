#include "audio/AudioEncoder.h"

#include "DataOutputCallback.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/QueryCallback.h"
#include "runtime/ResultCodes.h"

namespace {

// The waitable handle of a run's thread.
class CEncodeRunHandle : public CObject<CEncodeRunHandle, IEncodeRunHandle> {
 public:
  static constexpr const char16_t* kClassName = u"CEncodeRunHandle";
  explicit CEncodeRunHandle(std::shared_ptr<plat::Thread> thread) : m_thread(std::move(thread)) {}
  HRESULT Wait(ULONG waitMs) override {
    if (m_thread->IsCurrent()) return BO_E_NOTREADY;
    return m_thread->Wait(waitMs) == plat::WaitResult::Signaled ? BO_OK : BO_S_RUNNING;
  }

 private:
  std::shared_ptr<plat::Thread> m_thread;
};

// The reader's first error and its result go to the encoder's progress, unless the callback
// has added the same code already.
void AddReaderErrors(IProgress* progress, IProgress* readerProgress, HRESULT result, HRESULT added) {
  if (readerProgress && readerProgress->GetLong(ATTR_ERROR_COUNT) != 0) {
    InterfacePtr<IAttributeContainer> entry;
    if (readerProgress->GetErrorEntry(0, entry.Put()) == BO_OK && entry) {
      HRESULT code = entry->GetLong(ATTR_ERROR_NUMBER);
      if (code != BO_OK && code != added) progress->AddError(code, nullptr);
      if (code != BO_OK) added = code;
    }
  }
  if (result != BO_OK && result != added) progress->AddError(result, nullptr);
}

}  // namespace

void EndEncodeProgress(IProgress* progress, HRESULT code) {
  if (!progress) return;
  if (code != BO_OK) progress->AddError(code, nullptr);
  progress->SetActive(0);
}

DWORD RunEncode(const std::shared_ptr<EncodeRun>& run) {
  IProgress* progress = run->progress.Get();
  InterfacePtr<CDataOutputCallback> callback;
  HRESULT hr = MakeObject<CDataOutputCallback>(callback.Put(), run.get(), run->encoder->WriterNumber());
  InterfacePtr<IAttributeContainer> partial;
  ULONG position = 0;
  if (hr == BO_OK) hr = progress->AddPartialProgress(&position, partial.Put());
  if (hr == BO_OK && partial) partial->SetLong(ATTR_LENGTH_IN_BLOCKS, run->source->GetLong(ATTR_LENGTH_IN_BLOCKS));

  InterfacePtr<IEngineReader> reader;
  if (hr == BO_OK) {
    InterfacePtr<IBoUnknown> object;
    hr = run->source->CreateTrackObject(kReaderObjectKind, object.Put());
    if (hr == BO_OK && (!object || object->QueryInterface(IEngineReader::kIid, reader.PutVoid()) != BO_OK || !reader)) {
      hr = BO_E_NOTFOUND;
    }
  }
  if (hr == BO_OK) {
    InterfacePtr<ICallbackRegistration> registration;
    hr = reader->QueryInterface(ICallbackRegistration::kIid, registration.PutVoid());
    if (hr == BO_OK) hr = registration->RegisterCallback(IDataOutputCallback::kIid, callback->Identity());
  }
  InterfacePtr<IProgress> readerProgress;
  HRESULT added = BO_OK;
  if (hr == BO_OK) {
    reader->SetLong(ATTR_TRACK_NUMBER, run->trackIndex);
    reader->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, false);
    reader->SetLong(ATTR_ACCESS_MODE, kAudioBlockBytes);
    hr = reader->PrepareRun(readerProgress.Put());
    if (hr == BO_OK) {
      hr = reader->Run(INFINITE);
      added = callback->Status();
      AddReaderErrors(progress, readerProgress.Get(), hr, added);
      hr = BO_OK;
    }
  }
  // A new run may start once a client sees this one end: the start then waits for this
  // thread, which only lets go of what it holds.
  run->encoder->OnRunEnded();
  // What other modules serve (the engine's reader, the codec module's manager held by the
  // callback, the track) goes before the end is shown: a client that sees the end may end its
  // process at once, which unloads those modules under this thread.
  reader.Release();
  readerProgress.Release();
  callback.Release();
  partial.Release();
  run->source.Release();
  run->tagBlocks.clear();
  // Every way out ends the progress, with the failure that ended the run.
  EndEncodeProgress(progress, hr);
  run->progress.Release();
  // The encoder goes last: the client may have let it go, and this may be its last reference.
  InterfacePtr<CAudioEncoder> encoder = std::move(run->encoder);
  return 0;
}

CAudioEncoder::~CAudioEncoder() {
  // The run's thread holds a reference while it works, so this runs after its work, on
  // that thread (whose handle then detaches) or on another one (which joins it).
  m_thread.reset();
}

HRESULT CAudioEncoder::BeginRun(const char16_t* outputPath, IAttributeContainer** tagBlocks, ULONG tagCount,
                                IProgress** progress, std::shared_ptr<EncodeRun>* run) {
  if (!progress) return BO_E_INVALIDARG;
  *progress = nullptr;
  if (!outputPath || !*outputPath || (tagCount && !tagBlocks)) return BO_E_INVALIDARG;
  if (m_active) return BO_E_NOTREADY;
  // The earlier run has ended its work; its thread only releases what it held.
  if (m_thread && !m_thread->IsCurrent()) m_thread->Wait();
  m_thread.reset();

  auto made = std::make_shared<EncodeRun>();
  made->outputPath = outputPath;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, made->progress.Put()); hr != BO_OK || !made->progress) {
    return hr != BO_OK ? hr : BO_E_NOTCREATED;
  }
  made->progress->SetActive(1);
  made->progress->AddRef();
  *progress = made->progress.Get();
  for (ULONG i = 0; i < tagCount; ++i) {
    if (tagBlocks[i]) made->tagBlocks.emplace_back(tagBlocks[i]);
  }
  made->encoder.Assign(this);
  *run = std::move(made);
  return BO_OK;
}

HRESULT CAudioEncoder::StartThread(std::shared_ptr<EncodeRun> run, IEncodeRunHandle** thread) {
  m_active = true;
  m_run = run;
  std::unique_ptr<plat::Thread> started = plat::Thread::Start([run]() { return RunEncode(run); });
  if (!started) {
    m_active = false;
    EndEncodeProgress(run->progress.Get(), BO_E_THREAD);
    run->encoder.Release();
    return BO_E_THREAD;
  }
  m_thread = std::move(started);
  if (thread) {
    InterfacePtr<CEncodeRunHandle> handle;
    if (MakeObject<CEncodeRunHandle>(handle.Put(), m_thread) == BO_OK) *thread = handle.Detach();
  }
  return BO_OK;
}

HRESULT CAudioEncoder::EncodeTrackObject(ITrack* track, const char16_t* outputPath, IAttributeContainer** tagBlocks,
                                         ULONG tagCount, IProgress** progress) {
  if (!track) {
    if (progress) *progress = nullptr;
    return BO_E_INVALIDARG;
  }
  std::lock_guard guard(m_lock);
  std::shared_ptr<EncodeRun> run;
  if (HRESULT hr = BeginRun(outputPath, tagBlocks, tagCount, progress, &run); hr != BO_OK) return hr;
  run->source.Assign(track);
  run->trackIndex = m_run ? m_run->trackIndex : 0;
  return StartThread(std::move(run), nullptr);
}

HRESULT CAudioEncoder::EncodeCdTrack(WCHAR driveLetter, ULONG trackIndex, const char16_t* outputPath,
                                     IAttributeContainer** tagBlocks, ULONG tagCount, IProgress** progress,
                                     IEncodeRunHandle** thread) {
  if (thread) *thread = nullptr;
  std::lock_guard guard(m_lock);
  std::shared_ptr<EncodeRun> run;
  if (HRESULT hr = BeginRun(outputPath, tagBlocks, tagCount, progress, &run); hr != BO_OK) return hr;
  m_driveLetter = driveLetter;
  run->trackIndex = trackIndex;
  // From here on the progress is the client's: a failure is added to it and ends it.
  auto fail = [&](HRESULT code) {
    EndEncodeProgress(run->progress.Get(), code);
    return code;
  };
  InterfacePtr<IEngineRoot> root;
  if (BoCreate<IEngineRoot>(CLSID_EngineRoot, root.Put()) != BO_OK || !root) return fail(BO_E_OUTOFMEMORY);
  InterfacePtr<IDevice> device;
  if (root->GetDevice(driveLetter, device.Put()) != BO_OK || !device) return fail(BO_E_INVALIDARG);
  InterfacePtr<IDisc> disc;
  if (device->GetDiscInfo(disc.Put()) != BO_OK || !disc) return fail(BO_E_INVALIDARG);
  if (disc->GetInterface(ITrack::kIid, trackIndex, run->source.PutVoid()) != BO_OK || !run->source) {
    return fail(BO_E_INVALIDARG);
  }
  return StartThread(std::move(run), thread);
}

#pragma once
// CDataOutputCallback: the sink the engine's reader feeds during one encoding run. BeginData
// enters a multithreaded apartment, opens the codec module's writer in the chosen format with
// the run's tags; PushData writes each run of blocks and counts them on the progress; EndData
// closes the file, or drops it when the run failed or was cancelled, and leaves the apartment.
// The first failure is kept as the status (BO_E_CANCELLED when the user cancelled), and
// EndData adds it to the progress.
//
// Threads: every method runs on the reader's thread; the run outlives the callback.

#include "audio/AudioEncoder.h"
#include "codec/CodecModule.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"

class CDataOutputCallback : public CObject<CDataOutputCallback, IDataOutputCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CDataOutputCallback";

  // run is not owned: the run's thread holds it while the reader calls.
  CDataOutputCallback(EncodeRun* run, ULONG writerNumber) : m_run(run), m_writerNumber(writerNumber) {}

  HRESULT BeginData(IBoUnknown* sender, ULONG reserved) override;
  HRESULT PushData(IBoUnknown* sender, ULONG reserved, const BYTE* buffer, ULONG blocks) override;
  HRESULT EndData(IBoUnknown* sender, ULONG reserved) override;

  HRESULT Status() const { return m_status; }

 private:
  HRESULT Fail(HRESULT code) {
    if (m_status == BO_OK) m_status = code;
    return code;
  }
  void AddTags();

  EncodeRun* m_run;  // not owned
  ULONG m_writerNumber;
  ULONG m_bytesPerBlock = 0;
  InterfacePtr<IAudioCodecManager> m_spCodecMain;
  InterfacePtr<IAudioFileWriter> m_spWriter;
  InterfacePtr<IAttributeContainer> m_partial;  // the progress's partial entry 0
  HRESULT m_status = BO_OK;
  bool m_entered = false;  // the apartment was entered by BeginData
  bool m_open = false;     // the writer's file is open
};

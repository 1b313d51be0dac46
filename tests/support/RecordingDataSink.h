#pragma once
// A data sink (IDataOutputCallback) that records what a track data reader or the system's
// writer side hands it: every block's bytes in order, the begin and end calls, and the
// reader's state seen during the pushes. Its answers can be scripted. Header only.
#include <vector>

#include "engine/EngineDevices.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace tmtest {

class CRecordingDataSink : public CObject<CRecordingDataSink, IDataOutputCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CRecordingDataSink";
  HRESULT BeginData(IBoUnknown*, ULONG) override {
    ++begun;
    return beginResult;
  }
  HRESULT PushData(IBoUnknown* sender, ULONG, const BYTE* buffer, ULONG blocks) override {
    InterfacePtr<IEngineReader> reader;
    reader.QueryFrom(sender);
    stateDuringRun = reader ? reader->Run(0) : BO_OK;
    bytes.insert(bytes.end(), buffer, buffer + static_cast<size_t>(blocks) * blockSize);
    pushes++;
    return pushes >= failAtPush ? pushResult : BO_OK;
  }
  HRESULT EndData(IBoUnknown*, ULONG) override {
    ++ended;
    return BO_OK;
  }

  ULONG blockSize = kAudioBlockBytes;  // bytes of one pushed block
  HRESULT beginResult = BO_OK;
  HRESULT pushResult = BO_OK;          // answered from push number failAtPush on
  ULONG failAtPush = 0xFFFFFFFF;
  int begun = 0, ended = 0;
  ULONG pushes = 0;
  HRESULT stateDuringRun = BO_OK;          // the sending reader's Run(0) during the last push
  std::vector<BYTE> bytes;
};

}  // namespace tmtest

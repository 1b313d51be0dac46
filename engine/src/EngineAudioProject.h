#pragma once
// The engine audio projects of kinds 2, 3 and 4 (CLSID_EngineAudioProject2/3/4): attributes,
// an ordered list of engine tracks (each an attribute container with its own sinks) and, for
// kinds 3 and 4, an inner data project for the data part. Writing comes with the audio road:
// prepare and write answer ENGINE_E_WRITE_UNAVAILABLE.
//
// Threads: any; m_mutex guards the track list. Tracks are handed out AddRef'd.
#include <mutex>

#include "CallbackSinks.h"
#include "EngineDataProject.h"
#include "EngineObject.h"
#include "engine/EngineProject.h"
#include "runtime/InterfacePtr.h"

class CEngineTrack : public CEngineObject<CEngineTrack, IAttributeContainer, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineTrack";
  ENGINE_CALLBACK_REGISTRATION
};

template <ULONG Kind, class I>
class CEngineAudioProject
    : public CEngineObject<CEngineAudioProject<Kind, I>, I, IEngineTrackList, ICallbackRegistration> {
  using Forwarder = CAttributeForwarder<CEngineAudioProject<Kind, I>, I, IEngineTrackList, ICallbackRegistration>;

 public:
  static constexpr const char16_t* kClassName = u"CEngineAudioProject";

  // Makes the inner data project (kinds 3 and 4) and the device collection.
  HRESULT Initialize();

  // Live "Audio Track Count"; "Project Type" is the kind.
  ULONG GetLong(ULONG id) override;

  ENGINE_CALLBACK_REGISTRATION

  ULONG CopyAllAttributes(IAttributeContainer* source) override { return CopyEveryAttribute(this, source); }
  HRESULT PrepareForRecording(IProgress** progress) override { return RefuseRecording(this, progress); }
  HRESULT WriteToTargets(IProgress** progress) override { return RefuseRecording(this, progress); }
  HRESULT RecordFinish() override { return BO_OK; }
  // The inner data project's file-system object for kinds 3 and 4; none for kind 2 (3).
  HRESULT GetEngineObject(IBoUnknown** out) override;
  HRESULT GetInnerProject(IBoUnknown** out) override;

  HRESULT InsertTrack(ULONG index, IAttributeContainer** track) override;
  HRESULT RemoveTrack(ULONG index) override;
  HRESULT GetTrack(ULONG index, IAttributeContainer** track) override;
  ULONG GetTrackCount() override;

 private:
  std::mutex m_mutex;
  InterfacePtrVector<IAttributeContainer> m_tracks;
  InterfacePtr<CEngineDataProject> m_inner;  // kinds 3 and 4
};

using CEngineAudioProject2 = CEngineAudioProject<2, IEngineAudioProject2>;
using CEngineAudioProject3 = CEngineAudioProject<3, IEngineAudioProject3>;
using CEngineAudioProject4 = CEngineAudioProject<4, IEngineAudioProject4>;

extern template class CEngineAudioProject<2, IEngineAudioProject2>;
extern template class CEngineAudioProject<3, IEngineAudioProject3>;
extern template class CEngineAudioProject<4, IEngineAudioProject4>;

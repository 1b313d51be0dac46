#pragma once
// The engine audio projects of kinds 2, 3 and 4 (CLSID_EngineAudioProject2/3/4): attributes,
// an ordered list of engine tracks (each an attribute container with its own sinks) and, for
// kinds 3 and 4, an inner data project for the data part. "Current CD-Text Block Index" selects
// the CD-Text block that texts set on the project and on its tracks go to (CdTextRouting.h).
// Prepare and write put the tracks on a blank CD of the first target recorder (AudioDisc.h);
// the write runs on an engine thread that RecordFinish and the release wait for. Both report on
// the progress object in the caller's slot when it holds one, else hand out their own.
//
// Threads: any; m_mutex guards the track list, m_recordLock the plan and the writer.
#include <memory>
#include <mutex>

#include "AudioDisc.h"
#include "CdTextRouting.h"
#include "platform/Thread.h"

#include "CallbackSinks.h"
#include "EngineDataProject.h"
#include "EngineObject.h"
#include "engine/EngineProject.h"
#include "runtime/InterfacePtr.h"

// A track of the project; as an ITrack its reader (CreateTrackObject (kReaderObjectKind)) pulls
// the track's registered data source into IDataOutputCallback sinks, as a disc write pulls it.
class CEngineTrack : public CEngineObject<CEngineTrack, ITrack, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineTrack";
  ENGINE_CALLBACK_REGISTRATION
  ENGINE_CD_TEXT_ROUTING(CEngineObject)
  HRESULT CreateTrackObject(ULONG kind, IBoUnknown** object) override;
};

template <ULONG Kind, class I>
class CEngineAudioProject
    : public CEngineObject<CEngineAudioProject<Kind, I>, I, IEngineTrackList, ICallbackRegistration> {
  using Forwarder = CAttributeForwarder<CEngineAudioProject<Kind, I>, I, IEngineTrackList, ICallbackRegistration>;

 public:
  static constexpr const char16_t* kClassName = u"CEngineAudioProject";

  // Makes the inner data project (kinds 3 and 4) and the device collection.
  HRESULT Initialize();

  CEngineAudioProject();
  ~CEngineAudioProject();

  // Live "Audio Track Count"; "Project Type" is the kind; the block values of the selected block.
  ULONG GetLong(ULONG id) override;
  // "CD-Text Block Count" at most 8, "Current CD-Text Block Index" below the count (else 8).
  HRESULT SetLong(ULONG id, ULONG value) override;

  ENGINE_CALLBACK_REGISTRATION
  ENGINE_CD_TEXT_ROUTING(Forwarder)

  ULONG CopyAllAttributes(IAttributeContainer* source) override { return CopyEveryAttribute(this, source); }
  // ITrack entries are the project's tracks, in their order; other ids go to the store.
  ULONG GetInterfaceCount(REFIID iid) override;
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override;
  HRESULT PrepareForRecording(IProgress** progress) override;
  HRESULT WriteToTargets(IProgress** progress) override;
  HRESULT RecordFinish() override;
  // The inner data project's file-system object for kinds 3 and 4; none for kind 2 (3).
  HRESULT GetEngineObject(IBoUnknown** out) override;
  HRESULT GetInnerProject(IBoUnknown** out) override;

  HRESULT InsertTrack(ULONG index, IAttributeContainer** track) override;
  HRESULT RemoveTrack(ULONG index) override;
  HRESULT GetTrack(ULONG index, IAttributeContainer** track) override;
  ULONG GetTrackCount() override;

 private:
  void JoinWrite();
  bool DataPartEmpty();

  std::mutex m_mutex;
  InterfacePtrVector<IAttributeContainer> m_tracks;
  std::mutex m_recordLock;
  std::shared_ptr<audiodisc::AudioDisc> m_disc;  // prepared, not yet written
  std::unique_ptr<plat::Thread> m_writer;
  InterfacePtr<CEngineDataProject> m_inner;  // kinds 3 and 4
};

using CEngineAudioProject2 = CEngineAudioProject<2, IEngineAudioProject2>;
using CEngineAudioProject3 = CEngineAudioProject<3, IEngineAudioProject3>;
using CEngineAudioProject4 = CEngineAudioProject<4, IEngineAudioProject4>;

extern template class CEngineAudioProject<2, IEngineAudioProject2>;
extern template class CEngineAudioProject<3, IEngineAudioProject3>;
extern template class CEngineAudioProject<4, IEngineAudioProject4>;

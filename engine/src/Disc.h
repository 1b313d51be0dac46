#pragma once
// CDisc, CDiscSession and CDiscTrack: the disc in a drive, its sessions and its tracks, made
// from one reading of the medium (plat::ReadMedium) and fixed from then on: a disc object is
// the disc as it was when GetDiscInfo was answered. The disc lists its tracks across sessions
// as ITrack interface entries (GetInterface (ITrack, index)), each session its own.
//
// Threads: any. Every value is set at construction; readers made from a disc or track read
// the medium on their own threads.
#include <memory>

#include "EngineObject.h"
#include "engine/EngineDevices.h"
#include "platform/Volumes.h"
#include "runtime/InterfacePtr.h"

using MediumPtr = std::shared_ptr<const plat::MediumInfo>;

class CDiscTrack : public CEngineObject<CDiscTrack, ITrack> {
 public:
  static constexpr const char16_t* kClassName = u"CDiscTrack";

  CDiscTrack(MediumPtr medium, size_t index);
  // kReaderObjectKind: a track data reader of this track.
  HRESULT CreateTrackObject(ULONG kind, IBoUnknown** object) override;

  const plat::MediumTrack& Track() const { return m_medium->tracks[m_index]; }
  const MediumPtr& Medium() const { return m_medium; }

 private:
  MediumPtr m_medium;
  size_t m_index;  // position on the disc
};

class CDiscSession : public CEngineObject<CDiscSession, ISession> {
 public:
  static constexpr const char16_t* kClassName = u"CDiscSession";

  CDiscSession(MediumPtr medium, DWORD number, const InterfacePtrVector<ITrack>& tracks);
  HRESULT GetTrack(ULONG index, ITrack** track) override;

  const MediumPtr& Medium() const { return m_medium; }
  DWORD Number() const { return m_number; }

 private:
  MediumPtr m_medium;
  DWORD m_number;
  InterfacePtrVector<ITrack> m_tracks;
};

class CDisc : public CEngineObject<CDisc, IDisc> {
 public:
  static constexpr const char16_t* kClassName = u"CDisc";

  explicit CDisc(MediumPtr medium);
  // Builds the sessions and tracks; BO_E_OUTOFMEMORY when they cannot be made.
  HRESULT Initialize();

  HRESULT GetSession(ULONG index, ISession** session) override;
  // kReaderObjectKind: a disc track reader (CD tracks into a WAV file).
  HRESULT CreateDiscObject(ULONG kind, IBoUnknown** object) override;

 private:
  MediumPtr m_medium;
  InterfacePtrVector<ISession> m_sessions;
};

// "Data Mode" of a track mode.
ULONG DataModeOf(plat::TrackMode mode);

#include "Disc.h"

#include "CallbackSinks.h"
#include "DiscTrackReader.h"
#include "EngineAttributes.h"
#include "MediaAttributes.h"
#include "SessionImport.h"
#include "TrackDataReader.h"
#include "runtime/ResultCodes.h"

using namespace engine_attr;
using namespace media_attr;

namespace {

std::u16string LetterText(char16_t letter) { return letter ? std::u16string(1, letter) : std::u16string(); }

ULONG DiscStatusOf(plat::MediumStatus status) {
  switch (status) {
    case plat::MediumStatus::Blank: return kDiscStatusBlank;
    case plat::MediumStatus::Appendable: return kDiscStatusAppendable;
    default: return kDiscStatusClosed;
  }
}

}  // namespace

ULONG DataModeOf(plat::TrackMode mode) {
  switch (mode) {
    case plat::TrackMode::Audio: return kDataModeAudio;
    case plat::TrackMode::Mode1: return kDataModeMode1;
    case plat::TrackMode::Mode2: return kDataModeMode2;
  }
  return kDataModeMode1;
}

// ---- Tracks ---------------------------------------------------------------------------------

CDiscTrack::CDiscTrack(MediumPtr medium, size_t index) : m_medium(std::move(medium)), m_index(index) {
  const plat::MediumTrack& track = Track();
  CAttributeForwarder::SetLong(kNumber, track.number);
  CAttributeForwarder::SetLong(kTrackNumber, track.number);
  CAttributeForwarder::SetLong(kSessionNumber, track.session);
  CAttributeForwarder::SetLong(kDataMode, DataModeOf(track.mode));
  CAttributeForwarder::SetLong(kBlockSize, track.mode == plat::TrackMode::Audio ? kCddaBlockSize : kDataBlockSize);
  CAttributeForwarder::SetLong(kAddressInBlocks, track.address);
  CAttributeForwarder::SetLong(kLengthInBlocks, track.length);
  CAttributeForwarder::SetLong(kTrackPositionIndex, static_cast<ULONG>(index));
  CAttributeForwarder::SetLong(kDiscUniqueSignature, m_medium->signature);
  CAttributeForwarder::SetBool(kIsLast, index + 1 == m_medium->tracks.size());
  CAttributeForwarder::SetString(kDriveLetter, LetterText(m_medium->letter).c_str());
  if (!track.title.empty()) CAttributeForwarder::SetString(kTitle, track.title.c_str());
  if (!track.performer.empty()) CAttributeForwarder::SetString(kPerformer, track.performer.c_str());
}

HRESULT CDiscTrack::CreateTrackObject(ULONG kind, IBoUnknown** object) {
  if (!object) return BO_E_INVALIDARG;
  *object = nullptr;
  if (kind != kReaderObjectKind) return BO_E_INVALIDARG;
  return CreateAttributeObject<CTrackDataReader>(object, m_medium, m_index);
}

// ---- Sessions -------------------------------------------------------------------------------

CDiscSession::CDiscSession(MediumPtr medium, DWORD number, const InterfacePtrVector<ITrack>& tracks)
    : m_medium(std::move(medium)), m_number(number), m_tracks(tracks) {
  DWORD first = 0, end = 0;
  bool any = false;
  for (const auto& track : m_medium->tracks) {
    if (track.session != number) continue;
    if (!any) first = track.address;
    any = true;
    end = track.address + track.length;
  }
  CAttributeForwarder::SetLong(kSessionNumber, number);
  CAttributeForwarder::SetLong(kNumber, number);
  CAttributeForwarder::SetLong(kTrackCount, static_cast<ULONG>(m_tracks.size()));
  CAttributeForwarder::SetLong(kAddressInBlocks, first);
  CAttributeForwarder::SetLong(kLengthInBlocks, end - first);
  CAttributeForwarder::SetBool(kIsLast, number == m_medium->SessionCount());
  CAttributeForwarder::SetBool(kIsOpen, number == m_medium->SessionCount() &&
                                            m_medium->status == plat::MediumStatus::Appendable);
  CAttributeForwarder::SetString(kDriveLetter, LetterText(m_medium->letter).c_str());
  for (const auto& track : m_tracks) CAttributeForwarder::AddInterface(InternIid(ITrack::kIid), track.Get(), false);
}

HRESULT CDiscSession::GetTrack(ULONG index, ITrack** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  return m_tracks[index].CopyTo(track);
}

// ---- Discs ----------------------------------------------------------------------------------

CDisc::CDisc(MediumPtr medium) : m_medium(std::move(medium)) {
  const plat::MediumInfo& m = *m_medium;
  CAttributeForwarder::SetLong(kSessionCount, m.SessionCount());
  CAttributeForwarder::SetLong(kTrackCount, static_cast<ULONG>(m.tracks.size()));
  CAttributeForwarder::SetLong(kDiscUniqueSignature, m.signature);
  CAttributeForwarder::SetLong(kDiscMediumType, m.engineType);
  CAttributeForwarder::SetLong(kDiscStatus, DiscStatusOf(m.status));
  CAttributeForwarder::SetLong(kCapacity, m.capacityBlocks);
  CAttributeForwarder::SetLong(kUsedBlocks, m.UsedBlocks());
  CAttributeForwarder::SetLong(kAvailableBlocks, m.AvailableBlocks());
  CAttributeForwarder::SetBool(kIsOpen, m.status == plat::MediumStatus::Blank || m.status == plat::MediumStatus::Appendable);
  const plat::MediumType* type = plat::FindMediumType(m.mediumType);
  CAttributeForwarder::SetBool(kIsCdMedium, type ? type->isCd : true);
  CAttributeForwarder::SetString(kDriveLetter, LetterText(m.letter).c_str());
  if (!m.label.empty()) CAttributeForwarder::SetString(kVolumeLabel, m.label.c_str());
  if (!m.title.empty()) CAttributeForwarder::SetString(kTitle, m.title.c_str());
  if (!m.performer.empty()) CAttributeForwarder::SetString(kPerformer, m.performer.c_str());
}

HRESULT CDisc::Initialize() {
  InterfacePtrVector<ITrack> tracks;
  for (size_t i = 0; i < m_medium->tracks.size(); ++i) {
    InterfacePtr<ITrack> track;
    HRESULT hr = CreateAttributeObject<CDiscTrack>(track.Put(), m_medium, i);
    if (hr != BO_OK) return hr;
    CAttributeForwarder::AddInterface(InternIid(ITrack::kIid), track.Get(), false);
    tracks.push_back(std::move(track));
  }
  for (DWORD number = 1; number <= m_medium->SessionCount(); ++number) {
    InterfacePtrVector<ITrack> inSession;
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (m_medium->tracks[i].session == number) inSession.push_back(tracks[i]);
    }
    InterfacePtr<ISession> session;
    HRESULT hr = CreateAttributeObject<CDiscSession>(session.Put(), m_medium, number, inSession);
    if (hr != BO_OK) return hr;
    m_sessions.push_back(std::move(session));
  }
  return BO_OK;
}

HRESULT CDisc::GetSession(ULONG index, ISession** session) {
  if (!session) return BO_E_INVALIDARG;
  *session = nullptr;
  if (index >= m_sessions.size()) return BO_E_OUTOFRANGE;
  return m_sessions[index].CopyTo(session);
}

HRESULT CDisc::CreateDiscObject(ULONG kind, IBoUnknown** object) {
  if (!object) return BO_E_INVALIDARG;
  *object = nullptr;
  if (kind != kReaderObjectKind) return BO_E_INVALIDARG;
  return CreateAttributeObject<CDiscTrackReader>(object, m_medium);
}

HRESULT CreateDisc(MediumPtr medium, IDisc** out) {
  InstallSessionImporter();  // sessions of discs can be imported once a disc exists
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!medium) return BO_E_INVALIDARG;
  InterfacePtr<CDisc> disc;
  CDisc* made = new (std::nothrow) CDisc(std::move(medium));
  if (!made || !made->HasStore()) {
    delete made;
    return BO_E_OUTOFMEMORY;
  }
  disc.Assign(made);
  HRESULT hr = disc->Initialize();
  if (hr != BO_OK) return hr;
  return disc->QueryInterface(IDisc::kIid, reinterpret_cast<void**>(out));
}

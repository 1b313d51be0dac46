/*
 * Turns one reading of a medium into disc, session and track objects whose attributes are filled
 * in by their constructors. They share the same constant MediumInfo through MediumPtr, so they
 * stay consistent with each other and keep the reading alive. CDisc::Initialize must run after
 * construction: it makes the track objects first and then groups those same objects into sessions,
 * which GetSession and GetTrack hand out. Data is not read here; the disc and its tracks create
 * reader objects for that.
 */
#include "Disc.h"

#include <algorithm>

#include "CallbackSinks.h"
#include "DiscTrackReader.h"
#include "engine/EngineMediaValues.h"
#include "SessionImport.h"
#include "TrackDataReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {

std::u16string LetterText(char16_t letter) { return letter ? std::u16string(1, letter) : std::u16string(); }

// The empty case comes first so that a disc without tracks is not reported as audio by the next
// test, which only asks whether data is absent.
ULONG DiscContentOf(const plat::MediumInfo& medium) {
  if (medium.tracks.empty()) return kDiscContentNone;
  if (!medium.HasData()) return kDiscContentAudio;
  return medium.HasAudio() ? kDiscContentMixed : kDiscContentData;
}

ULONG TracksOfMode(const plat::MediumInfo& medium, plat::TrackMode mode) {
  return static_cast<ULONG>(std::count_if(medium.tracks.begin(), medium.tracks.end(),
                                          [mode](const plat::MediumTrack& t) { return t.mode == mode; }));
}

ULONG DiscStatusOf(plat::MediumStatus status) {
  switch (status) {
    case plat::MediumStatus::Blank: return kDiscStatusBlank;
    case plat::MediumStatus::Appendable: return kDiscStatusAppendable;
    // Every status other than blank and appendable is reported as closed.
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
  // Reached only for a mode value that has no case above; it is then reported as Mode 1.
  return kDataModeMode1;
}

// ---- Tracks ---------------------------------------------------------------------------------

CDiscTrack::CDiscTrack(MediumPtr medium, size_t index) : m_medium(std::move(medium)), m_index(index) {
  // Track() depends on m_medium and m_index, which the initializers have set by now. The medium
  // parameter has been moved from, so the body must use the member. The index is not checked and
  // has to lie within the medium's track list.
  const plat::MediumTrack& track = Track();
  CAttributeForwarder::SetLong(ATTR_NUMBER, track.number);
  CAttributeForwarder::SetLong(ATTR_TRACK_NUMBER, track.number);
  CAttributeForwarder::SetLong(ATTR_SESSION_NUMBER, track.session);
  CAttributeForwarder::SetLong(ATTR_DATA_MODE, DataModeOf(track.mode));
  CAttributeForwarder::SetLong(ATTR_BLOCK_SIZE, track.mode == plat::TrackMode::Audio ? kAudioBlockBytes : kDataBlockBytes);
  CAttributeForwarder::SetLong(ATTR_ADDRESS_IN_BLOCKS, track.address);
  CAttributeForwarder::SetLong(ATTR_LENGTH_IN_BLOCKS, track.length);
  // This is the zero-based position in the whole disc's track list, kept apart from the track
  // number above, which comes from the medium.
  CAttributeForwarder::SetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC, static_cast<ULONG>(index));
  CAttributeForwarder::SetLong(ATTR_DISC_UNIQUE_SIGNATURE, m_medium->signature);
  CAttributeForwarder::SetBool(ATTR_IS_LAST_APPLIES_TO_ISESSION_ITRACK, index + 1 == m_medium->tracks.size());
  CAttributeForwarder::SetString(ATTR_DRIVE_LETTER, LetterText(m_medium->letter).c_str());
  // An empty title or performer is not stored, so the attribute stays unset instead of holding an
  // empty text.
  if (!track.title.empty()) CAttributeForwarder::SetString(ATTR_TITLE, track.title.c_str());
  if (!track.performer.empty()) CAttributeForwarder::SetString(ATTR_ARTIST_PERFORMER, track.performer.c_str());
}

HRESULT CDiscTrack::CreateTrackObject(ULONG kind, IBoUnknown** object) {
  if (!object) return BO_E_INVALIDARG;
  *object = nullptr;
  if (kind != kReaderObjectKind) return BO_E_INVALIDARG;
  InterfacePtr<CTrackDataReader> reader;
  HRESULT hr = MakeObject<CTrackDataReader>(reader.Put(), m_medium, m_index);
  // Detach gives up the local pointer's reference, so the reader is not released when this
  // function returns.
  if (hr == BO_OK) *object = reader.Detach()->Identity();
  return hr;
}

// ---- Sessions -------------------------------------------------------------------------------

CDiscSession::CDiscSession(MediumPtr medium, DWORD number, const InterfacePtrVector<ITrack>& tracks)
    : m_medium(std::move(medium)), m_number(number), m_tracks(tracks) {
  // The session spans from its first track's address to the end of its last one, including gaps
  // between tracks. Tracks at 0 with 1000 blocks and at 1150 with 500 give first 0, end 1650 and
  // length 1650, not 1500. This relies on the medium listing a session's tracks in ascending
  // address order. A session without tracks gets address 0 and length 0.
  DWORD first = 0, end = 0;
  bool any = false;
  for (const auto& track : m_medium->tracks) {
    if (track.session != number) continue;
    if (!any) first = track.address;
    any = true;
    end = track.address + track.length;
  }
  CAttributeForwarder::SetLong(ATTR_SESSION_NUMBER, number);
  CAttributeForwarder::SetLong(ATTR_NUMBER, number);
  CAttributeForwarder::SetLong(ATTR_TRACK_COUNT, static_cast<ULONG>(m_tracks.size()));
  CAttributeForwarder::SetLong(ATTR_ADDRESS_IN_BLOCKS, first);
  CAttributeForwarder::SetLong(ATTR_LENGTH_IN_BLOCKS, end - first);
  CAttributeForwarder::SetBool(ATTR_IS_LAST_APPLIES_TO_ISESSION_ITRACK, number == m_medium->SessionCount());
  // Only the last session can be open, and only while the medium still accepts more data; on a
  // closed disc no session is.
  CAttributeForwarder::SetBool(ATTR_IS_OPEN_APPLIES_TO_ISESSION_IDISC,
                               number == m_medium->SessionCount() && m_medium->status == plat::MediumStatus::Appendable);
  CAttributeForwarder::SetString(ATTR_DRIVE_LETTER, LetterText(m_medium->letter).c_str());
  // The tracks are also registered as ITrack entries, so they can be reached through the generic
  // interface list in the same order as through GetTrack.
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
  // The parameter was moved into m_medium and is empty now, so the values below are read through
  // the member.
  const plat::MediumInfo& m = *m_medium;
  CAttributeForwarder::SetLong(ATTR_SESSION_COUNT, m.SessionCount());
  CAttributeForwarder::SetLong(ATTR_TRACK_COUNT, static_cast<ULONG>(m.tracks.size()));
  CAttributeForwarder::SetLong(ATTR_DISC_UNIQUE_SIGNATURE, m.signature);
  CAttributeForwarder::SetLong(ATTR_DISC_MEDIUM_TYPE, m.engineType);
  CAttributeForwarder::SetLong(ATTR_DISC_STATUS, DiscStatusOf(m.status));
  CAttributeForwarder::SetLong(ATTR_CAPACITY, m.capacityBlocks);
  CAttributeForwarder::SetLong(ATTR_USED_BLOCKS_ON_DISC, m.UsedBlocks());
  CAttributeForwarder::SetLong(ATTR_AVAILABLE_BLOCKS_ON_DISC, m.AvailableBlocks());
  // Blank and appendable media both count as writable, and the same value serves the open and the
  // appendable attribute.
  const bool writable = m.status == plat::MediumStatus::Blank || m.status == plat::MediumStatus::Appendable;
  CAttributeForwarder::SetBool(ATTR_IS_OPEN_APPLIES_TO_ISESSION_IDISC, writable);
  // What a session import checks: the kind of content, whether a session can follow, and the
  // tracks of each mode.
  CAttributeForwarder::SetLong(ATTR_DISC_CONTENT_TYPE, DiscContentOf(m));
  CAttributeForwarder::SetBool(ATTR_IS_APPENDABLE, writable);
  CAttributeForwarder::SetLong(ATTR_AUDIO_TRACK_COUNT, TracksOfMode(m, plat::TrackMode::Audio));
  CAttributeForwarder::SetLong(ATTR_MODE1_TRACK_COUNT, TracksOfMode(m, plat::TrackMode::Mode1));
  CAttributeForwarder::SetLong(ATTR_MODE2XA_TRACK_COUNT, TracksOfMode(m, plat::TrackMode::Mode2));
  const plat::MediumType* type = plat::FindMediumType(m.mediumType);
  // A medium type that the table does not know is treated as a CD.
  CAttributeForwarder::SetBool(ATTR_IS_CD_MEDIUM_TYPE_OTHERWISE_IS_A_DVD, type ? type->isCd : true);
  CAttributeForwarder::SetString(ATTR_DRIVE_LETTER, LetterText(m.letter).c_str());
  if (!m.label.empty()) CAttributeForwarder::SetString(ATTR_VOLUME_LABEL, m.label.c_str());
  if (!m.title.empty()) CAttributeForwarder::SetString(ATTR_TITLE, m.title.c_str());
  if (!m.performer.empty()) CAttributeForwarder::SetString(ATTR_ARTIST_PERFORMER, m.performer.c_str());
}

HRESULT CDisc::Initialize() {
  InstallSessionImporter();  // sessions of discs can be imported once a disc exists
  InterfacePtrVector<ITrack> tracks;
  // One object is made per medium track, in medium order, so tracks[i] always belongs to
  // m_medium->tracks[i]. The session loop below depends on this pairing.
  for (size_t i = 0; i < m_medium->tracks.size(); ++i) {
    InterfacePtr<CDiscTrack> track;
    HRESULT hr = MakeObject<CDiscTrack>(track.Put(), m_medium, i);
    if (hr != BO_OK) return hr;
    // Registered before the move into the list, because the local pointer may be empty afterwards.
    CAttributeForwarder::AddInterface(InternIid(ITrack::kIid), track.Get(), false);
    tracks.push_back(std::move(track));
  }
  // Session numbers start at 1 and each number gets an object even if no track carries it, so
  // index n of m_sessions is session n + 1. Skipping empty sessions would break that mapping for
  // GetSession.
  for (DWORD number = 1; number <= m_medium->SessionCount(); ++number) {
    InterfacePtrVector<ITrack> inSession;
    for (size_t i = 0; i < tracks.size(); ++i) {
      // The session receives the same track object that the disc lists, not a second one for the
      // same track.
      if (m_medium->tracks[i].session == number) inSession.push_back(tracks[i]);
    }
    InterfacePtr<CDiscSession> session;
    HRESULT hr = MakeObject<CDiscSession>(session.Put(), m_medium, number, inSession);
    if (hr != BO_OK) return hr;
    m_sessions.push_back(std::move(session));
  }
  return BO_OK;
}

HRESULT CDisc::GetSession(ULONG index, ISession** session) {
  if (!session) return BO_E_INVALIDARG;
  *session = nullptr;
  // The index is zero-based: with two sessions, 0 and 1 are valid and 2 is out of range.
  if (index >= m_sessions.size()) return BO_E_OUTOFRANGE;
  return m_sessions[index].CopyTo(session);
}

HRESULT CDisc::CreateDiscObject(ULONG kind, IBoUnknown** object) {
  if (!object) return BO_E_INVALIDARG;
  *object = nullptr;
  if (kind != kReaderObjectKind) return BO_E_INVALIDARG;
  InterfacePtr<CDiscTrackReader> reader;
  // This reader gets the whole medium and no track index; which tracks it reads is chosen later
  // through its attributes.
  HRESULT hr = MakeObject<CDiscTrackReader>(reader.Put(), m_medium);
  if (hr == BO_OK) *object = reader.Detach()->Identity();
  return hr;
}

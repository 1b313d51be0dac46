#pragma once
// Preview playback of an audio project: IPlaylist (what clients drive), IPlaylistOwner (what
// the playlist asks of the project whose tracks it plays) and CreatePlaylist, which makes a
// playlist over an owner. The audio layout (above audio/) implements IPlaylistOwner and hands
// itself to CreatePlaylist from its own CreatePlaylist; tests hand a fake owner.
#include "audio/AudioTrackInterfaces.h"
#include "runtime/AttributeContainer.h"

// The playlist. Its client calls post to its two playback threads and return at once; the
// queries (volume, position, lengths, counts) and the attribute calls run on the caller's
// thread. Attributes answered by the playlist itself: AttrPlaylistState (13 playing, 14
// stopped, computed on every read), AttrCurrentTrackIndex (the track the reader has open or
// had open last), AttrContinuousPlay (read and set: go on with the next track at a track's end).
// Block numbers are positions in a track's output stream, in 2352-byte blocks.
struct IPlaylist : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x6904F5E8, 0x53A5, 0x44CF, {0xAB, 0x2E, 0x6D, 0x28, 0xDE, 0xC2, 0x91, 0x5A}};
  // Stops, then plays track index (from 0) from block start on the default wave output. The
  // device's open result; a track that cannot be opened (no such track, the owner refuses
  // preview now) is reported by the state reading 14 again.
  virtual HRESULT Play(ULONG index, ULONG start) = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT Stop() = 0;
  // 0 without effect before a device is open; BO_E_WAVEOUT when the device refuses.
  virtual HRESULT SetVolume(uint16_t left, uint16_t right) = 0;
  // Null outputs are skipped; untouched before a device is open.
  virtual HRESULT GetVolume(uint16_t* left, uint16_t* right) = 0;
  // BO_E_CALLAGAIN when there is no next (previous) track: playback then stays stopped.
  virtual HRESULT Next() = 0;
  virtual HRESULT Previous() = 0;
  // Discards what is queued and goes on at block of the current track.
  virtual HRESULT Move(ULONG block) = 0;
  // The position reached by the last buffer the device finished. 4 for null.
  virtual HRESULT GetPosition(ULONG* block) = 0;
  // The length of the open track's stream; 0 when none is open.
  virtual HRESULT GetTrackLength(ULONG* blocks) = 0;
  virtual HRESULT GetTrackCount(ULONG* count) = 0;
  virtual HRESULT GetPlaylistLength(ULONG* blocks) = 0;
};

// The project whose tracks a playlist plays, as the playlist sees it.
// Threads: every method may be called from any thread (the client's and the playlist's reader
// thread) at once; the owner guards its own state. The playlist holds its owner AddRef'd.
struct IPlaylistOwner : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x4D7C21A9, 0x8E3B, 0x4F60, {0xA5, 0x1C, 0x93, 0x2E, 0x6B, 0x0D, 0x47, 0xF8}};
  // The tracks in play order, from 0. GetTrack answers the track AddRef'd, E_FAIL past the
  // end and BO_E_INVALIDARG for a null out.
  virtual HRESULT GetTrackCount(ULONG* count) = 0;
  virtual HRESULT GetTrack(ULONG index, IAudioTrack** track) = 0;
  // The sum of the tracks' output lengths in blocks.
  virtual HRESULT GetTotalLength(ULONG* blocks) = 0;
  // 0 when the tracks may be previewed now; BO_E_NOTMODIFIABLE while the project is prepared
  // for recording or levelled (its chains are read by that run). Preview streams already open
  // do not refuse it. Play asks it on the client's thread, and the reader again through
  // BeginPreview before it opens a track.
  virtual HRESULT CheckPreview() = 0;
  // Counts one more open preview stream, checked and counted under the owner's edit lock, so
  // no edit of the tracks can begin between the check and the count: BO_E_NOTMODIFIABLE (and
  // nothing counted) while the project is prepared for recording or levelled, or while an edit
  // runs. While the count is above 0 the project refuses edits, preparing and levelling, and its
  // AttrPlaying reads true; each playlist counts only the streams it opened, so one playlist's
  // stop never unlocks the project while another plays.
  virtual HRESULT BeginPreview() = 0;
  // One open preview stream fewer; every successful BeginPreview is matched by one EndPreview.
  virtual HRESULT EndPreview() = 0;
};

// A new playlist over owner, stopped, AddRef'd into *out. BO_E_INVALIDARG for a null owner or
// out, or an owner without tracks; the track count's failure; BO_E_THREAD when a playback
// thread does not start; BO_E_OUTOFMEMORY. The caller (the audio layout) checks beforehand
// that the project may be previewed now.
HRESULT CreatePlaylist(IPlaylistOwner* owner, IPlaylist** out);

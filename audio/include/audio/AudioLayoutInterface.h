#pragma once
// IAudioLayout: the audio CD project as its clients drive it (CLSID_AudioLayout2, 3 and 4).
// The project's tracks are made here and put in order through its IAudioTrackList; the
// recording calls are those of every project (ILayoutProject). The layout lives above audio/;
// clients and the playback see only this interface.
#include "audio/AudioTrackInterfaces.h"
#include "engine/EngineProject.h"

struct IPlaylist;  // the playback's (audio/Playlist.h)

// "Write Method" of a disc written at once, the one method of audio discs; the layout submits
// the disc's information to the disc-metadata service only after such a write.
constexpr ULONG kWriteMethodDiscAtOnce = 180;

struct IAudioLayout : IProjectEngine {
  using Base = IProjectEngine;
  static constexpr GUID kIid = {0x2E6B7A10, 0x5C44, 0x4B8E, {0x9D, 0x31, 0x7A, 0x0F, 0xC2, 0x58, 0x64, 0xE3}};
  // A new track of this layout with one source, track trackNumber (from 1) of the disc in
  // drive; not in the list yet (the client inserts it). 4 for a null out; the source's failure.
  virtual HRESULT CreateCdTrack(IAudioTrack** track, char16_t drive, ULONG trackNumber) = 0;
  // The same with the audio file at path (Windows form); a null path makes a track without
  // sources.
  virtual HRESULT CreateTrack(IAudioTrack** track, const char16_t* path) = 0;
  // A playlist over this layout, AddRef'd; BO_E_NOTMODIFIABLE while prepared or playing.
  virtual HRESULT CreatePlaylist(IPlaylist** playlist) = 0;
  // Tracks first to last (inclusive) become track first, its sources played one after another.
  virtual HRESULT JoinTracks(ULONG first, ULONG last) = 0;
  // The sources of track source go to the end of track target; track source goes.
  virtual HRESULT MergeTracks(ULONG target, ULONG source) = 0;
  // A track of several sources becomes one track per source, in its place.
  virtual HRESULT SplitTrack(ULONG index) = 0;
  // The sum of the tracks' output lengths in blocks (a track without output adds 0).
  virtual HRESULT GetTotalLength(ULONG* blocks) = 0;
  // Starts one levelling run on the layout's own worker and hands out its progress object
  // (the caller owns it). 12 while a run is going.
  virtual HRESULT Normalize(IProgress** progress) = 0;
  // The audio project file, posted to the layout's worker like the data layout's: a load
  // (into a layout without tracks; BO_E_BUSY for a null path) or a save (a null path answers
  // BO_E_BUSY on the progress object). Answers whether it was posted; the result and, on a
  // failure, the error entry are on the progress object (the slot's in/out rule of
  // EngineProgress.h). BO_E_NOTREADY while another operation of the layout runs.
  virtual HRESULT LoadProject(const char16_t* path, IProgress** progress) = 0;
  virtual HRESULT SaveProject(const char16_t* path, IProgress** progress) = 0;
};

#pragma once
// The interfaces of an audio track and of what surrounds it: IAudioTrack (clients),
// IAudioTrackInternal (the audio layout and the effects), the effect collection, and the two
// interfaces of the audio layout that tracks call (IAudioLayoutInternal, IAudioTrackList).
// The layout lives above audio/ and implements these; audio/ needs nothing of it.
#include <vector>

#include "audio/AudioStreams.h"
#include "engine/AudioData.h"
#include "runtime/InterfacePtr.h"

struct IAudioTrack : IAudioDataSource {
  using Base = IAudioDataSource;
  static constexpr GUID kIid = {0x8A41D2E5, 0x3C07, 0x4F9B, {0xA1, 0x6E, 0x52, 0xD8, 0x0B, 0x97, 0x3E, 0x14}};
  // Adds copies of other's sources, its fade, overlap, gap and truncate effects with their
  // values, and its CD-Text; nothing of this track is removed. Copying a track onto itself
  // copies the sources it held at the call.
  virtual HRESULT AddSourceCopy(IAudioTrack* other) = 0;                                  // 4
  // A new source owned by this track, not in its list yet (the caller inserts it). 4 for a
  // null out; else the binding's failure (the half-made source is destroyed).
  virtual HRESULT AddSourceFromCdTrack(char16_t drive, ULONG trackNumber, IAudioSource** out) = 0;  // 5
  virtual HRESULT AddSourceFromFile(const char16_t* path, IAudioSource** out) = 0;        // 6
  // The owning layout AddRef'd; BO_E_INVALIDARG for a null out, BO_E_BUSY without layout.
  virtual HRESULT GetLayout(IBoUnknown** layout) = 0;                                     // 7
  // The end of the effect chain AddRef'd; rebuilt first when out of date and the project is
  // not prepared. 4 null out, 1 no layout, 3 no output (no source).
  virtual HRESULT GetOutputStream(IAudioSource** out) = 0;                                // 8
  // The track's effect of the kind, created and linked when missing (out may be null).
  virtual HRESULT AddEffect(ULONG type, IAudioEffect** out) = 0;                          // 9
  // Removes the track's effect of the kind; 0 also when there is none.
  virtual HRESULT RemoveEffect(ULONG type) = 0;                                           // 10
  // The track's effect of the kind (out may be null); BO_E_CLIENTNOTREGISTERED when there is none.
  virtual HRESULT FindEffect(ULONG type, IAudioEffect** out) = 0;                         // 11
  // A new effect of the kind owned by this track, not in its collection; 11 unknown kind.
  virtual HRESULT CreateEffect(ULONG type, IAudioEffect** out) = 0;                       // 12
};

struct IAudioTrackInternal : IAudioTrack {
  using Base = IAudioTrack;
  static constexpr GUID kIid = {0x6C3E2B7A, 0x41D5, 0x4F0E, {0x9B, 0x52, 0x8E, 0x17, 0xC4, 0x2A, 0x90, 0x6D}};
  // Holds the engine track, registers the track on it as its IAudioDataSource and rebuilds
  // the chain (which tells the engine track the length). This makes a reference cycle:
  // the engine track keeps its registered source, so only Detach breaks it. 4 for null.
  virtual HRESULT Attach(IAttributeContainer* engineTrack) = 0;                           // 13
  // Unregisters from the engine track and lets it go; 0.
  virtual HRESULT Detach() = 0;                                                           // 14
  // Writes the output's length and format into the engine track; BO_E_NOTREADY without either.
  virtual HRESULT Refresh() = 0;                                                          // 15
  // The owning layout, not AddRef'd (the layout outlives its tracks and detaches them).
  virtual HRESULT SetLayout(IBoUnknown* layout) = 0;                                      // 16
  // Appends every source, as IBoUnknown, to list; BO_E_INVALIDARG for null.
  virtual HRESULT AppendSources(std::vector<InterfacePtr<IBoUnknown>>* list) = 0;         // 17
  // The track's 0-based position in the layout's list, as the layout numbers it.
  virtual HRESULT SetTrackNumber(ULONG number) = 0;                                       // 18
  virtual HRESULT GetTrackNumber(ULONG* number) = 0;  // BO_E_INVALIDARG for null                      // 19
  // Whether every effect accepts its parameters and the layout's limits hold.
  virtual HRESULT Validate(bool* valid) = 0;                                              // 20
  // Gives this track other's fade, overlap, gap and truncate effects with their values.
  virtual HRESULT CopyEffects(IAudioTrack* other) = 0;                                    // 21
};

// The audio layout as its tracks see it. The layout (above audio/) implements it; a track
// reaches it by querying the pointer given to IAudioTrackInternal::SetLayout.
// Threads: the client's, except IsModifiable, which any reader may ask.
struct IAudioLayoutInternal : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xB2A181CD, 0x39DA, 0x4341, {0xB9, 0xA7, 0x68, 0xE9, 0x97, 0xE3, 0x88, 0x3A}};
  // Brings the layout up to date (numbers, overlap wiring, the engine's tracks).
  virtual HRESULT Update() = 0;
  // The project's limits: total length and track count; 0 when they hold, else the limit's
  // code. Tracks call it at the end of their validation.
  virtual HRESULT CheckLimits() = 0;
  // Recomputes whether track-at-once recording must be disabled (overlaps, gaps, levelling).
  // Tracks call it after every change of their effects.
  virtual HRESULT UpdateDisableTao() = 0;
  // The sources of every track, in track and list order, as an enumerator object.
  virtual HRESULT EnumSources(IBoUnknown** enumerator) = 0;
  // Whether tracks may be edited now: false while the project plays or is prepared for
  // recording, when a change of sources, effects or parameters would move the chain under
  // its reader. Tracks then refuse edits with BO_E_NOTMODIFIABLE. The layout answers true while its
  // own wiring runs (overlap proxies while it prepares), which it does between reads.
  virtual bool IsModifiable() = 0;
};

// The audio layout's list of tracks (positions from 0, insertion order).
struct IAudioTrackList : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x3F0B6C52, 0x8D1E, 0x4A73, {0xB5, 0x29, 0x61, 0xC4, 0x0E, 0x9A, 0x27, 0xD8}};
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT Insert(ULONG position, IBoUnknown* item) = 0;
  virtual HRESULT RemoveAt(ULONG index) = 0;
  virtual HRESULT Move(ULONG from, ULONG to) = 0;
  virtual HRESULT GetItem(ULONG index, IBoUnknown** item) = 0;
};

// The track's effect list: at most one effect of each kind, kept in the order of the chain by
// Sort. Positions as in IAudioStreamList; out-of-range and null give E_FAIL.
struct IAudioEffectCollection : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x0B8C3B68, 0xAD63, 0x4110, {0xBF, 0x2A, 0x25, 0xCF, 0x04, 0xF4, 0xC1, 0x2F}};
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT Insert(ULONG position, IAudioEffect* effect) = 0;
  virtual HRESULT RemoveAt(ULONG index) = 0;
  virtual HRESULT Move(ULONG from, ULONG to) = 0;
  virtual HRESULT GetItem(ULONG index, IAudioEffect** effect) = 0;
};

// BO_E_NOTMODIFIABLE when track belongs to a layout that refuses edits now; 0 without track, layout
// or layout interface. Every change of a track's sources, effects or effect parameters asks.
HRESULT TrackRefusesEdits(IAudioTrack* track);

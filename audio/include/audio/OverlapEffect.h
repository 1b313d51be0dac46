#pragma once
// The overlap of track N's end with track N+1's start, carried out by three objects:
//  - COverlapEffect on track N (kind 5): what the client sets and what is saved;
//  - COverlapProxy on track N+1 (kind 4): made and connected only by the layout's wiring;
//  - COverlapConcreate, the mixer embedded in the effect, whose inputs are the effect and the
//    proxy; from each it reads its source (the chain before it on its track).
//
// Geometry in blocks: L1 = track N's chain up to the effect, L2 = track N+1's chain up to the
// proxy, A = overlap length, B = split offset (B <= A), D = L1 - A (mixing start), S = L1 - B
// (split point), T = max(L1 + L2 - A, L1, L2). Mixed block p is first[p] (p < L1) plus
// second[p - D] (D <= p < D + L2), saturated; track N plays [0, S), track N+1 [S, T). Past
// the end of an input its share is silence.
//
// Threads: the readers of track N and track N+1 may run on two threads. The mixer's state is
// guarded by one recursive lock (SetOverlap validates through the tracks, which ask the
// mixer again); only one reader has the mixer open at a time, a second Open answers BO_E_NOTREADY.
#include <atomic>
#include <mutex>
#include <vector>

#include "audio/AudioEffectBase.h"

constexpr ULONG kMixerBufferBlocks = 324;  // 27 silent, 270 window, 27 silent
constexpr ULONG kMixerWindowBlocks = 270;
constexpr ULONG kMixerMarginBlocks = 27;
constexpr ULONG kMixerPieceBlocks = 27;  // the longest stretch mixed at once

class COverlapConcreate : public CAttributeForwarder<COverlapConcreate, IOverlapConcrete, IPersistItem> {
 public:
  static constexpr const char16_t* kClassName = u"COverlapConcreate";
  ~COverlapConcreate() override;

  // Embedded in its effect: the count only counts, the effect destroys the mixer with itself.
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override { return --m_count; }

  // The effect and the proxy, not held; (null, null) disconnects.
  HRESULT SetInputs(IAudioEffect* first, IAudioEffect* second);
  bool IsConnected();

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;  // T
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  // Delivers up to the asked count from the position; count and position follow the blocks
  // written. Mixing goes in pieces of at most 27 blocks, split at D and L1.
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;
  HRESULT GetFormat(IAttributeContainer* target) override;
  HRESULT IsValid(bool* valid) override;
  HRESULT GetSizeInBytes(ULONGLONG*) override { return E_FAIL; }
  HRESULT SetOwner(IBoUnknown*) override { return BO_OK; }
  HRESULT GetOwner(IBoUnknown** owner) override {
    if (owner) *owner = nullptr;
    return BO_E_NOTFOUND;
  }
  HRESULT GetSplitPoint(ULONG* split) override;
  HRESULT SetOverlap(ULONG overlap, ULONG splitOffset) override;
  HRESULT GetOverlap(ULONG* overlap, ULONG* splitOffset) override;

  HRESULT Load(IKflContainer*) override { return BO_OK; }
  HRESULT Save(IKflContainer*) override { return BO_OK; }
  HRESULT CreateRecord(IKflContainer** record) override { return CreateKflRecord(record); }
  HRESULT DestroyRecord(IKflContainer* record) override { return DestroyKflRecord(record); }

 private:
  struct Geometry {
    ULONG l1 = 0, l2 = 0, d = 0, s = 0, t = 0;
  };
  Geometry Compute(ULONG l1, ULONG l2) const;
  Geometry Current();  // open: as taken at Open; closed: from the inputs' current lengths
  bool IsOpen() const { return m_first || m_second; }
  HRESULT UseFirst(ULONG position);
  HRESULT UseSecond(ULONG position);
  // Reads n blocks of the open stream into out, again and again until it gives n or ends;
  // the rest is silence. *got: the blocks the stream delivered.
  HRESULT ReadFull(IAudioStream* stream, BYTE* out, ULONG n, ULONG* got, bool* ended);
  HRESULT FillWindow(ULONG position);
  void MixInto(BYTE* destination, const BYTE* source, ULONG blocks);

  std::recursive_mutex m_lock;
  std::atomic<ULONG> m_count{0};
  ULONG m_overlap = 0;
  ULONG m_splitOffset = 0;
  ULONG m_position = 0;
  Geometry m_geometry;
  InterfacePtr<IAudioStream> m_first, m_second;  // the inputs' sources, held while open
  bool m_firstOpen = false, m_secondOpen = false;
  ULONG m_firstAt = 0, m_secondAt = 0;            // where each open stream stands
  bool m_firstEnded = false, m_secondEnded = false;
  IAudioEffect* m_firstInput = nullptr;   // the overlap effect; not held
  IAudioEffect* m_secondInput = nullptr;  // the proxy; not held
  std::vector<BYTE> m_buffer;             // kMixerBufferBlocks, from the first mixing read
  ULONG m_windowStart = 0;                // mixed position of the window's first block
  ULONG m_windowCount = 0;                // second-input blocks held in the window
  ULONG m_secondEndsAt = 0xFFFFFFFFu;     // mixed position where the second input ended early
};

class COverlapEffect : public CAudioEffectBase<COverlapEffect, IOverlapSource> {
 public:
  static constexpr const char16_t* kClassName = u"COverlapEffect";
  static constexpr ULONG kEffectType = kEffectOverlap;
  COverlapEffect();
  ~COverlapEffect() override;

  // Refused while the layout refuses edits; else the mixer's answer (validated by both
  // tracks when connected, stored as it is when not).
  HRESULT SetOverlap(ULONG overlap, ULONG splitOffset) override;
  HRESULT GetOverlap(ULONG* overlap, ULONG* splitOffset) override;
  HRESULT Reserved44(ULONG, ULONG) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT Reserved45(ULONG, ULONG) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT AttachProxy(IOverlapProxy* proxy, IOverlapConcrete** mixer) override;

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;
  HRESULT IsValid(bool* valid) override;
  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

 private:
  COverlapConcreate m_mixer;
  ULONG m_length = 0;  // while open: the split point (connected) or the source's length
};

class COverlapProxy : public CAudioEffectBase<COverlapProxy, IOverlapProxy> {
 public:
  static constexpr const char16_t* kClassName = u"COverlapProxy";
  static constexpr ULONG kEffectType = kEffectOverlapProxy;
  ~COverlapProxy() override;

  // 4 for the overlap effect of the proxy's own track (which would read itself).
  HRESULT Connect(IBoUnknown* effect) override;

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;
  HRESULT IsValid(bool* valid) override;
  HRESULT Load(IKflContainer*) override { return BO_OK; }
  HRESULT Save(IKflContainer* record) override;

 private:
  void Disconnect();

  // Declared in this order so the mixer goes first, then the effect that embeds it.
  InterfacePtr<IOverlapSource> m_overlapSource;
  InterfacePtr<IOverlapConcrete> m_mixer;
};

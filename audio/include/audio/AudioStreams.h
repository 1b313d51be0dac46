#pragma once
// The pull interfaces that every element of a track's audio chain shares: streams, sources,
// effects with their parameter interfaces, stream lists and persistable items. All audio is
// CD-DA PCM counted in blocks of 2352 bytes (audio/AudioUnits.h).
//
// Read contract: on entry *blocks is the number wanted and the buffer holds that many blocks;
// the stream writes whole blocks from its position to the start of the buffer, stores the
// number written (never more than asked) and advances its position by it. The call whose
// blocks reach the end of the stream sets *end; a read at the end writes 0 blocks and sets
// *end. Sources only ever set the flag (the caller clears it before its first read); an
// effect that adds blocks after its source's end clears a flag its source set.
#include "runtime/AttributeContainer.h"

struct IKflContainer;

// Effect kinds: the factory's kind, the key of a track's one effect of that kind, and the
// order in which a track links its effects (ascending).
enum AudioEffectType : ULONG {
  kEffectMerge = 1,
  kEffectTruncate = 2,
  kEffectFade = 3,
  kEffectOverlapProxy = 4,
  kEffectOverlap = 5,
  kEffectGap = 6,
  kEffectNormalization = 7,
};

struct IAudioStream : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x155D142A, 0x38BE, 0x485C, {0x9B, 0xC8, 0xE9, 0xA0, 0xC9, 0xF9, 0xED, 0xDC}};
  virtual HRESULT Open() = 0;                                      // 33
  virtual HRESULT Close() = 0;                                     // 34
  virtual HRESULT GetLength(ULONG* blocks) = 0;                    // 35
  virtual HRESULT Seek(ULONG block) = 0;                           // 36
  virtual HRESULT GetPosition(ULONG* block) = 0;                   // 37
  virtual HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) = 0; // 38
};

struct IAudioSource : IAudioStream {
  using Base = IAudioStream;
  static constexpr GUID kIid = {0x2EF5DB6C, 0x9A4D, 0x41E6, {0x9A, 0x61, 0x05, 0x46, 0x5E, 0xB0, 0x84, 0xFA}};
  virtual HRESULT GetFormat(IAttributeContainer* target) = 0;      // 39
  virtual HRESULT IsValid(bool* valid) = 0;                        // 40
  virtual HRESULT GetSizeInBytes(ULONGLONG* bytes) = 0;            // 41
  // The owning track; not AddRef'd.
  virtual HRESULT SetOwner(IBoUnknown* owner) = 0;                 // 42
  virtual HRESULT GetOwner(IBoUnknown** owner) = 0;                // 43
};

struct IAudioEffect : IAudioStream {
  using Base = IAudioStream;
  static constexpr GUID kIid = {0x1842FB33, 0x0F22, 0x468F, {0xA9, 0xC3, 0xC3, 0x90, 0x29, 0xFE, 0xC4, 0x2D}};
  virtual HRESULT SetSource(IAudioStream* source) = 0;             // 39
  virtual HRESULT GetSource(IAudioStream** source) = 0;            // 40
  virtual HRESULT GetEffectType(ULONG* type) = 0;                  // 41
};

struct IGapEffect : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0x08B1A538, 0xD666, 0x409F, {0x9D, 0x69, 0x47, 0x65, 0x1B, 0x10, 0x4F, 0x2E}};
  virtual HRESULT SetLeadingGap(ULONG blocks) = 0;
  virtual HRESULT GetLeadingGap(ULONG* blocks) = 0;
  virtual HRESULT SetTrailingGap(ULONG blocks) = 0;
  virtual HRESULT GetTrailingGap(ULONG* blocks) = 0;
};

struct INormalization : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0x9EEF0A7C, 0x2A05, 0x46FA, {0xA5, 0xBD, 0x13, 0x48, 0xCC, 0xCD, 0xF6, 0xB5}};
  virtual HRESULT SetFactor(double factor) = 0;
  virtual HRESULT GetFactor(double* factor) = 0;
};

struct ITruncateEffect : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0x50C894F1, 0xAED1, 0x457F, {0x98, 0x3B, 0x1B, 0x48, 0x69, 0xAE, 0xF2, 0x50}};
  virtual HRESULT SetStartTrim(ULONG blocks) = 0;
  virtual HRESULT GetStartTrim(ULONG* blocks) = 0;
  virtual HRESULT SetEndTrim(ULONG blocks) = 0;
  virtual HRESULT GetEndTrim(ULONG* blocks) = 0;
};

struct IMergeEffect : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0x41FDC4E3, 0xCF49, 0x4997, {0xA6, 0xAA, 0x90, 0xDB, 0xE6, 0x90, 0x42, 0xBB}};
};

struct IFadeInFadeOut : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0x950F1448, 0xC03F, 0x4217, {0xAC, 0xB2, 0xD2, 0xD4, 0x62, 0x0B, 0xFB, 0x30}};
  virtual HRESULT SetCurveType(ULONG curve) = 0;
  virtual HRESULT GetCurveType(ULONG* curve) = 0;
  virtual HRESULT SetFadeInLength(ULONG blocks) = 0;
  virtual HRESULT GetFadeInLength(ULONG* blocks) = 0;
  virtual HRESULT SetFadeOutLength(ULONG blocks) = 0;
  virtual HRESULT GetFadeOutLength(ULONG* blocks) = 0;
  virtual HRESULT SetExponent(double exponent) = 0;
  virtual HRESULT GetExponent(double* exponent) = 0;
};

struct IAudioStreamList : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x497A8BF6, 0xDF7A, 0x43DB, {0xBE, 0x2E, 0x34, 0x0C, 0xDA, 0xBE, 0x5B, 0xD7}};
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT Insert(ULONG position, IAudioStream* stream) = 0;
  virtual HRESULT RemoveAt(ULONG index) = 0;
  virtual HRESULT Move(ULONG from, ULONG to) = 0;
  virtual HRESULT GetItem(ULONG index, IAudioStream** stream) = 0;
};

// An item that saves itself into one persistence record and loads itself from one.
struct IPersistItem : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xD792384F, 0x8E74, 0x40D2, {0x9D, 0x69, 0xB7, 0x8A, 0xD6, 0xE4, 0xE9, 0xC0}};
  // BO_E_INVALIDARG for a null record or another item's record type; else the known keys are read, the
  // others ignored, missing keys leave the values as they were.
  virtual HRESULT Load(IKflContainer* record) = 0;
  // Sets the record type and writes the item's keys into the given empty record.
  virtual HRESULT Save(IKflContainer* record) = 0;
  virtual HRESULT CreateRecord(IKflContainer** record) = 0;
  virtual HRESULT DestroyRecord(IKflContainer* record) = 0;  // null is accepted
};

struct IOverlapConcrete;

// The overlap of a track's end with the next track's start: A blocks mixed, of which the last
// B belong to the next track (B never more than A).
struct IOverlapEffect : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0xB06317BB, 0x86A1, 0x405E, {0xB2, 0x4C, 0xBE, 0xD7, 0x97, 0x70, 0x42, 0x0C}};
  // 4 when splitOffset exceeds overlap or a track refuses the pair (old values kept).
  virtual HRESULT SetOverlap(ULONG overlap, ULONG splitOffset) = 0;  // 42
  virtual HRESULT GetOverlap(ULONG* overlap, ULONG* splitOffset) = 0;  // 43; BO_E_INVALIDARG for a null pointer
  virtual HRESULT Reserved44(ULONG, ULONG) = 0;  // 5
  virtual HRESULT Reserved45(ULONG, ULONG) = 0;  // 5
};

struct IOverlapProxy;

// The overlap effect as its proxy on the next track sees it.
struct IOverlapSource : IOverlapEffect {
  using Base = IOverlapEffect;
  static constexpr GUID kIid = {0xE8BB74F3, 0x29CE, 0x408A, {0x85, 0x3A, 0xAA, 0xC4, 0x51, 0x7B, 0xC6, 0xEB}};
  // Makes (this effect, proxy) the mixer's inputs and hands out the mixer; null detaches.
  virtual HRESULT AttachProxy(IOverlapProxy* proxy, IOverlapConcrete** mixer) = 0;  // 46
};

// Stands in the next track's chain and delivers the part of the mixed stream that is its own.
struct IOverlapProxy : IAudioEffect {
  using Base = IAudioEffect;
  static constexpr GUID kIid = {0xEFE954B1, 0x9683, 0x4EE5, {0x9B, 0x29, 0xD6, 0xC1, 0x24, 0xEB, 0xFC, 0x54}};
  // Connects to an overlap effect (any of its interfaces), or disconnects with null.
  virtual HRESULT Connect(IBoUnknown* effect) = 0;  // 42
};

// The mixer shared by an overlap effect and its proxy.
struct IOverlapConcrete : IAudioSource {
  using Base = IAudioSource;
  static constexpr GUID kIid = {0xA2CE1E8E, 0x9751, 0x42F7, {0x94, 0xF8, 0xF2, 0x86, 0x66, 0xED, 0x8B, 0xD5}};
  virtual HRESULT GetSplitPoint(ULONG* split) = 0;                        // 44
  virtual HRESULT SetOverlap(ULONG overlap, ULONG splitOffset) = 0;       // 45
  virtual HRESULT GetOverlap(ULONG* overlap, ULONG* splitOffset) = 0;     // 46
};

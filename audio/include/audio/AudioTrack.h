#pragma once
// CAudioTrack: one track of an audio project. It owns its sources (played one after the other
// through its merge effect), its effects and the chain built from them (source 0, then the
// effects in ascending kind, then the output), and its CD-Text per language. The layout that
// owns it (a plain pointer, SetLayout) and the engine track it registers on as the data source
// (Attach) are its two outside objects. The engine pulls the blocks through PushData; preview,
// encoders and the client read the output through GetOutputStream.
//
// Threads and locks:
//  - edits (sources, effects, parameters, CD-Text, persistence) run on the client's thread and
//    are refused with BO_E_NOTMODIFIABLE while the layout says it is not modifiable (it plays or is
//    prepared), so a reader never sees its chain change;
//  - PushData runs on the engine's writing thread, GetOutputStream on any reader's thread;
//    once built, GetOutputStream only reads, so readers and the client may call it at once;
//  - m_lock guards the source list, the output, the engine track, the layout and the flags;
//    it is small and never held across a call out. m_buildLock serialises chain builds (held
//    while the effects are relinked; never taken under m_lock).
//  - the owner links of sources and effects expire with the track (OwnerLink.h): Release
//    holds the lifetime token's lock only while the count falls to 0 and the token expires.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioEffectCollection.h"
#include "audio/AudioTrackInterfaces.h"
#include "audio/OwnerLink.h"
#include "framework/LayoutCdTextImpl.h"

class CAudioTrack : public CLayoutCdTextImpl<CAudioTrack, ICdTextContainer, IAudioTrackInternal, IAudioStreamList,
                                             IPersistItem, IOwnerLifetime> {
  using Levels = CLayoutCdTextImpl<CAudioTrack, ICdTextContainer, IAudioTrackInternal, IAudioStreamList, IPersistItem,
                                   IOwnerLifetime>;

 public:
  static constexpr const char16_t* kClassName = u"CAudioTrack";
  CAudioTrack();
  ~CAudioTrack() override;

  // The track counts its own references: the last Release expires the lifetime token under
  // the token's lock, and destroys the track after letting the lock go, so no owner link
  // takes a reference on a dying track and no lock is held while its effects go.
  ULONG AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  ULONG Release() override;
  LONG RefCount() const { return m_refs.load(); }
  HRESULT InternalQueryInterface(REFIID iid, void** out) override;
  std::shared_ptr<OwnerLifetime> GetLifetime() override { return m_lifetime; }

  // --- IAudioDataSource ---
  HRESULT PushData(ULONG cookie, ULONG reserved1, ULONG reserved2, BYTE* buffer, ULONG blocksPerRead,
                   IAudioDataSink* sink) override;
  // --- IAudioTrack ---
  HRESULT AddSourceCopy(IAudioTrack* other) override;
  HRESULT AddSourceFromCdTrack(char16_t drive, ULONG trackNumber, IAudioSource** out) override;
  HRESULT AddSourceFromFile(const char16_t* path, IAudioSource** out) override;
  HRESULT GetLayout(IBoUnknown** layout) override;
  HRESULT GetOutputStream(IAudioSource** out) override;
  HRESULT AddEffect(ULONG type, IAudioEffect** out) override;
  HRESULT RemoveEffect(ULONG type) override;
  HRESULT FindEffect(ULONG type, IAudioEffect** out) override;
  HRESULT CreateEffect(ULONG type, IAudioEffect** out) override;
  // --- IAudioTrackInternal ---
  HRESULT Attach(IAttributeContainer* engineTrack) override;
  HRESULT Detach() override;
  HRESULT Refresh() override;
  HRESULT SetLayout(IBoUnknown* layout) override;
  HRESULT AppendSources(std::vector<InterfacePtr<IBoUnknown>>* list) override;
  HRESULT SetTrackNumber(ULONG number) override;
  HRESULT GetTrackNumber(ULONG* number) override;
  HRESULT Validate(bool* valid) override;
  HRESULT CopyEffects(IAudioTrack* other) override;
  // --- IAudioStreamList (the sources) ---
  HRESULT GetCount(ULONG* count) override;
  HRESULT Insert(ULONG position, IAudioStream* source) override;
  HRESULT RemoveAt(ULONG index) override;
  HRESULT Move(ULONG from, ULONG to) override;
  HRESULT GetItem(ULONG index, IAudioStream** source) override;
  // --- ICdTextContainer / IAttributeContainer overrides ---
  HRESULT SetString(ULONG id, const char16_t* text) override;
  HRESULT SetBool(ULONG id, bool value) override;
  HRESULT AddLanguageBlock(ULONG language, IAttributeContainer** block) override;
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override;
  // --- IPersistItem ---
  // The first failure of a child (what loaded before it stays); BO_E_INVALIDARG for a null or foreign record.
  HRESULT Load(IKflContainer* record) override;
  // Saves what can be saved and answers the first failure of a source or an effect.
  HRESULT Save(IKflContainer* record) override;
  HRESULT CreateRecord(IKflContainer** record) override;
  HRESULT DestroyRecord(IKflContainer* record) override;

  // --- the class's own ---
  // Relinks source 0 and the sorted effects; a track without sources drops its output and
  // unlinks its effects. Ends by telling the engine track the chain's length.
  virtual HRESULT BuildChain();
  virtual HRESULT LoadCdText(IKflContainer* record);
  virtual HRESULT SaveCdText(IKflContainer* record);
  // Fills the language's empty title (file name without extension, or message 500 with the
  // CD track's number) and empty artist (message 501) from source 0. Always 0.
  virtual HRESULT ApplyDefaultCdText(ULONG language);

  // Whether the chain must be rebuilt before its next read.
  bool ChainStale() const;

 private:
  IAudioTrackInternal* Self() { return static_cast<IAudioTrackInternal*>(this); }
  HRESULT RefuseEdits() { return TrackRefusesEdits(Self()); }
  InterfacePtr<IAudioLayoutInternal> LayoutInternal() const;
  std::vector<InterfacePtr<IAudioStream>> Sources() const;
  void MarkStale();
  void NotifyEffectsChanged();
  // The source or effect lets this track go, unless another track has taken it over.
  void Disown(IBoUnknown* item);
  HRESULT NewSource(InterfacePtr<class CSourceStream>* source);
  HRESULT CopySource(IAudioStream* from);

  std::atomic<LONG> m_refs{0};
  std::shared_ptr<OwnerLifetime> m_lifetime;
  mutable std::mutex m_lock;
  std::mutex m_buildLock;
  std::vector<InterfacePtr<IAudioStream>> m_sources;
  CAudioEffectColection m_effects;
  InterfacePtr<IAudioSource> m_output;
  InterfacePtr<IAttributeContainer> m_engineTrack;
  IBoUnknown* m_layout = nullptr;  // the owning layout; not held
  ULONG m_trackNumber = 0;
  bool m_stale = true;
};

// The message text for the CD track title with its one number put in place of the number
// field (%d, %u, %i with flags and width; "%%" is "%"); the text is never used as a format.
std::u16string SubstituteTrackNumber(const std::u16string& text, ULONG number);

#pragma once
// CSourceStream: one source of a track, an audio file or a track of an audio CD. It decodes
// nothing itself: it holds one decoder stream (CCdaAudioStream for ".cda" paths and CD tracks,
// CCodecAudioStream otherwise) and forwards the stream calls to it. Around the decoder it
// keeps what the project needs: its own path and file name, the drive and the identity of
// the medium, display texts, CD-Text per language, the owner track, and two values the
// caching service keeps on it. A redirected source (OpenDecoder with a path: the cached copy)
// reads another file but keeps, and saves, its own path and identity.
//
// Attribute routing: the source's own identity values and texts (the six ULONG ids and the
// source strings, IsSourceLongId / IsSourceStringId) live in its own store and CD-Text; with a
// decoder the other ULONG and string ids, the flags (AttrIsCdTrack), data and interfaces are
// the decoder's; without one, everything is its own.
//
// Threads: as a stream, one reader at a time; attribute calls from any thread (each store
// locks itself). The decoder pointer is guarded by m_lock, never held across a call out.
#include <mutex>

#include "audio/AudioTrackInterfaces.h"
#include "audio/OwnerLink.h"
#include "framework/CdText.h"

struct ISourceStream : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x13F10611, 0x0F95, 0x4053, {0x97, 0xCB, 0x0C, 0x53, 0x15, 0xD6, 0x09, 0xAF}};
  // The path the decoder reads now (the cached copy once redirected), freed through the
  // source's allocator; BO_E_NOTREADY without a decoder.
  virtual HRESULT GetStreamPath(char16_t** path) = 0;                    // 33
  // With a path: reads that file from now on (redirected). Null: rebuilds the decoder from
  // the source's own attributes without reading the medium (1 when the stored drive is not
  // the path's).
  virtual HRESULT OpenDecoder(const char16_t* path) = 0;                 // 34
  virtual HRESULT IsRedirected(bool* redirected) = 0;                    // 35
  // The caching service's index of the source's record; 0xFFFFFFFF for none.
  virtual HRESULT GetCacheIndex(ULONG* index) = 0;                       // 36
  virtual HRESULT SetCacheIndex(ULONG index) = 0;                        // 37
  virtual HRESULT GetSizeInBytes(ULONGLONG* bytes) = 0;                  // 38
  // The caching service's running number of the source.
  virtual HRESULT SetSourceNumber(ULONG number) = 0;                     // 39
  virtual HRESULT GetSourceNumber(ULONG* number) = 0;                    // 40
};

constexpr ULONG kNoCacheIndex = 0xFFFFFFFFu;

bool IsSourceLongId(ULONG id);
bool IsSourceStringId(ULONG id);

class CSourceStream : public CCdTextImpl<CSourceStream, ISourceStream, IAudioSource, IPersistItem, ICdTextContainer> {
  using CdText = CCdTextImpl<CSourceStream, ISourceStream, IAudioSource, IPersistItem, ICdTextContainer>;

 public:
  static constexpr const char16_t* kClassName = u"CSourceStream";
  ~CSourceStream() override;

  HRESULT InternalQueryInterface(REFIID iid, void** out) override;

  // --- attribute routing ---
  ULONG GetAttributeCount() override;
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override;
  const char* GetAttributeName(ULONG id) override;
  ULONG GetLong(ULONG id) override;
  HRESULT SetLong(ULONG id, ULONG value) override;
  bool GetBool(ULONG id) override;
  HRESULT SetBool(ULONG id, bool value) override;
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override;
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override;
  HRESULT GetString(ULONG id, char16_t** text) override;
  HRESULT SetString(ULONG id, const char16_t* text) override;
  HRESULT GetData(ULONG id, BYTE** data, ULONG* size) override;
  HRESULT SetData(ULONG id, const BYTE* data, ULONG size) override;
  ULONG GetInterfaceEntryCount() override;
  ULONG GetInterfaceCount(REFIID iid) override;
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override;
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override;

  // --- IAudioStream / IAudioSource: the decoder's, or the unbound answers ---
  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;
  HRESULT GetFormat(IAttributeContainer* target) override;
  HRESULT IsValid(bool* valid) override;
  HRESULT GetSizeInBytes(ULONGLONG* bytes) override;
  HRESULT SetOwner(IBoUnknown* owner) override;
  HRESULT GetOwner(IBoUnknown** owner) override;

  // --- ISourceStream ---
  HRESULT GetStreamPath(char16_t** path) override;
  HRESULT OpenDecoder(const char16_t* path) override;
  HRESULT IsRedirected(bool* redirected) override;
  HRESULT GetCacheIndex(ULONG* index) override;
  HRESULT SetCacheIndex(ULONG index) override;
  HRESULT SetSourceNumber(ULONG number) override;
  HRESULT GetSourceNumber(ULONG* number) override;

  // --- ICdTextContainer: the copy fills empty display texts ---
  HRESULT CopyCdText(ICdTextContainer* source) override;

  // --- IPersistItem ---
  // BO_E_NOTREADY without a decoder; else the decoder's record completed by the source's keys, and the
  // first failure (the decoder's save, a key that could not be written).
  HRESULT Save(IKflContainer* record) override;
  HRESULT Load(IKflContainer* record) override;
  HRESULT CreateRecord(IKflContainer** record) override;
  HRESULT DestroyRecord(IKflContainer* record) override;

  // --- binding (the track's) ---
  // An audio file; BO_E_INVALIDARG for a null path (the source stays unbound).
  virtual HRESULT SetFile(const char16_t* path);
  // Track number (as the disc numbers it) of the disc in drive.
  virtual HRESULT SetCdTrack(char16_t drive, ULONG trackNumber);

  bool HasDecoder() const;

 protected:
  virtual HRESULT CreateDecoder(const char16_t* path, InterfacePtr<IAudioSource>* decoder, bool bind);
  virtual HRESULT UpdateMediumIdentity();
  virtual HRESULT PullDecoderAttributes();
  virtual HRESULT PushDecoderAttributes();

 private:
  InterfacePtr<IAudioSource> Decoder() const;
  InterfacePtr<IAttributeContainer> DecoderAttributes() const;
  void SetDecoder(InterfacePtr<IAudioSource> decoder);
  void SetPathAndName(const std::u16string& path);

  mutable std::mutex m_lock;  // guards m_decoder
  InterfacePtr<IAudioSource> m_decoder;
  bool m_redirected = false;
  ULONG m_cacheIndex = kNoCacheIndex;
  ULONG m_sourceNumber = 0;
  OwnerLink m_owner;  // the owning track; not held, expires with it
};

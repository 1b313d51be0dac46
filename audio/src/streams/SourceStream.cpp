/*
 * Gives a track one lasting source object while the decoder behind it may be replaced. Stream
 * calls go to the decoder, a CD stream for .cda paths and a codec stream for others, while the
 * values that identify the source are kept here and outlive it. SetFile, SetCdTrack and Load bind
 * a decoder and pull its measured values; OpenDecoder swaps in one for another file, or one for
 * the source's own path, to which it pushes the kept values back. m_lock guards just the decoder
 * pointer: calls take a counted reference and work on it outside the lock.
 */
#include "audio/SourceStream.h"

#include "audio/AudioUnits.h"
#include "audio/CdaAudioStream.h"
#include "audio/CodecAudioStream.h"
#include "audio/PersistText.h"
#include "audio/SourceFormat.h"
#include "framework/PersistKeys.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/ErrorReporting.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/SharedHelpers.h"

namespace {

// The identity values of a source: kept by the source itself, copied to and from the decoder.
constexpr ULONG kSourceLongIds[] = {ATTR_CD_TEXT_GENRE_CODE, AttrSourceDrive, ATTR_TRACK_POSITION_INDEX_ON_DISC,
                                    AttrSourceSizeKB, ATTR_DISC_UNIQUE_SIGNATURE, AttrSourceStamp};
// Binding, Load and CopyCdText fill these. Unlike the numbers below, they are not pulled from the
// decoder.
constexpr ULONG kSourceTexts[] = {AttrSourceVolumeLabel, AttrSourceExtraText1, AttrSourceArtist, AttrSourceTitle,
                                  AttrSourcePath, AttrSourceFileName};
// What the decoder measures and the source keeps (pulled after a bind, pushed on a reopen).
constexpr ULONG kDecoderLongIds[] = {AttrSourceDrive, ATTR_TRACK_POSITION_INDEX_ON_DISC, AttrSourceSizeKB,
                                     AttrSourceStamp};

// The test ignores case, and a null path counts as no .cda file.
bool IsCdaPath(const char16_t* path) { return path && StrEqualNoCase(plat::ExtensionPart(path), u".cda"); }

// Creates the concrete class but hands it out as IAudioSource. Callers that need its own binding
// methods cast back, so they must remember which class they asked for.
template <class T>
HRESULT MakeDecoder(InterfacePtr<IAudioSource>* decoder) {
  InterfacePtr<T> made;
  if (HRESULT hr = MakeObject<T>(made.Put()); hr != BO_OK) return hr;
  *decoder = InterfacePtr<IAudioSource>(made);
  return BO_OK;
}

}  // namespace

// Decides the routing in GetLong and SetLong: an id listed here bypasses the decoder. Adding an id
// moves its storage from the decoder to the source.
bool IsSourceLongId(ULONG id) {
  for (ULONG own : kSourceLongIds) {
    if (own == id) return true;
  }
  return false;
}

bool IsSourceStringId(ULONG id) {
  // All CD-Text strings belong to the source as well, so they survive a change of decoder.
  if (IsCdTextStringId(id)) return true;
  for (ULONG own : kSourceTexts) {
    if (own == id) return true;
  }
  return false;
}

CSourceStream::~CSourceStream() {
  if (auto decoder = Decoder()) {
    decoder->Close();
    // Someone else may still hold the decoder, so it is detached from its owner rather than left
    // with a reference to it.
    decoder->SetOwner(nullptr);
  }
}

HRESULT CSourceStream::InternalQueryInterface(REFIID iid, void** out) {
  if (out && IsEqualGUID(iid, IBoUnknown::kIid)) {
    *out = static_cast<IBoUnknown*>(static_cast<IAudioSource*>(this));
    AddRef();
    return BO_OK;
  }
  return CdText::InternalQueryInterface(iid, out);
}

// The returned reference keeps the decoder alive for the caller's whole call, even if SetDecoder
// replaces it on another thread meanwhile.
InterfacePtr<IAudioSource> CSourceStream::Decoder() const {
  std::lock_guard guard(m_lock);
  return m_decoder;
}

InterfacePtr<IAttributeContainer> CSourceStream::DecoderAttributes() const {
  return InterfacePtr<IAttributeContainer>(Decoder().Get());
}

bool CSourceStream::HasDecoder() const { return static_cast<bool>(Decoder()); }

// The old decoder is called outside the lock, so a callback from it into this object cannot
// deadlock. It is not closed explicitly: both stream classes close in their destructors, once the
// last reference is gone. The new decoder must already have its owner.
void CSourceStream::SetDecoder(InterfacePtr<IAudioSource> decoder) {
  InterfacePtr<IAudioSource> old;
  {
    std::lock_guard guard(m_lock);
    old = std::exchange(m_decoder, std::move(decoder));
  }
  if (old) old->SetOwner(nullptr);  // released after the lock
}

void CSourceStream::SetPathAndName(const std::u16string& path) {
  CdText::SetString(AttrSourcePath, path.c_str());
  // The name is derived here so that it cannot drift from the path: D:\Track03.cda gives
  // Track03.cda.
  CdText::SetString(AttrSourceFileName, plat::FileNamePart(path).c_str());
}

// ---------------------------------------------------------------------------------------------
// Attribute routing

#define TM_DECODER_OR_OWN(call, own) \
  if (auto decoder = DecoderAttributes()) return decoder->call; \
  return own

// This call and those below go to the decoder when there is one and to the source's own container
// otherwise. A value set before a decoder is bound is therefore hidden afterwards, not carried
// over. The macro returns on both paths, so it must be the last thing in a method.
ULONG CSourceStream::GetAttributeCount() { TM_DECODER_OR_OWN(GetAttributeCount(), CdText::GetAttributeCount()); }
HRESULT CSourceStream::GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) {
  TM_DECODER_OR_OWN(GetAttributeByIndex(index, id, type), CdText::GetAttributeByIndex(index, id, type));
}
const char* CSourceStream::GetAttributeName(ULONG id) {
  TM_DECODER_OR_OWN(GetAttributeName(id), CdText::GetAttributeName(id));
}
bool CSourceStream::GetBool(ULONG id) { TM_DECODER_OR_OWN(GetBool(id), CdText::GetBool(id)); }
HRESULT CSourceStream::SetBool(ULONG id, bool value) { TM_DECODER_OR_OWN(SetBool(id, value), CdText::SetBool(id, value)); }
HRESULT CSourceStream::GetData(ULONG id, BYTE** data, ULONG* size) {
  TM_DECODER_OR_OWN(GetData(id, data, size), CdText::GetData(id, data, size));
}
HRESULT CSourceStream::SetData(ULONG id, const BYTE* data, ULONG size) {
  TM_DECODER_OR_OWN(SetData(id, data, size), CdText::SetData(id, data, size));
}
ULONG CSourceStream::GetInterfaceEntryCount() {
  TM_DECODER_OR_OWN(GetInterfaceEntryCount(), CdText::GetInterfaceEntryCount());
}
ULONG CSourceStream::GetInterfaceCount(REFIID iid) {
  TM_DECODER_OR_OWN(GetInterfaceCount(iid), CdText::GetInterfaceCount(iid));
}
HRESULT CSourceStream::GetInterface(REFIID iid, ULONG index, void** out) {
  TM_DECODER_OR_OWN(GetInterface(iid, index, out), CdText::GetInterface(iid, index, out));
}
HRESULT CSourceStream::AddInterface(REFIID iid, IBoUnknown* object, bool query) {
  // An object added while a decoder is bound lives in that decoder and is lost to the source when
  // the decoder is replaced.
  TM_DECODER_OR_OWN(AddInterface(iid, object, query), CdText::AddInterface(iid, object, query));
}
HRESULT CSourceStream::GetLongArray(ULONG id, ULONG** values, ULONG* count) {
  TM_DECODER_OR_OWN(GetLongArray(id, values, count), CdText::GetLongArray(id, values, count));
}
HRESULT CSourceStream::SetLongArray(ULONG id, const ULONG* values, ULONG count) {
  TM_DECODER_OR_OWN(SetLongArray(id, values, count), CdText::SetLongArray(id, values, count));
}

ULONG CSourceStream::GetLong(ULONG id) {
  // The kept values answer even when the decoder has its own, so a redirected source still reports
  // its original drive and track index.
  if (IsSourceLongId(id)) return CdText::GetLong(id);
  TM_DECODER_OR_OWN(GetLong(id), CdText::GetLong(id));
}
HRESULT CSourceStream::SetLong(ULONG id, ULONG value) {
  // The decoder does not see this change until PushDecoderAttributes copies it, and then only for
  // the ids copied there.
  if (IsSourceLongId(id)) return CdText::SetLong(id, value);
  TM_DECODER_OR_OWN(SetLong(id, value), CdText::SetLong(id, value));
}
HRESULT CSourceStream::GetString(ULONG id, char16_t** text) {
  // AttrStreamPath is not among the kept ids, so it is read from the decoder, whereas
  // AttrSourcePath comes from here.
  if (IsSourceStringId(id)) return CdText::GetString(id, text);
  TM_DECODER_OR_OWN(GetString(id, text), CdText::GetString(id, text));
}
HRESULT CSourceStream::SetString(ULONG id, const char16_t* text) {
  // Writing AttrSourcePath here changes only the text; it neither replaces the decoder nor updates
  // the file name.
  if (IsSourceStringId(id)) return CdText::SetString(id, text);
  TM_DECODER_OR_OWN(SetString(id, text), CdText::SetString(id, text));
}

#undef TM_DECODER_OR_OWN

// ---------------------------------------------------------------------------------------------
// Stream and source

HRESULT CSourceStream::Open() {
  // Without a decoder there is nothing to play, so the stream calls answer BO_E_NOTREADY. The
  // local reference holds the decoder until the call returns.
  auto decoder = Decoder();
  return decoder ? decoder->Open() : BO_E_NOTREADY;
}
HRESULT CSourceStream::Close() {
  auto decoder = Decoder();
  // Having no decoder counts as already closed, so a cleanup can call this without checking.
  return decoder ? decoder->Close() : BO_OK;
}
HRESULT CSourceStream::GetLength(ULONG* blocks) {
  auto decoder = Decoder();
  return decoder ? decoder->GetLength(blocks) : BO_E_NOTREADY;
}
HRESULT CSourceStream::Seek(ULONG block) {
  auto decoder = Decoder();
  return decoder ? decoder->Seek(block) : BO_E_NOTREADY;
}
HRESULT CSourceStream::GetPosition(ULONG* block) {
  auto decoder = Decoder();
  return decoder ? decoder->GetPosition(block) : BO_E_NOTREADY;
}
HRESULT CSourceStream::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  auto decoder = Decoder();
  // With no decoder, blocks and end are left as they were; the caller must look at the result
  // before using them.
  return decoder ? decoder->Read(buffer, blocks, end) : BO_E_NOTREADY;
}
HRESULT CSourceStream::GetFormat(IAttributeContainer* target) {
  if (auto decoder = Decoder()) return decoder->GetFormat(target);
  // A source without a decoder can still describe a format.
  return WriteAudioFormat(target, 0);
}
HRESULT CSourceStream::IsValid(bool* valid) {
  auto decoder = Decoder();
  return decoder ? decoder->IsValid(valid) : BO_E_NOTREADY;
}
HRESULT CSourceStream::GetSizeInBytes(ULONGLONG* bytes) {
  auto decoder = Decoder();
  return decoder ? decoder->GetSizeInBytes(bytes) : BO_E_NOTREADY;
}
HRESULT CSourceStream::SetOwner(IBoUnknown* owner) {
  m_owner.Set(owner);
  // Passed on because the codec stream finds its track's layout, and so its open flags, through
  // its owner.
  if (auto decoder = Decoder()) decoder->SetOwner(owner);
  return BO_OK;
}
HRESULT CSourceStream::GetOwner(IBoUnknown** owner) { return m_owner.HandOut(owner); }

// ---------------------------------------------------------------------------------------------
// ISourceStream

HRESULT CSourceStream::GetStreamPath(char16_t** path) {
  // Gives the path of the decoder in use. In a redirected source that decoder was made for another
  // file than AttrSourcePath names.
  auto decoder = DecoderAttributes();
  return decoder ? decoder->GetString(AttrStreamPath, path) : BO_E_NOTREADY;
}
HRESULT CSourceStream::IsRedirected(bool* redirected) {
  // True only after OpenDecoder has succeeded with a path of its own; each new binding or load
  // clears it.
  if (redirected) *redirected = m_redirected;
  return BO_OK;
}
HRESULT CSourceStream::GetCacheIndex(ULONG* index) {
  if (index) *index = m_cacheIndex;
  return BO_OK;
}
HRESULT CSourceStream::SetCacheIndex(ULONG index) {
  m_cacheIndex = index;
  return BO_OK;
}
HRESULT CSourceStream::SetSourceNumber(ULONG number) {
  m_sourceNumber = number;
  return BO_OK;
}
HRESULT CSourceStream::GetSourceNumber(ULONG* number) {
  if (number) *number = m_sourceNumber;
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// Binding

HRESULT CSourceStream::CreateDecoder(const char16_t* path, InterfacePtr<IAudioSource>* decoder, bool bind) {
  // Held locally until every step has succeeded, so a failure leaves the output untouched.
  InterfacePtr<IAudioSource> made;
  const bool cda = IsCdaPath(path);
  HRESULT hr = cda ? MakeDecoder<CCdaAudioStream>(&made) : MakeDecoder<CCodecAudioStream>(&made);
  if (hr != BO_OK) return hr;
  // Must come before Initialize, which opens a codec decoder to measure the file and takes the
  // flags from the owner's layout.
  if (auto owner = m_owner.Lock()) made->SetOwner(owner.Get());
  if (bind) {
    // The casts rely on the same cda flag that chose the class above. Without bind the decoder is
    // left blank, and the caller has to push its values.
    hr = cda ? static_cast<CCdaAudioStream*>(made.Get())->Initialize(path)
             : static_cast<CCodecAudioStream*>(made.Get())->Initialize(path);
    if (hr != BO_OK) return hr;  // the half-made decoder goes with made
  }
  *decoder = std::move(made);
  return BO_OK;
}

HRESULT CSourceStream::SetFile(const char16_t* path) {
  // Cleared first, so a failed bind does not leave the old path beside a missing decoder.
  CdText::SetString(AttrSourcePath, u"");
  if (!path) return BO_E_INVALIDARG;  // a source without a file cannot play
  SetDecoder(nullptr);
  m_redirected = false;
  InterfacePtr<IAudioSource> decoder;
  if (HRESULT hr = CreateDecoder(path, &decoder, true); hr != BO_OK) return hr;
  SetDecoder(std::move(decoder));
  // Stored before UpdateMediumIdentity, which reads the path back to find the drive.
  CdText::SetString(AttrSourcePath, path);
  if (HRESULT hr = PullDecoderAttributes(); hr != BO_OK) return hr;
  CdText::SetString(AttrSourceFileName, plat::FileNamePart(path).c_str());
  // The decoder is already bound here. An error from the medium lookup is returned, but the
  // decoder stays in place.
  return UpdateMediumIdentity();
}

HRESULT CSourceStream::SetCdTrack(char16_t drive, ULONG trackNumber) {
  CdText::SetString(AttrSourcePath, u"");
  SetDecoder(nullptr);
  m_redirected = false;
  InterfacePtr<IAudioSource> decoder;
  if (HRESULT hr = MakeDecoder<CCdaAudioStream>(&decoder); hr != BO_OK) return hr;
  if (auto owner = m_owner.Lock()) decoder->SetOwner(owner.Get());
  // Looks up the track by its number on the disc now in the drive, so the disc must be present.
  if (HRESULT hr = static_cast<CCdaAudioStream*>(decoder.Get())->SetCdTrack(drive, trackNumber); hr != BO_OK) return hr;
  SetDecoder(decoder);
  if (HRESULT hr = PullDecoderAttributes(); hr != BO_OK) return hr;
  const ULONG number = decoder->GetLong(ATTR_TRACK_NUMBER);
  std::u16string path;
  if (FindCdaFileForTrack(drive, number, &path) != BO_OK) {
    // If no .cda file is found, its usual name is built instead: drive D and number 7 give
    // D:\Track07.cda. The number has at least two digits.
    FormatWString(path, u"%C:\\Track%.2d.cda", static_cast<char>(drive), number);
  }
  // The stream was bound by drive and number and so has no path yet; GetStreamPath reads it from
  // there.
  decoder->SetString(AttrStreamPath, path.c_str());
  SetPathAndName(path);
  return UpdateMediumIdentity();
}

// Records which medium the source is on. A CD gives the disc's signature and title, any other
// drive gives its volume label and a signature of 0.
HRESULT CSourceStream::UpdateMediumIdentity() {
  std::u16string path;
  if (HRESULT hr = QueryAttributeString(AttrSourcePath, static_cast<ISourceStream*>(this), path); hr != BO_OK) return hr;
  if (path.empty()) return BO_E_BUSY;
  // Only the first character counts: D:\Music\a.wav gives the root D:\.
  const std::u16string root = path.substr(0, 1) + u":\\";
  ULONG signature = 0;
  std::u16string label;
  HRESULT result = BO_OK;
  if (plat::GetDriveType(root) == plat::DRIVE_CDROM) {
    InterfacePtr<IDevice> device;
    InterfacePtr<IDisc> disc;
    result = GetDeviceForPath(root.c_str(), device.Put());
    if (result == BO_OK) result = device->GetDiscInfo(disc.Put());
    if (result == BO_OK && !disc) result = BO_E_WRONGDISC;
    if (result == BO_OK) {
      signature = disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
      if (auto title = ReadString(disc.Get(), ATTR_TITLE)) label = *title;
    }
  } else if (auto volume = plat::GetVolumeLabel(root)) {
    label = *volume;
  }
  // Written even when the disc lookup failed, as 0 and an empty label, so values of an earlier
  // medium do not remain.
  CdText::SetLong(ATTR_DISC_UNIQUE_SIGNATURE, signature);
  CdText::SetString(AttrSourceVolumeLabel, label.c_str());
  return result;
}

// Copies what a fresh binding has found out. The disc signature is not included: it comes from
// UpdateMediumIdentity or from the loaded record.
HRESULT CSourceStream::PullDecoderAttributes() {
  auto decoder = DecoderAttributes();
  if (!decoder) return BO_E_BUSY;
  for (ULONG id : kDecoderLongIds) CdText::SetLong(id, decoder->GetLong(id));
  return BO_OK;
}

HRESULT CSourceStream::PushDecoderAttributes() {
  auto decoder = DecoderAttributes();
  if (!decoder) return BO_E_BUSY;
  for (ULONG id : kDecoderLongIds) decoder->SetLong(id, CdText::GetLong(id));
  // CCdaAudioStream::Open compares this with the inserted disc, so a CD stream made without
  // binding needs it before it can open.
  decoder->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, CdText::GetLong(ATTR_DISC_UNIQUE_SIGNATURE));
  std::u16string path;
  if (HRESULT hr = QueryAttributeString(AttrSourcePath, static_cast<ISourceStream*>(this), path); hr != BO_OK) return hr;
  return decoder->SetString(AttrStreamPath, path.c_str());
}

// With a path it redirects playback to that file and leaves the source's identity alone; with null
// it goes back to the source's own path. The old decoder is dropped first, so a failure leaves
// none. The new stream is not opened yet: Open must follow.
HRESULT CSourceStream::OpenDecoder(const char16_t* path) {
  SetDecoder(nullptr);
  m_redirected = false;
  if (path) {
    InterfacePtr<IAudioSource> decoder;
    if (HRESULT hr = CreateDecoder(path, &decoder, true); hr != BO_OK) return hr;
    SetDecoder(std::move(decoder));
    m_redirected = true;
    return BO_OK;
  }
  std::u16string own;
  if (HRESULT hr = QueryAttributeString(AttrSourcePath, static_cast<ISourceStream*>(this), own); hr != BO_OK) return hr;
  // The kept drive must match the path's first letter, as D does for D:\Track03.cda. A mismatch
  // means the kept values do not describe this path.
  if (own.empty() || CdText::GetLong(AttrSourceDrive) != own[0]) return BO_E_BUSY;
  InterfacePtr<IAudioSource> decoder;
  // Made without binding, so no disc lookup or file measurement happens here; the values kept from
  // the first binding are pushed instead.
  if (HRESULT hr = CreateDecoder(own.c_str(), &decoder, false); hr != BO_OK) return hr;
  SetDecoder(std::move(decoder));
  return PushDecoderAttributes();
}

HRESULT CSourceStream::CopyCdText(ICdTextContainer* source) {
  if (HRESULT hr = CdText::CopyCdText(source); hr != BO_OK) return hr;
  const std::pair<ULONG, ULONG> fills[] = {{AttrSourceVolumeLabel, AttrCdTextExtraText1},
                                           {AttrSourceExtraText1, AttrCdTextExtraText1},
                                           {AttrSourceArtist, ATTR_ARTIST_PERFORMER},
                                           {AttrSourceTitle, ATTR_TITLE}};
  for (auto [target, from] : fills) {
    auto current = ReadString(static_cast<ISourceStream*>(this), target);
    // Text already present wins; the CD-Text fills only what is missing or empty. The volume label
    // and the extra text share one CD-Text field.
    if (current && !current->empty()) continue;
    if (auto text = ReadString(static_cast<ISourceStream*>(this), from)) CdText::SetString(target, text->c_str());
  }
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// Persistence

HRESULT CSourceStream::CreateRecord(IKflContainer** record) { return CreateKflRecord(record); }
HRESULT CSourceStream::DestroyRecord(IKflContainer* record) { return DestroyKflRecord(record); }

HRESULT CSourceStream::Save(IKflContainer* record) {
  auto decoder = Decoder();
  if (!decoder) return BO_E_NOTREADY;
  if (!record) return BO_E_INVALIDARG;
  // The decoder saves first and sets the record type, from which Load later chooses the decoder
  // class.
  InterfacePtr<IPersistItem> persist(InterfacePtr<IAudioSource>(decoder.Get()));
  HRESULT result = persist ? persist->Save(record) : BO_E_NOTFOUND;
  // A redirected source still saves its own path, never the cached copy's.
  const std::pair<PersistKey, ULONG> texts[] = {{key::kSourcePath, AttrSourcePath},
                                                {key::kFileText, AttrSourceVolumeLabel},
                                                {key::kSourceName, AttrSourceTitle},
                                                {key::kCdText2, AttrSourceExtraText1},
                                                {key::kCdText1, ATTR_ARTIST_PERFORMER}};
  for (auto [persistKey, id] : texts) {
    auto text = ReadString(static_cast<ISourceStream*>(this), id);
    if (!text) continue;
    HRESULT hr = record->SetString(persistKey, text->c_str());
    // The first error is kept, but the remaining fields are still written.
    if (result == BO_OK) result = hr;
  }
  HRESULT hr = record->SetLong(key::kSourceWord, CdText::GetLong(ATTR_DISC_UNIQUE_SIGNATURE));
  if (result == BO_OK) result = hr;
  return result;
}

HRESULT CSourceStream::Load(IKflContainer* record) {
  // Dropped before the record is checked, so a failed load leaves no decoder of the earlier source
  // behind.
  SetDecoder(nullptr);
  m_redirected = false;
  if (!record) return BO_E_INVALIDARG;
  const ULONG type = record->GetRecordType();
  if (type != kRecordCdTrackSource && type != kRecordAudioFileSource) return BO_E_INVALIDARG;
  InterfacePtr<IAudioSource> decoder;
  HRESULT result =
      type == kRecordCdTrackSource ? MakeDecoder<CCdaAudioStream>(&decoder) : MakeDecoder<CCodecAudioStream>(&decoder);
  if (result == BO_OK) {
    if (auto owner = m_owner.Lock()) decoder->SetOwner(owner.Get());
    InterfacePtr<IPersistItem> persist(decoder);
    result = persist ? persist->Load(record) : BO_E_NOTFOUND;
    // The decoder becomes visible only after its own part of the record has loaded. For a CD track
    // that includes finding the drive's device.
    if (result == BO_OK) SetDecoder(decoder);
  }
  if (result == BO_OK) {
    if (auto path = ReadRecordText(record, key::kSourcePath)) SetPathAndName(*path);
    ULONG value = 0;
    if (ReadRecordULong(record, key::kDrive, &value)) CdText::SetLong(AttrSourceDrive, value);
    if (ReadRecordULong(record, key::kSourceWord, &value)) {
      CdText::SetLong(ATTR_DISC_UNIQUE_SIGNATURE, value);
      // Goes to both sides: the source reports and saves it, and the CD stream checks it on Open.
      decoder->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, value);
    }
    struct TextKey {
      PersistKey key;
      ULONG ids[2];  // 0: none
    };
    static constexpr TextKey kTexts[] = {{key::kFileText, {AttrSourceVolumeLabel, 0}},
                                         {key::kSourceName, {AttrSourceTitle, ATTR_TITLE}},
                                         {key::kCdText2, {AttrSourceExtraText1, AttrCdTextExtraText1}},
                                         {key::kCdText1, {AttrSourceArtist, ATTR_ARTIST_PERFORMER}}};
    for (const TextKey& entry : kTexts) {
      auto text = ReadRecordText(record, entry.key);
      if (!text) continue;
      // One stored text may fill both the source's own field and the CD-Text field, so the title
      // is restored under both ids. After the first failure no more texts are set.
      for (ULONG id : entry.ids) {
        if (id != 0 && result == BO_OK) result = CdText::SetString(id, text->c_str());
      }
    }
  }
  // A record without a label falls back to the extra text. A label that is present but empty is
  // kept, since only a missing string counts here.
  if (!ReadString(static_cast<ISourceStream*>(this), AttrSourceVolumeLabel)) {
    if (auto extra = ReadString(static_cast<ISourceStream*>(this), AttrSourceExtraText1)) {
      CdText::SetString(AttrSourceVolumeLabel, extra->c_str());
    }
  }
  if (result != BO_OK) return result;
  // Runs last, so the drive and the other pulled values end up as the decoder holds them, even
  // where the record set them above.
  return PullDecoderAttributes();
}

#pragma once
// CAudioStream: the base of the source streams of a track (an audio file decoded by the codec
// module, a track of an audio CD). It keeps the source's path, size in bytes, length in blocks
// and owner, shows them as private attributes, answers the format, validity, size and owner
// methods, saves and loads them, and carries the source's CD-Text. Reading, seeking and the
// length are the concrete streams'.
#include <cstring>
#include <string>

#include "framework/PersistKeys.h"
#include "audio/AudioStreams.h"
#include "audio/AudioTrackInterfaces.h"
#include "audio/AudioUnits.h"
#include "audio/OwnerLink.h"
#include "audio/SourceFormat.h"
#include "framework/CdText.h"
#include "audio/PersistText.h"
#include "platform/Text.h"


template <class Derived>
class CAudioStream : public CCdTextImpl<Derived, IAudioSource, IPersistItem, ICdTextContainer> {
  using CdText = CCdTextImpl<Derived, IAudioSource, IPersistItem, ICdTextContainer>;

 public:
  // Binds the stream to its source; the base only stores the path (null: empty).
  virtual HRESULT Initialize(const char16_t* path) {
    m_path = plat::WideFrom(path);
    return BO_OK;
  }

  // --- private attributes answered by the stream itself ---
  ULONG GetLong(ULONG id) override {
    switch (id) {
      case AttrSourceDrive: return m_path.empty() ? 0 : m_path[0];
      case AttrSourceSizeKB: return static_cast<ULONG>(m_size >> 10);
      case AttrSourceStamp: return m_length;
      default: return CdText::GetLong(id);
    }
  }
  HRESULT SetLong(ULONG id, ULONG value) override {
    switch (id) {
      case AttrSourceSizeKB: m_size = ULONGLONG{value} * 1024; return BO_OK;
      case AttrSourceStamp: m_length = value; return BO_OK;
      default: return CdText::SetLong(id, value);
    }
  }
  HRESULT GetString(ULONG id, char16_t** text) override {
    if (id != AttrStreamPath) return CdText::GetString(id, text);
    if (!text) return BO_OK;
    size_t bytes = (m_path.size() + 1) * sizeof(char16_t);
    *text = static_cast<char16_t*>(this->Alloc(static_cast<ULONG>(bytes)));
    if (!*text) return BO_E_OUTOFMEMORY;
    std::memcpy(*text, m_path.c_str(), bytes);
    return BO_OK;
  }
  HRESULT SetString(ULONG id, const char16_t* text) override {
    if (id != AttrStreamPath) return CdText::SetString(id, text);
    m_path = plat::WideFrom(text);
    return BO_OK;
  }

  // --- IAudioStream defaults ---
  HRESULT Open() override { return BO_OK; }
  HRESULT Close() override { return BO_OK; }

  // --- IAudioSource ---
  HRESULT GetFormat(IAttributeContainer* target) override {
    ULONG length = 0;
    if (HRESULT hr = this->GetLength(&length); hr != BO_OK) return hr;
    return WriteAudioFormat(target, length);
  }
  HRESULT IsValid(bool* valid) override {
    if (valid) *valid = true;
    return BO_OK;
  }
  HRESULT GetSizeInBytes(ULONGLONG* bytes) override {
    if (bytes) *bytes = m_size;
    return BO_OK;
  }
  HRESULT SetOwner(IBoUnknown* owner) override {
    m_owner.Set(owner);
    return BO_OK;
  }
  HRESULT GetOwner(IBoUnknown** owner) override { return m_owner.HandOut(owner); }

  // --- IPersistItem ---
  HRESULT CreateRecord(IKflContainer** record) override { return CreateKflRecord(record); }
  HRESULT DestroyRecord(IKflContainer* record) override { return DestroyKflRecord(record); }

  const std::u16string& Path() const { return m_path; }
  ULONG Length() const { return m_length; }

 protected:
  // The keys of the base, after the concrete stream set the record type.
  HRESULT SaveBase(IKflContainer* record) {
    record->SetString(key::kSourcePath, m_path.c_str());
    record->SetLongLong(key::kLengthBytes, m_size);
    record->SetLong(key::kLengthBlocks, m_length);
    return BO_OK;
  }
  // After the concrete stream checked the record type. Reopens and checks nothing.
  HRESULT LoadBase(IKflContainer* record) {
    ReadRecordULong(record, key::kLengthBlocks, &m_length);
    if (auto path = ReadRecordText(record, key::kSourcePath)) m_path = *path;
    ReadRecordULongLong(record, key::kLengthBytes, &m_size);
    return BO_OK;
  }

  OwnerLink m_owner;  // the owning track; not held, expires with it
  std::u16string m_path;
  ULONGLONG m_size = 0;
  ULONG m_length = 0;
};

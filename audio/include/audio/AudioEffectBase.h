#pragma once
// The template every effect of a track's chain is built on: the object with its attribute
// store, the link to the owning track (not held) and to the source it reads (held), the
// default stream behaviour (forward to the source), the source-side answers of IAudioSource
// and the checked change of a parameter, which lets the owning track veto a value.
//
//   class CGapEffect : public CAudioEffectBase<CGapEffect, IGapEffect> {
//     static constexpr ULONG kEffectType = kEffectGap;
//   };
//
// Effects take no lock: a chain is edited and read by one thread at a time.
#include "runtime/PrivateAttributeIds.h"
#include "audio/AudioStreams.h"
#include "audio/AudioTrackInterfaces.h"
#include "audio/OwnerLink.h"
#include "audio/AudioUnits.h"
#include "audio/SourceFormat.h"
#include "framework/KflContainer.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

// Extra: further interfaces of the effect, listed after IParam (the merge effect's stream list).
template <class Derived, class IParam, class... Extra>
class CAudioEffectBase : public CAttributeForwarder<Derived, IParam, Extra..., IAudioSource, IPersistItem> {
  using Forwarder = CAttributeForwarder<Derived, IParam, Extra..., IAudioSource, IPersistItem>;

 public:
  CAudioEffectBase() = default;
  ~CAudioEffectBase() override {
    m_source = nullptr;
    m_owner.Set(nullptr);
  }

  // Effects are reached through their stream interfaces, never asked for the attribute
  // container by id.
  HRESULT InternalQueryInterface(REFIID iid, void** out) override {
    if (out && IsEqualGUID(iid, IAttributeContainer::kIid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Forwarder::InternalQueryInterface(iid, out);
  }

  // IAudioStream: forwarded to the source.
  HRESULT Open() override { return m_source ? m_source->Open() : BO_E_BUSY; }
  HRESULT Close() override { return m_source ? m_source->Close() : BO_OK; }
  HRESULT GetLength(ULONG* blocks) override { return m_source ? m_source->GetLength(blocks) : BO_OK; }
  HRESULT Seek(ULONG block) override { return m_source ? m_source->Seek(block) : BO_OK; }
  HRESULT GetPosition(ULONG* block) override { return m_source ? m_source->GetPosition(block) : E_FAIL; }
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override {
    return m_source ? m_source->Read(buffer, blocks, end) : E_FAIL;
  }

  // IAudioEffect.
  HRESULT SetSource(IAudioStream* source) override {
    m_source.Assign(source);
    return BO_OK;
  }
  HRESULT GetSource(IAudioStream** source) override {
    if (!source) return BO_OK;
    if (!m_source) return BO_E_NOTFOUND;
    return m_source.CopyTo(source);
  }
  HRESULT GetEffectType(ULONG* type) override {
    if (type) *type = Derived::kEffectType;
    return BO_OK;
  }

  // IAudioSource.
  HRESULT GetFormat(IAttributeContainer* target) override {
    ULONG length = 0;
    if (HRESULT hr = GetLength(&length); hr != BO_OK) return hr;
    return WriteAudioFormat(target, length);
  }
  HRESULT IsValid(bool* valid) override {
    ULONG length = 0;
    HRESULT hr = GetLength(&length);
    if (hr == BO_OK && valid) *valid = length != 0;
    return hr;
  }
  HRESULT GetSizeInBytes(ULONGLONG*) override { return E_FAIL; }
  HRESULT SetOwner(IBoUnknown* owner) override {
    m_owner.Set(owner);
    return BO_OK;
  }
  HRESULT GetOwner(IBoUnknown** owner) override { return m_owner.HandOut(owner); }

  // IPersistItem: Load and Save are each effect's own.
  HRESULT CreateRecord(IKflContainer** record) override { return CreateKflRecord(record); }
  HRESULT DestroyRecord(IKflContainer* record) override { return DestroyKflRecord(record); }

 protected:
  // Stores value into field when the owning track still validates with it; otherwise the
  // old value stays. 1 without owner, BO_E_NOTREADY without source, BO_E_INVALIDARG for a null field or a value the
  // track refuses, BO_E_NOTMODIFIABLE while the track's layout refuses edits, or the track's own code.
  HRESULT SetParameterChecked(ULONG* field, ULONG value) {
    if (!m_owner) return BO_E_BUSY;
    if (HRESULT hr = CheckModifiable(); hr != BO_OK) return hr;
    if (!m_source) return BO_E_NOTREADY;
    if (!field) return BO_E_INVALIDARG;
    ULONG old = *field;
    *field = value;
    HRESULT hr = ValidateWithOwner();
    if (hr != BO_OK) *field = old;
    return hr;
  }

  // Asks the owning track whether it accepts the effect's parameters as they stand; on
  // acceptance marks the track's levels as needing a new analysis.
  HRESULT ValidateWithOwner() {
    InterfacePtr<IAudioTrackInternal> track = m_owner.Query<IAudioTrackInternal>();
    if (!track) return E_NOINTERFACE;
    bool ok = false;
    if (HRESULT hr = track->Validate(&ok); hr != BO_OK) return hr;
    if (!ok) return BO_E_INVALIDARG;
    MarkLevelsStale();
    return BO_OK;
  }

  void MarkLevelsStale() {
    if (auto attributes = m_owner.Query<IAttributeContainer>()) attributes->SetBool(AttrLevelsAnalysed, false);
  }

  // BO_E_NOTMODIFIABLE while the owning track's layout refuses edits (the project plays or is
  // prepared); 0 without owner or layout.
  HRESULT CheckModifiable() { return TrackRefusesEdits(m_owner.Query<IAudioTrack>().Get()); }

  // Answers 4 for a null record or one of another type.
  static HRESULT CheckRecord(IKflContainer* record, ULONG type) {
    return record && record->GetRecordType() == type ? BO_OK : BO_E_INVALIDARG;
  }

  OwnerLink m_owner;  // the owning track; not held, expires with it
  InterfacePtr<IAudioStream> m_source;
};

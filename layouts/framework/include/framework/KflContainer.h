#pragma once
// KflContainer: the persistence record through which audio projects, tracks, sources, effects
// and CD-Text blocks save and load themselves. A record has a record type, key and value texts
// (every value kept as wide text, in ascending key order) and an ordered list of child records.
// Copying a record copies its type, entries and, recursively, its children.
//
// A record has no lock: one thread at a time builds or reads it.
#include <map>
#include <string>
#include <vector>

#include "runtime/AttributeContainer.h"
#include "runtime/Object.h"

// Keys of records: 0x02T0nnnn, where T gives the kind of value and nnnn numbers the keys of
// that kind from 1.
using PersistKey = ULONG;

enum PersistKeyKind : ULONG {
  kPersistKindRecordType = 0,
  kPersistKindBool = 1,
  kPersistKindLong = 3,
  kPersistKindLongArray = 4,
  kPersistKindString = 5,
  kPersistKindDouble = 6,
  kPersistKindLongLong = 7,
};
constexpr ULONG PersistKeyKindOf(PersistKey key) { return (key >> 20) & 0xF; }

// Record types.
constexpr ULONG kRecordTypeNone = 0x30000001u;  // a new or cleared record
constexpr ULONG kRecordAudioLayout = 0x2000001;
constexpr ULONG kRecordTrack = 0x2000002;
constexpr ULONG kRecordFadeEffect = 0x2000003;
constexpr ULONG kRecordTruncateEffect = 0x2000004;
constexpr ULONG kRecordMergeEffect = 0x2000005;
constexpr ULONG kRecordOverlapEffect = 0x2000006;
constexpr ULONG kRecordNormalizationEffect = 0x2000007;
constexpr ULONG kRecordCdTrackSource = 0x2000008;
constexpr ULONG kRecordAudioFileSource = 0x2000009;
constexpr ULONG kRecordGapEffect = 0x200000A;
constexpr ULONG kRecordLegacyTrackCdText = 0x200000D;
constexpr ULONG kRecordProjectCdText = 0x200000E;
constexpr ULONG kRecordTrackCdText = 0x200000F;
constexpr ULONG kRecordCdTextLanguage = 0x2000010;
constexpr ULONG kRecordOverlapProxy = 0x2000011;

// Getters that hand out memory allocate it through the record's Alloc; the caller frees it
// through the record's Free. An absent key answers BO_E_BUSY (GetLongArray: 0 and an empty array).
struct IKflContainer : ISharedAllocator {
  using Base = ISharedAllocator;
  static constexpr GUID kIid = {0x5611D2AC, 0xE6AD, 0x4BEF, {0x84, 0x0E, 0xFB, 0x9E, 0x12, 0xEC, 0xC7, 0x4A}};
  virtual HRESULT SetRecordType(ULONG type) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEmpty(PersistKey key) = 0;
  virtual HRESULT SetBool(PersistKey key, bool value) = 0;
  virtual HRESULT SetData(PersistKey key, const BYTE* data, ULONG size) = 0;
  virtual HRESULT SetLong(PersistKey key, ULONG value) = 0;
  virtual HRESULT SetLongLong(PersistKey key, ULONGLONG value) = 0;
  virtual HRESULT SetLongArray(PersistKey key, const ULONG* values, ULONG count) = 0;
  virtual HRESULT SetString(PersistKey key, const char16_t* text) = 0;
  virtual HRESULT SetDouble(PersistKey key, double value) = 0;
  virtual HRESULT SetStringArray(PersistKey key, const char16_t* const* strings, ULONG count) = 0;
  virtual HRESULT SetText(PersistKey key, const char16_t* text) = 0;
  virtual HRESULT GetString(PersistKey key, char16_t** text) = 0;
  virtual HRESULT GetLong(PersistKey key, ULONG* value) = 0;
  virtual HRESULT GetBool(PersistKey key, bool* value) = 0;
  virtual HRESULT GetData(PersistKey key, BYTE** data, ULONG* size) = 0;
  virtual HRESULT GetLongArray(PersistKey key, ULONG** values, ULONG* count) = 0;
  virtual HRESULT GetStringArray(PersistKey key, char16_t*** strings, ULONG* count) = 0;
  // Readers beside the setters' text forms, for clients that hold only the interface.
  virtual ULONG GetRecordType() = 0;
  virtual HRESULT GetLongLong(PersistKey key, ULONGLONG* value) = 0;
  virtual HRESULT GetDouble(PersistKey key, double* value) = 0;
};

class KflContainer : public CObject<KflContainer, IKflContainer> {
 public:
  static constexpr const char16_t* kClassName = u"KflContainer";
  using EntryMap = std::map<PersistKey, std::u16string>;

  KflContainer() = default;
  KflContainer(const KflContainer& other);
  KflContainer(KflContainer&& other) noexcept;
  KflContainer& operator=(const KflContainer& other);
  KflContainer& operator=(KflContainer&& other) noexcept;
  ~KflContainer() override = default;

  // The record interface of the object; the object itself may live on the stack or inside
  // a parent, so only records made by CreateKflRecord may be released to zero.
  void* Alloc(ULONG bytes) override;
  HRESULT Free(void* p) override;
  HRESULT SetRecordType(ULONG type) override;
  HRESULT Clear() override;
  HRESULT SetEmpty(PersistKey key) override;
  HRESULT SetBool(PersistKey key, bool value) override;
  HRESULT SetData(PersistKey key, const BYTE* data, ULONG size) override;
  HRESULT SetLong(PersistKey key, ULONG value) override;
  HRESULT SetLongLong(PersistKey key, ULONGLONG value) override;
  HRESULT SetLongArray(PersistKey key, const ULONG* values, ULONG count) override;
  HRESULT SetString(PersistKey key, const char16_t* text) override;
  HRESULT SetDouble(PersistKey key, double value) override;
  HRESULT SetStringArray(PersistKey key, const char16_t* const* strings, ULONG count) override;
  HRESULT SetText(PersistKey key, const char16_t* text) override;
  HRESULT GetString(PersistKey key, char16_t** text) override;
  HRESULT GetLong(PersistKey key, ULONG* value) override;
  HRESULT GetBool(PersistKey key, bool* value) override;
  HRESULT GetData(PersistKey key, BYTE** data, ULONG* size) override;
  HRESULT GetLongArray(PersistKey key, ULONG** values, ULONG* count) override;
  HRESULT GetStringArray(PersistKey key, char16_t*** strings, ULONG* count) override;
  ULONG GetRecordType() override { return m_recordType; }
  HRESULT GetLongLong(PersistKey key, ULONGLONG* value) override;
  HRESULT GetDouble(PersistKey key, double* value) override;

  // Direct access for items that own child records and for the loaders.
  ULONG RecordType() const { return m_recordType; }
  const EntryMap& Entries() const { return m_entries; }
  const std::u16string* Find(PersistKey key) const;
  // Replaces the text under key.
  void Set(PersistKey key, std::u16string text);
  // Stores text only when key holds none yet (the loader keeps the first text of a key that
  // a file repeats).
  bool Insert(PersistKey key, std::u16string text);
  const std::vector<KflContainer>& Children() const { return m_children; }
  std::vector<KflContainer>& Children() { return m_children; }
  void AppendChild(const KflContainer& child) { m_children.push_back(child); }

  // The record behind an interface pointer, or null when it is not a KflContainer.
  static KflContainer* From(IKflContainer* record);

 private:
  ULONG m_recordType = kRecordTypeNone;
  EntryMap m_entries;
  std::vector<KflContainer> m_children;
};

// What every persistable item's CreateRecord and DestroyRecord do: a new empty record handed
// out with one reference, and the release of that reference (null is ignored; result BO_OK).
HRESULT CreateKflRecord(IKflContainer** out);
HRESULT DestroyKflRecord(IKflContainer* record);

// Text forms of the values, shared with the project-file code.
std::u16string KflLongText(ULONG value);              // "%d": 0xFFFFFFFF gives "-1"
std::u16string KflLongLongText(ULONGLONG value);      // decimal 64-bit
std::u16string KflDoubleText(double value);           // "%f" in the "C" locale
std::u16string KflBoolText(bool value);               // "true" / "false"
std::u16string KflDataText(const BYTE* data, ULONG size);  // "%.2x" per byte

/*
 * Keeps a record of typed values as text under keys, together with a record type and child records
 * held by value. The typed setters format their value and store it through Set, which replaces an
 * earlier entry. The getters clear their outputs, look the text up and parse it, so a missing key
 * leaves nothing stale behind. No type is stored beside the text: the getter called decides how it
 * is read. Buffers handed out come from Alloc and belong to the caller, who gives them back
 * through Free.
 */
#include "framework/KflContainer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Format.h"
#include "platform/Text.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

namespace {

// Answered by the getters for a missing key, except GetLongArray, which reports it as an empty
// array with BO_OK.
constexpr HRESULT kKeyAbsent = BO_E_BUSY;

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A pair of characters read as a base-16 number; a pair that does not parse reads as 0.
BYTE HexPair(char16_t high, char16_t low) {
  int h = HexDigit(high);
  int l = HexDigit(low);
  if (h < 0) return 0;
  // The lone digit counts as the low half of the byte: "4g" gives 4, not 64, while "g4" gives 0.
  if (l < 0) return static_cast<BYTE>(h);  // the C runtime stops at the first non-digit
  return static_cast<BYTE>(h * 16 + l);
}

}  // namespace

// Written as signed, so a value above 0x7FFFFFFF becomes negative text: 0xFFFFFFFF is stored as
// "-1".
std::u16string KflLongText(ULONG value) { return plat::FormatW(u"%d", static_cast<LONG>(value)); }
std::u16string KflLongLongText(ULONGLONG value) { return plat::FormatW(u"%I64u", value); }
// %f keeps six decimals, so digits beyond them are lost: 0.1234567 is stored as "0.123457".
std::u16string KflDoubleText(double value) { return plat::FormatW(u"%f", value); }
std::u16string KflBoolText(bool value) { return value ? u"true" : u"false"; }

std::u16string KflDataText(const BYTE* data, ULONG size) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  if (!data) return text;
  // Widened before doubling, so that the product is not computed in ULONG, where a large size
  // would wrap.
  text.reserve(size_t{size} * 2);
  for (ULONG i = 0; i < size; ++i) {
    // High half first, the order HexPair reads: 0x4A gives "4a".
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xF];
  }
  return text;
}

// The base is constructed afresh instead of copied, so whatever object state it holds stays with
// the source.
KflContainer::KflContainer(const KflContainer& other)
    : CObject(), m_recordType(other.m_recordType), m_entries(other.m_entries), m_children(other.m_children) {}

KflContainer::KflContainer(KflContainer&& other) noexcept
    : CObject(),
      m_recordType(other.m_recordType),
      m_entries(std::move(other.m_entries)),
      m_children(std::move(other.m_children)) {}

KflContainer& KflContainer::operator=(const KflContainer& other) {
  if (this != &other) {
    // Copy first, so that assigning a record from one of its own children stays sound.
    EntryMap entries = other.m_entries;
    std::vector<KflContainer> children = other.m_children;
    m_recordType = other.m_recordType;
    m_entries = std::move(entries);
    m_children = std::move(children);
  }
  return *this;
}

KflContainer& KflContainer::operator=(KflContainer&& other) noexcept {
  if (this != &other) {
    m_recordType = other.m_recordType;
    // Both parts are taken out before either member is replaced: other may be one of this record's
    // own children, and assigning m_children destroys it.
    EntryMap entries = std::move(other.m_entries);
    std::vector<KflContainer> children = std::move(other.m_children);
    m_entries = std::move(entries);
    m_children = std::move(children);
  }
  return *this;
}

// Blocks come from the shared allocator, or from the C heap that it allocates from when it
// cannot be had; SharedFree returns either.
void* KflContainer::Alloc(ULONG bytes) {
  if (void* p = SharedAlloc(bytes)) return p;
  // At least one byte is asked for, because malloc(0) may answer null, which callers would take
  // for lack of memory.
  return std::malloc(bytes ? bytes : 1);
}

HRESULT KflContainer::Free(void* p) {
  SharedFree(p);
  return BO_OK;
}

// Null when the interface is implemented by some other class, so callers must check the result.
KflContainer* KflContainer::From(IKflContainer* record) { return dynamic_cast<KflContainer*>(record); }

const std::u16string* KflContainer::Find(PersistKey key) const {
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : &it->second;
}

void KflContainer::Set(PersistKey key, std::u16string text) {
  // Emplace leaves an existing entry alone, so the old one has to go first for the new text to
  // take effect.
  m_entries.erase(key);
  m_entries.emplace(key, std::move(text));
}

// Unlike Set, keeps the text already stored under the key and answers false.
bool KflContainer::Insert(PersistKey key, std::u16string text) { return m_entries.emplace(key, std::move(text)).second; }

HRESULT KflContainer::SetRecordType(ULONG type) {
  m_recordType = type;
  return BO_OK;
}

HRESULT KflContainer::Clear() {
  m_recordType = kRecordTypeNone;
  m_entries.clear();
  m_children.clear();
  return BO_OK;
}

HRESULT KflContainer::SetEmpty(PersistKey key) {
  Set(key, {});
  return BO_OK;
}

HRESULT KflContainer::SetBool(PersistKey key, bool value) {
  Set(key, KflBoolText(value));
  return BO_OK;
}

HRESULT KflContainer::SetData(PersistKey key, const BYTE* data, ULONG size) {
  // Null is accepted with size 0 and stores an empty text; the key then exists, which differs from
  // a missing one.
  if (!data && size) return BO_E_INVALIDARG;
  Set(key, KflDataText(data, size));
  return BO_OK;
}

HRESULT KflContainer::SetLong(PersistKey key, ULONG value) {
  Set(key, KflLongText(value));
  return BO_OK;
}

HRESULT KflContainer::SetLongLong(PersistKey key, ULONGLONG value) {
  Set(key, KflLongLongText(value));
  return BO_OK;
}

HRESULT KflContainer::SetLongArray(PersistKey key, const ULONG* values, ULONG count) {
  if (!values && count) return BO_E_INVALIDARG;
  std::u16string text;
  for (ULONG i = 0; i < count; ++i) {
    if (i) text += u' ';
    text += KflLongText(values[i]);
  }
  Set(key, std::move(text));
  return BO_OK;
}

HRESULT KflContainer::SetString(PersistKey key, const char16_t* text) {
  Set(key, plat::WideFrom(text));
  return BO_OK;
}

HRESULT KflContainer::SetDouble(PersistKey key, double value) {
  Set(key, KflDoubleText(value));
  return BO_OK;
}

// Joins the strings, each closed by a zero unit, and stores their bytes as hex, low byte first.
// For "ab" and "c" that is 5 units, 10 bytes and 20 characters of text, beginning "61006200". The
// closing zeros let empty strings in the list survive, but a string cannot contain a zero unit
// itself.
HRESULT KflContainer::SetStringArray(PersistKey key, const char16_t* const* strings, ULONG count) {
  if (!strings && count) return BO_E_INVALIDARG;
  std::u16string joined;
  for (ULONG i = 0; i < count; ++i) {
    joined += plat::WideFrom(strings[i]);
    joined += u'\0';
  }
  std::vector<BYTE> bytes;
  bytes.reserve(joined.size() * 2);
  for (char16_t unit : joined) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  // With no strings the pointer may be null, which SetData accepts because the size is 0 too.
  return SetData(key, bytes.data(), static_cast<ULONG>(bytes.size()));
}

HRESULT KflContainer::SetText(PersistKey key, const char16_t* text) { return SetString(key, text); }

HRESULT KflContainer::GetString(PersistKey key, char16_t** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  const std::u16string* found = Find(key);
  if (!found) return kKeyAbsent;
  // Includes the closing zero: "true" takes (4 + 1) * 2 = 10 bytes.
  size_t bytes = (found->size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(Alloc(static_cast<ULONG>(bytes)));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::memcpy(copy, found->c_str(), bytes);
  *text = copy;
  return BO_OK;
}

HRESULT KflContainer::GetLong(PersistKey key, ULONG* value) {
  if (!value) return BO_E_INVALIDARG;
  *value = 0;
  const std::u16string* found = Find(key);
  if (!found) return kKeyAbsent;
  *value = plat::ParseULong(*found);
  return BO_OK;
}

HRESULT KflContainer::GetBool(PersistKey key, bool* value) {
  if (!value) return BO_E_INVALIDARG;
  *value = false;
  const std::u16string* found = Find(key);
  if (!found) return kKeyAbsent;
  *value = *found == u"true";
  return BO_OK;
}

HRESULT KflContainer::GetData(PersistKey key, BYTE** data, ULONG* size) {
  if (!data || !size) return BO_E_INVALIDARG;
  *data = nullptr;
  *size = 0;
  const std::u16string* found = Find(key);
  if (!found) return kKeyAbsent;
  ULONG count = static_cast<ULONG>(found->size() / 2);  // an odd last character is ignored
  // An entry with no complete pair succeeds with null data and size 0, so callers must not rely on
  // BO_OK alone before using the pointer.
  if (count == 0) return BO_OK;
  auto* bytes = static_cast<BYTE*>(Alloc(count));
  if (!bytes) return BO_E_OUTOFMEMORY;
  for (ULONG i = 0; i < count; ++i) bytes[i] = HexPair((*found)[2 * i], (*found)[2 * i + 1]);
  *data = bytes;
  *size = count;
  return BO_OK;
}

HRESULT KflContainer::GetLongArray(PersistKey key, ULONG** values, ULONG* count) {
  if (!values || !count) return BO_E_INVALIDARG;
  *values = nullptr;
  *count = 0;
  const std::u16string* found = Find(key);
  if (!found) return BO_OK;
  std::vector<ULONG> parsed;
  std::u16string_view rest(*found);
  // Takes one number per round and skips runs of spaces: "10  20" gives 10, then 20. Trailing
  // spaces end the loop without adding a value.
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(u' ');
    if (start == std::u16string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(u' ');
    parsed.push_back(plat::ParseULong(rest.substr(0, end)));
    // The last number has no space after it, so the whole remainder is consumed; adding npos as a
    // length would be out of range.
    rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end);
  }
  if (parsed.empty()) return BO_OK;
  auto* out = static_cast<ULONG*>(Alloc(static_cast<ULONG>(parsed.size() * sizeof(ULONG))));
  if (!out) return BO_E_OUTOFMEMORY;
  std::memcpy(out, parsed.data(), parsed.size() * sizeof(ULONG));
  *values = out;
  *count = static_cast<ULONG>(parsed.size());
  return BO_OK;
}

// Undoes SetStringArray: GetData turns the hex back into bytes, which are paired into units and
// cut at the zeros. The array and each string in it are separate blocks, so the caller has to free
// every string and then the array.
HRESULT KflContainer::GetStringArray(PersistKey key, char16_t*** strings, ULONG* count) {
  if (!strings || !count) return BO_E_INVALIDARG;
  *strings = nullptr;
  *count = 0;
  BYTE* data = nullptr;
  ULONG size = 0;
  HRESULT hr = GetData(key, &data, &size);
  if (hr != BO_OK) return hr;
  // The strings end at their zero units; a last string without one ends with the data.
  std::vector<std::u16string> pieces;
  std::u16string current;
  // Tells an unfinished last string from data that ended on a zero, which must not add an extra
  // empty string.
  bool open = false;
  // An odd last byte is ignored, as it makes no full unit.
  for (ULONG i = 0; i + 1 < size; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next piece is
      // collected.
      current.clear();
      open = false;
    } else {
      current += unit;
      open = true;
    }
  }
  if (open) pieces.push_back(std::move(current));
  // The pieces are copies, so the bytes can go before the allocations below, whose failure paths
  // then need not free them.
  Free(data);
  if (pieces.empty()) return BO_OK;

  auto* array = static_cast<char16_t**>(Alloc(static_cast<ULONG>(pieces.size() * sizeof(char16_t*))));
  if (!array) return BO_E_OUTOFMEMORY;
  for (size_t i = 0; i < pieces.size(); ++i) {
    size_t bytes = (pieces[i].size() + 1) * sizeof(char16_t);
    array[i] = static_cast<char16_t*>(Alloc(static_cast<ULONG>(bytes)));
    if (!array[i]) {
      // Gives back the strings made so far; the outputs are still null and 0, so the caller
      // receives no partial array.
      for (size_t j = 0; j < i; ++j) Free(array[j]);
      Free(array);
      return BO_E_OUTOFMEMORY;
    }
    std::memcpy(array[i], pieces[i].c_str(), bytes);
  }
  *strings = array;
  *count = static_cast<ULONG>(pieces.size());
  return BO_OK;
}

HRESULT KflContainer::GetLongLong(PersistKey key, ULONGLONG* value) {
  if (!value) return BO_E_INVALIDARG;
  *value = 0;
  const std::u16string* found = Find(key);
  if (!found) return kKeyAbsent;
  *value = plat::ParseUInt64(*found);
  return BO_OK;
}

HRESULT KflContainer::GetDouble(PersistKey key, double* value) {
  if (!value) return BO_E_INVALIDARG;
  *value = 0;
  const std::u16string* found = Find(key);
  if (!found) return kKeyAbsent;
  *value = plat::ParseDouble(*found);
  return BO_OK;
}

HRESULT CreateKflRecord(IKflContainer** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<KflContainer> record;
  HRESULT hr = MakeObject<KflContainer>(record.Put());
  // Detach hands the holder's reference to the caller, who drops it through DestroyKflRecord;
  // after a failure out stays null.
  if (hr == BO_OK) *out = record.Detach();
  return hr;
}

// Drops one reference instead of deleting, so a record that others still hold lives on.
HRESULT DestroyKflRecord(IKflContainer* record) {
  if (record) record->Release();
  return BO_OK;
}

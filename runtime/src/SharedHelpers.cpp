/*
 * Copies single attributes between containers, compares drive letters and text without regard to
 * case, reads a track number from a RIFF header and cuts UTF-16 text at a unit limit. The
 * functions keep no state between calls. The attribute copies read from the source first and hand
 * the target's result back.
 */
#include "runtime/SharedHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/FileApi.h"
#include "platform/Volumes.h"
#include "platform/Text.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

// GetLong returns the value itself, so the result here is that of SetLong alone.
HRESULT CopyLongAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target) {
  return target->SetLong(id, source->GetLong(id));
}

HRESULT CopyBoolAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target) {
  return target->SetBool(id, source->GetBool(id));
}

HRESULT CopyLongArrayAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target) {
  AllocatorBlock<ULONG> values(source);
  ULONG count = 0;
  HRESULT hr = source->GetLongArray(id, values.Put(), &count);
  // A failed read returns before the target is touched, so the target keeps its old value.
  if (hr != BO_OK) return hr;
  return target->SetLongArray(id, values.Get(), count);
}

HRESULT CopyStringAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target) {
  AllocatorBlock<char16_t> text(source);
  HRESULT hr = source->GetString(id, text.Put());
  if (hr != BO_OK) return hr;
  return target->SetString(id, text.Get());
}

HRESULT CopyDataAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target) {
  AllocatorBlock<BYTE> data(source);
  ULONG size = 0;
  HRESULT hr = source->GetData(id, data.Put(), &size);
  if (hr != BO_OK) return hr;
  return target->SetData(id, data.Get(), size);
}

bool IsSameDriveLetter(IAttributeContainer* a, IAttributeContainer* b) {
  // Two null containers count as the same drive, one null and one set as different.
  if (!a || !b) return !a && !b;
  HRESULT hr = BO_OK;
  std::u16string letterA = ReadString(a, ATTR_DRIVE_LETTER, &hr).value_or(u"");
  if (hr != BO_OK) return false;
  std::u16string letterB = ReadString(b, ATTR_DRIVE_LETTER, &hr).value_or(u"");
  if (hr != BO_OK) return false;
  // Only the first character counts, so "d:" matches "D". Two absent letters compare equal.
  return plat::ToUpper(std::u16string_view(letterA).substr(0, 1)) == plat::ToUpper(std::u16string_view(letterB).substr(0, 1));
}

bool StrEqualNoCase(std::u16string_view a, std::u16string_view b) { return plat::CompareNoCase(a, b) == 0; }

bool StrEqualNoCase(const char16_t* a, const char16_t* b) {
  return StrEqualNoCase(std::u16string_view(a ? a : u""), std::u16string_view(b ? b : u""));
}

HRESULT ReadCdaTrackNumber(const std::u16string& path, ULONG* track) {
  if (!track) return BO_E_INVALIDARG;
  // Host files and the track entries of an audio medium alike; never a FIFO or a device.
  plat::FileHandle file;
  if (file.Open(path) != 0) return BO_E_WRITEFAILED;
  std::array<BYTE, 1000> header{};
  size_t got = 0;
  // A read may return fewer bytes than asked, so reading goes on until one yields nothing or the
  // buffer is full.
  for (size_t more = 1; more && got < header.size();) {
    if (file.Read(header.data() + got, header.size() - got, &more) != 0) return BO_E_WRITEFAILED;
    got += more;
  }

  auto le32 = [&](size_t at) {
    return ULONG(header[at]) | ULONG(header[at + 1]) << 8 | ULONG(header[at + 2]) << 16 | ULONG(header[at + 3]) << 24;
  };
  auto le16 = [&](size_t at) { return ULONG(header[at]) | ULONG(header[at + 1]) << 8; };
  // More than 32 bytes must have arrived, so every field tested here and the track number at
  // offset 22 come from the file, not from the zero fill.
  bool valid = got > 32 && std::memcmp(header.data(), "RIFF", 4) == 0 && le32(4) >= 36 &&
               std::memcmp(header.data() + 8, "CDDAfmt ", 8) == 0 && le32(16) == 24 && le16(20) == 1;
  if (!valid) return BO_E_BUSY;
  *track = le16(22);
  return BO_OK;
}

ULONGLONG GetDiskFreeBytes(const std::u16string& rootPath) {
  auto space = plat::GetDiskFreeSpace(rootPath);
  // A failed query gives 0, which a caller cannot tell from a full disk.
  return space ? space->freeToCaller : 0;
}

namespace {
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace

size_t Utf16HeadLength(std::u16string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return text.size();
  size_t length = maxUnits;
  // The text is longer than the limit here, so text[length] exists. With a limit of 3 and a pair
  // at units 2 and 3, the cut moves back to 2.
  if (length > 0 && IsHighSurrogate(text[length - 1]) && IsLowSurrogate(text[length])) --length;
  return length;
}

size_t Utf16TailStart(std::u16string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return 0;
  size_t start = text.size() - maxUnits;
  // In four units with a pair at 1 and 2, a limit of 2 starts at 2, inside the pair, so the start
  // moves on to 3.
  if (IsLowSurrogate(text[start]) && IsHighSurrogate(text[start - 1])) ++start;
  return start;
}

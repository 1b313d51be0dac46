#include "audio/AudioUnits.h"

#include <cstring>
#include <vector>

#include "platform/Text.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

namespace {

struct LanguageRow {
  ULONG primaryId;
  ULONG ebu;
  const char16_t* code;
};

constexpr LanguageRow kLanguages[] = {
    {4, 117, u"zh"}, {7, 8, u"de"},   {9, 9, u"en"},   {10, 10, u"es"}, {12, 15, u"fr"},
    {16, 21, u"it"}, {17, 105, u"ja"}, {18, 101, u"ko"}, {19, 29, u"nl"}, {25, 86, u"ru"},
};

const LanguageRow* FindLanguage(ULONG languageId) {
  ULONG primary = languageId & 0x3FF;
  for (const LanguageRow& row : kLanguages) {
    if (row.primaryId == primary) return &row;
  }
  return nullptr;
}

}  // namespace

ULONG TextToULong(const char16_t* text) { return plat::ParseULong(plat::WideFrom(text)); }

ULONGLONG TextToULongLong(const char16_t* text) { return plat::ParseUInt64(plat::WideFrom(text)); }

double TextToDouble(const char16_t* text) { return plat::ParseDouble(plat::WideFrom(text)); }

bool IsTrueString(const char16_t* text) { return plat::CompareNoCase(plat::WideFrom(text), u"true") == 0; }

ULONG CurveTypeFromName(const char16_t* text) {
  return plat::WideFrom(text) == u"EQPower" ? kCurveEqPower : kCurveLinear;
}

const char16_t* CurveTypeName(ULONG type) { return type == kCurveEqPower ? u"EQPower" : u"Linear"; }

ULONG LangIdToEbu(ULONG languageId) {
  const LanguageRow* row = FindLanguage(languageId);
  return row ? row->ebu : 0;
}

const char16_t* LangIdToLangCode(ULONG languageId) {
  const LanguageRow* row = FindLanguage(languageId);
  return row ? row->code : u"en";
}

BYTE CdTextCharCode(ULONG ebuCode) {
  switch (ebuCode) {
    case 105: return 0x80;
    case 101: return 0x81;
    case 117: return 0x82;
    default: return 0x00;
  }
}

bool IsDoubleByteCdTextLanguage(ULONG ebuCode) { return ebuCode == 101 || ebuCode == 105 || ebuCode == 117; }

void StringToULongArray(const char16_t* text, ULONG** values, ULONG* count) {
  std::vector<ULONG> numbers;
  std::u16string run;
  auto flush = [&] {
    if (!run.empty()) numbers.push_back(TextToULong(run.c_str()));
    run.clear();
  };
  for (const char16_t* p = text; p && *p; ++p) {
    if (*p >= u'0' && *p <= u'9') {
      run.push_back(*p);
    } else {
      flush();
    }
  }
  flush();
  if (count) *count = static_cast<ULONG>(numbers.size());
  if (values) {
    size_t bytes = numbers.size() * sizeof(ULONG);
    *values = static_cast<ULONG*>(SharedAlloc(static_cast<ULONG>(bytes == 0 ? 1 : bytes)));  // never null for 0
    if (*values && !numbers.empty()) std::memcpy(*values, numbers.data(), bytes);
  }
}

CAlignedBuffer::CAlignedBuffer(ULONG size) : m_memory(size) {
  if (!m_memory) throw BO_E_OUTOFMEMORY;
}

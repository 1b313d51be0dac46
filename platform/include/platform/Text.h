#pragma once
// UTF-16 text and its conversions. Wide text is std::u16string everywhere; lengths count
// UTF-16 units. Narrow text of the runtime is UTF-8; the "system code page" is Windows-1252.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

std::u16string Utf8ToUtf16(std::string_view text);   // invalid bytes become U+FFFD
std::string Utf16ToUtf8(std::u16string_view text);   // lone surrogates become U+FFFD

// Windows-1252 through iconv. ToCp1252 answers nullopt when the text does not convert
// losslessly (callers whose keys depend on the bytes refuse such text).
std::optional<std::string> Utf16ToCp1252(std::u16string_view text);
std::u16string Cp1252ToUtf16(std::string_view text);

size_t WideLength(const char16_t* text);               // null gives 0
std::u16string WideFrom(const char16_t* text);         // null gives ""

// Ordinal, case-insensitive comparison (simple case folding of the BMP, as the file
// system and the registry compare names). Answers <0, 0, >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::string_view a, std::string_view b);  // UTF-8
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

// C runtime style conversions: leading blanks, optional sign, digits; parsed as 64 bits.
int64_t ParseInt64(std::u16string_view text, int base = 10, size_t* used = nullptr);
uint64_t ParseUInt64(std::u16string_view text, int base = 10, size_t* used = nullptr);
// Truncated to 32 bits: "-1" and "4294967295" both give 0xFFFFFFFF.
uint32_t ParseULong(std::u16string_view text, int base = 10);
// Doubles in the "C" locale whatever the process locale.
double ParseDouble(std::u16string_view text, size_t* used = nullptr);

}  // namespace plat

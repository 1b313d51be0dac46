/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, folds and compares case, and reads numbers
 * from UTF-16 text. The UTF-8 conversions are done by hand and replace bad input with U+FFFD,
 * while Windows-1252 goes through iconv, with a loop around it for the bytes iconv refuses. Case
 * work goes one UTF-16 unit at a time, and UTF-8 strings are converted first to be compared. The
 * number parsers narrow the ASCII start of the text and hand it to the C library with an explicit
 * locale.
 */
#include "platform/Text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CLocale.h"

namespace plat {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Leaves a 20-bit number, ten bits for each half: U+1F600 becomes 0xF600, which gives 0xD83D
    // and 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and is written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[pos]; a malformed, overlong or surrogate sequence
// consumes one byte and gives U+FFFD.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t extra = 0;
  char32_t c = 0;
  // The smallest code point that needs this length; a lower result is an overlong form. Leads C0
  // and C1 could only begin such forms, and F5 and above would pass U+10FFFF, so neither is
  // accepted below.
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // The last byte of the sequence must lie inside the text. A text ending in E2 82 gives two
  // U+FFFD, one for each byte, because only the lead is consumed here.
  if (pos + extra >= text.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i <= extra; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // E0 80 80 decodes to 0, below its minimum of 0x800, and ED A0 80 to the surrogate 0xD800; both
  // are refused.
  if (c < minimum || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
    ++pos;
    return kReplacement;
  }
  pos += extra + 1;
  return c;
}

// Naming the byte order keeps iconv from adding a byte order mark and lets its bytes be copied
// straight to and from char16_t.
constexpr const char* kUtf16Code = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kCp1252Code = "WINDOWS-1252";

// The five bytes Windows-1252 leaves undefined; Windows maps them to the C1 controls of the
// same value and back, and so do we (iconv refuses them).
bool IsCp1252Hole(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// Owns one iconv descriptor; copying is deleted because two owners would close it twice.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // Converts the whole input; false at the first unit that does not convert (in and inLeft
  // then point at it).
  bool Convert(char*& in, size_t& inLeft, std::string& out) {
    char buffer[1024];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      size_t result = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
      // Appended before the error check, so whatever converted ahead of a refused unit is kept and
      // the caller can go on from there. E2BIG only means the buffer is full, and the loop
      // continues with it empty.
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (result == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t m_cd;
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // DecodeUtf8 moves pos on by at least one byte, so the loop ends. No sequence yields more units
  // than it has bytes, so the reservation suffices.
  for (size_t pos = 0; pos < text.size();) AppendUtf16(out, DecodeUtf8(text, pos));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); ++pos) {
    char32_t c = text[pos];
    if (IsHighSurrogate(c) && pos + 1 < text.size() && IsLowSurrogate(text[pos + 1])) {
      // Reverses the split in AppendUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[pos + 1] - 0xDC00);
      ++pos;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<std::string> Utf16ToCp1252(std::u16string_view text) {
  Iconv converter(kCp1252Code, kUtf16Code);
  if (!converter.Ok()) return std::nullopt;
  std::string out;
  std::u16string copy(text);
  char* in = reinterpret_cast<char*>(copy.data());
  size_t inLeft = copy.size() * sizeof(char16_t);
  // Each failed pass leaves in at the refused unit. One of the five undefined values is written by
  // hand and skipped, then conversion resumes; any other unit makes the whole result nullopt, so
  // no character is lost silently.
  while (!converter.Convert(in, inLeft, out)) {
    if (inLeft < sizeof(char16_t)) return std::nullopt;
    char16_t unit;
    std::memcpy(&unit, in, sizeof unit);
    if (!IsCp1252Hole(unit)) return std::nullopt;
    out.push_back(static_cast<char>(unit));
    in += sizeof unit;
    inLeft -= sizeof unit;
  }
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string result;
  Iconv converter(kUtf16Code, kCp1252Code);
  if (!converter.Ok()) {
    // Without the converter, Latin-1 is the closest reading.
    for (char c : text) result.push_back(static_cast<unsigned char>(c));
    return result;
  }
  std::string out;
  std::string copy(text);
  char* in = copy.data();
  size_t inLeft = copy.size();
  while (!converter.Convert(in, inLeft, out)) {
    unsigned char byte = static_cast<unsigned char>(*in);
    char16_t unit = IsCp1252Hole(byte) ? byte : static_cast<char16_t>(kReplacement);
    // out holds raw bytes in native order, as iconv writes them, so the unit is appended as its
    // two bytes.
    out.append(reinterpret_cast<const char*>(&unit), sizeof unit);
    ++in;
    --inLeft;
  }
  result.resize(out.size() / sizeof(char16_t));
  std::memcpy(result.data(), out.data(), result.size() * sizeof(char16_t));
  return result;
}

size_t WideLength(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

std::u16string WideFrom(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

namespace {

// Freed when the module that holds it goes (a module unloaded before the process ends would
// lose it); a use during static destruction after that finds none and keeps the unit as it is.
struct CtypeLocaleHolder {
  locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ~CtypeLocaleHolder() {
    if (locale) freelocale(locale);
    locale = static_cast<locale_t>(nullptr);
  }
};

locale_t Utf8CtypeLocale() {
  static CtypeLocaleHolder holder;
  return holder.locale;
}

// Maps one unit to one unit, so the length of a text never changes. A capital that would not fit
// in 16 bits leaves the unit as it is.
char16_t UpperUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // Half of a pair is no character by itself, so characters above U+FFFF keep their case and
  // differ by case in CompareNoCase.
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return c;
  if (locale_t locale = Utf8CtypeLocale()) {
    wint_t upper = towupper_l(c, locale);
    return upper < 0x10000 ? static_cast<char16_t>(upper) : c;
  }
  // Latin-1 letters when the UTF-8 character tables are missing.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  return c;
}

char16_t LowerUnit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return c;
  if (locale_t locale = Utf8CtypeLocale()) {
    wint_t lower = towlower_l(c, locale);
    return lower < 0x10000 ? static_cast<char16_t>(lower) : c;
  }
  // Latin-1 capitals lie 0x20 below their small letters; 0xD7 in their midst is the multiplication
  // sign.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 0x20);
  return c;
}

}  // namespace

// Orders by the value of the upper-cased units, not by any language's rules, so "_" (0x5F) sorts
// after "a" (taken as 0x41). When one text is the start of the other, the shorter comes first.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    char16_t x = UpperUnit(a[i]);
    char16_t y = UpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Malformed bytes all turn into U+FFFD, so two different malformed strings can compare equal.
int CompareNoCase(std::string_view a, std::string_view b) { return CompareNoCase(Utf8ToUtf16(a), Utf8ToUtf16(b)); }

std::u16string ToUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperUnit(c);
  return out;
}

std::u16string ToLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowerUnit(c);
  return out;
}

namespace {

// The ASCII prefix of a wide text, for the C library's parsers: the first non-ASCII unit
// ends it, as it would end any number.
std::string AsciiPrefix(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // One char is written per unit, so an offset into the narrow copy is also an offset into the
    // wide text; the parsers rely on this for used.
    if (c == 0 || c >= 0x80) break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Base 0 lets the prefix decide: "0x1F" is hexadecimal, "017" octal. Other bases are turned away
// before the C call, which may leave end unset for them.
bool ValidBase(int base) { return base == 0 || (base >= 2 && base <= 36); }

}  // namespace

// Leading white space and a sign count in used: "  42x" gives 42 with used 4. Without any digits
// both are 0, and a number out of range becomes the nearest int64_t limit.
int64_t ParseInt64(std::u16string_view text, int base, size_t* used) {
  if (used) *used = 0;
  if (!ValidBase(base)) return 0;
  std::string narrow = AsciiPrefix(text);
  char* end = nullptr;
  long long value = strtoll_l(narrow.c_str(), &end, base, CLocale());
  if (used) *used = static_cast<size_t>(end - narrow.c_str());
  return value;
}

uint64_t ParseUInt64(std::u16string_view text, int base, size_t* used) {
  if (used) *used = 0;
  if (!ValidBase(base)) return 0;
  std::string narrow = AsciiPrefix(text);
  char* end = nullptr;
  // A minus sign is accepted and negates in unsigned arithmetic, so "-1" gives the largest value,
  // as does an overflow.
  unsigned long long value = strtoull_l(narrow.c_str(), &end, base, CLocale());
  if (used) *used = static_cast<size_t>(end - narrow.c_str());
  return value;
}

// A number beyond int64_t is clamped first, so a huge positive one ends as 0xFFFFFFFF and a huge
// negative one as 0.
uint32_t ParseULong(std::u16string_view text, int base) {
  // 64-bit reading, then the low 32 bits: "-1" and "4294967295" give the same value.
  return static_cast<uint32_t>(static_cast<uint64_t>(ParseInt64(text, base)));
}

double ParseDouble(std::u16string_view text, size_t* used) {
  std::string narrow = AsciiPrefix(text);
  char* end = nullptr;
  // Stops at the first character that cannot continue the number: "1e3x" gives 1000 with used 3.
  double value = strtod_l(narrow.c_str(), &end, CLocale());
  if (used) *used = static_cast<size_t>(end - narrow.c_str());
  return value;
}

}  // namespace plat

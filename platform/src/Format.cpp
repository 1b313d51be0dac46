/*
 * Formats printf-style text from typed arguments, with Windows meanings for sizes and for %c and
 * %C. An Engine works through the format once: literal text is copied, ParseSpec reads each
 * specifier into a Spec, and Convert passes it to the integer, character, string or floating-point
 * routine, which appends to m_out. Star widths, star precisions and conversions all draw from the
 * same argument list through m_next, so they must consume arguments strictly in format order. The
 * narrow entry point converts UTF-8 to UTF-16 and back around the same engine.
 */
#include "platform/Format.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "CLocale.h"
#include "platform/Text.h"

namespace plat {

namespace {

// Both formats are worked in UTF-16, so that widths and precisions count UTF-16 units
// (and a narrow result is converted back to UTF-8 once, never split inside a sequence).
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  // -1 means that no precision was given, which differs from 0: "%.0d" prints nothing for zero,
  // "%d" prints "0".
  int precision = -1;
  // For integers only Char, Short and Bits64 change the width of the value; the other sizes are
  // read as 32 bits. Wide and Long matter to characters.
  enum class Size { Default, Char, Short, Long, Bits64, Wide, Narrow } size = Size::Default;
  char16_t conversion = 0;
};

// Serves one Run call, since the output is moved out at the end and m_next is not reset. The
// argument list is only a view, so the caller's arguments must outlive the engine.
class Engine {
 public:
  Engine(bool wideFormat, std::initializer_list<FormatArg> args) : m_wideFormat(wideFormat), m_args(args) {}

  std::u16string Run(std::u16string_view format) {
    size_t pos = 0;
    while (pos < format.size()) {
      size_t percent = format.find(u'%', pos);
      if (percent == std::u16string_view::npos) {
        m_out.append(format.substr(pos));
        break;
      }
      m_out.append(format.substr(pos, percent - pos));
      size_t end = percent + 1;
      Spec spec;
      // ParseSpec moves end forward even when it fails, so the loop always progresses: "%y" is
      // copied whole and scanning goes on after the y. Arguments taken by a star in such a
      // specifier stay consumed.
      if (!ParseSpec(format, end, spec)) {
        // An unfinished or unknown specifier is copied as it stands.
        m_out.append(format.substr(percent, end - percent));
      } else {
        Convert(spec);
      }
      pos = end;
    }
    return std::move(m_out);
  }

 private:
  // A missing argument reads as an empty one (kind None).
  FormatArg NextArg() { return m_next < m_args.size() ? m_args.begin()[m_next++] : FormatArg(); }

  // Clamps instead of truncating, so that a huge 64-bit star value cannot wrap round to a small or
  // negative width.
  int IntArg() {
    int64_t value = SignedValue(NextArg());
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
  }

  static int64_t SignedValue(const FormatArg& arg) {
    switch (arg.kind) {
      case FormatArg::Kind::Int: return arg.i;
      // Keeps the bit pattern: the largest uint64_t becomes -1 here, and ConvertInteger casts it
      // back for unsigned conversions.
      case FormatArg::Kind::UInt: return static_cast<int64_t>(arg.u);
      case FormatArg::Kind::Double:
        // Converting NaN or an out-of-range double to an integer is undefined in C++. NaN needs
        // its own test because it fails both comparisons below; the bounds are 2^63 and -2^63.
        if (std::isnan(arg.d)) return 0;
        if (arg.d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
        if (arg.d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(arg.d);
      case FormatArg::Kind::Wide:
      case FormatArg::Kind::Narrow:
      case FormatArg::Kind::Pointer: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(arg.p));
      case FormatArg::Kind::None: return 0;
    }
    return 0;
  }

  static double DoubleValue(const FormatArg& arg) {
    switch (arg.kind) {
      case FormatArg::Kind::Double: return arg.d;
      case FormatArg::Kind::Int: return static_cast<double>(arg.i);
      case FormatArg::Kind::UInt: return static_cast<double>(arg.u);
      default: return 0.0;
    }
  }

  static bool ReadNumber(std::u16string_view format, size_t& pos, int& value) {
    bool any = false;
    value = 0;
    while (pos < format.size() && format[pos] >= u'0' && format[pos] <= u'9') {
      // Digits are consumed to the end, but stop counting once the value has reached 100000, which
      // prevents overflow. "1234567" gives 123456, and 999999 is the largest result.
      if (value < 100000) value = value * 10 + (format[pos] - u'0');
      ++pos;
      any = true;
    }
    return any;
  }

  // Expects pos just after the percent sign and leaves it after the last character read. False
  // means that the format ended early or the conversion is unknown.
  bool ParseSpec(std::u16string_view format, size_t& pos, Spec& spec) {
    for (; pos < format.size(); ++pos) {
      char16_t c = format[pos];
      // Flags may come in any order and repeat. A leading 0 is taken here and not as part of the
      // width, so "%08x" sets zero and then reads width 8.
      if (c == u'-') spec.left = true;
      else if (c == u'+') spec.plus = true;
      else if (c == u' ') spec.space = true;
      else if (c == u'#') spec.alternate = true;
      else if (c == u'0') spec.zero = true;
      else break;
    }
    if (pos < format.size() && format[pos] == u'*') {
      ++pos;
      int width = IntArg();
      // A negative star width means left alignment with its absolute value. The smallest int has
      // no positive counterpart, so it is replaced before the cap of 100000 applies.
      if (width < 0) {
        spec.left = true;
        width = width == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -width;
      }
      spec.width = std::min(width, 100000);
    } else {
      ReadNumber(format, pos, spec.width);
    }
    if (pos < format.size() && format[pos] == u'.') {
      ++pos;
      if (pos < format.size() && format[pos] == u'*') {
        ++pos;
        int precision = IntArg();
        // A negative star precision counts as none given, as in C.
        spec.precision = precision < 0 ? -1 : std::min(precision, 100000);
      } else {
        // With no digits after the dot ReadNumber stores 0, so "%.f" means precision 0 and not the
        // default of 6.
        ReadNumber(format, pos, spec.precision);
      }
    }
    std::u16string_view rest = format.substr(std::min(pos, format.size()));
    auto take = [&](std::u16string_view prefix, Spec::Size size) {
      if (rest.substr(0, prefix.size()) != prefix) return false;
      pos += prefix.size();
      spec.size = size;
      return true;
    };
    take(u"I64", Spec::Size::Bits64) || take(u"I32", Spec::Size::Default) || take(u"ll", Spec::Size::Bits64) ||
        take(u"hh", Spec::Size::Char) || take(u"I", Spec::Size::Bits64) || take(u"j", Spec::Size::Bits64) ||
        take(u"z", Spec::Size::Bits64) || take(u"t", Spec::Size::Bits64) || take(u"h", Spec::Size::Short) ||
        take(u"l", Spec::Size::Long) || take(u"w", Spec::Size::Wide) || take(u"L", Spec::Size::Default);
    if (pos >= format.size()) return false;
    spec.conversion = format[pos++];
    switch (spec.conversion) {
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': case u'p':
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
      case u'c': case u'C': case u's': case u'S': case u'n': case u'%':
        return true;
      default:
        return false;
    }
  }

  // Left alignment wins over zero padding. Zeros go between prefix and body, so width 6 with "-"
  // and "42" gives "-00042"; spaces go before the prefix.
  void Pad(const Spec& spec, const std::u16string& body, std::u16string_view prefix = {}, bool zeroPad = false) {
    size_t total = prefix.size() + body.size();
    size_t fill = static_cast<size_t>(spec.width) > total ? static_cast<size_t>(spec.width) - total : 0;
    if (spec.left) {
      m_out.append(prefix).append(body).append(fill, u' ');
    } else if (zeroPad) {
      m_out.append(prefix).append(fill, u'0').append(body);
    } else {
      m_out.append(fill, u' ').append(prefix).append(body);
    }
  }

  void Convert(const Spec& spec) {
    switch (spec.conversion) {
      case u'%': m_out.push_back(u'%'); return;
      // The argument is still consumed, so that the ones after it keep their places.
      case u'n': NextArg(); return;  // never writes through an argument
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': case u'p':
        ConvertInteger(spec);
        return;
      case u'c': case u'C': ConvertChar(spec); return;
      case u's': case u'S': ConvertString(spec); return;
      default: ConvertDouble(spec); return;
    }
  }

  // Takes the Spec by value because %p overrides its size, precision and alternate flag. On a
  // 64-bit platform that gives 16 digits.
  void ConvertInteger(Spec spec) {
    const FormatArg arg = NextArg();
    int64_t raw = SignedValue(arg);
    bool isSigned = spec.conversion == u'd' || spec.conversion == u'i';
    if (spec.conversion == u'p') {
      // Windows prints a pointer as all of its hexadecimal digits, upper case.
      spec.size = Spec::Size::Bits64;
      spec.precision = static_cast<int>(sizeof(void*) * 2);
      spec.alternate = false;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    // Without a size prefix the argument is an int (long is 32 bits too, as on Windows).
    switch (spec.size) {
      case Spec::Size::Char:
        // The value is cut to its size first and, for signed conversions, sign-extended again:
        // %hhd of 255 becomes -1, while %hhu stays 255.
        magnitude = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(raw)))
                             : static_cast<uint8_t>(raw);
        break;
      case Spec::Size::Short:
        magnitude = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(raw)))
                             : static_cast<uint16_t>(raw);
        break;
      case Spec::Size::Bits64: magnitude = static_cast<uint64_t>(raw); break;
      default:
        magnitude = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)))
                             : static_cast<uint32_t>(raw);
        break;
    }
    if (isSigned && static_cast<int64_t>(magnitude) < 0) {
      negative = true;
      // Negating in unsigned arithmetic also works for the smallest int64_t, whose signed negation
      // would overflow.
      magnitude = ~magnitude + 1;
    }
    unsigned base = 10;
    const char16_t* digitsTable = u"0123456789abcdef";
    if (spec.conversion == u'x') base = 16;
    if (spec.conversion == u'X' || spec.conversion == u'p') base = 16, digitsTable = u"0123456789ABCDEF";
    if (spec.conversion == u'o') base = 8;

    std::u16string digits;
    // Zero produces no digits in this loop. A precision then pads with zeros up to its count, so
    // precision 0 leaves zero empty; without a precision "0" is put in.
    for (uint64_t v = magnitude; v != 0; v /= base) digits.insert(digits.begin(), digitsTable[v % base]);
    if (spec.precision >= 0) {
      if (static_cast<size_t>(spec.precision) > digits.size()) digits.insert(0, spec.precision - digits.size(), u'0');
    } else if (digits.empty()) {
      digits = u"0";
    }
    std::u16string prefix;
    if (isSigned) {
      if (negative) prefix = u"-";
      else if (spec.plus) prefix = u"+";
      else if (spec.space) prefix = u" ";
    }
    if (spec.alternate && magnitude != 0 && base == 16) prefix = spec.conversion == u'X' ? u"0X" : u"0x";
    // The alternate octal form adds a 0 only if none leads already: 8 prints as "010", and zero
    // with precision 0 as "0".
    if (spec.alternate && base == 8 && (digits.empty() || digits[0] != u'0')) digits.insert(digits.begin(), u'0');
    // A precision switches off zero padding, as in C: "%08.3d" of 5 gives five spaces and "005".
    Pad(spec, digits, prefix, spec.zero && spec.precision < 0);
  }

  bool WideKind(const Spec& spec) const {
    // In a wide format the lower-case conversion is wide; in a narrow one the upper-case.
    // h forces narrow, l and w force wide.
    if (spec.size == Spec::Size::Short) return false;
    if (spec.size == Spec::Size::Long || spec.size == Spec::Size::Wide) return true;
    bool lower = spec.conversion == u'c' || spec.conversion == u's';
    return m_wideFormat == lower;
  }

  void ConvertChar(const Spec& spec) {
    uint64_t value = static_cast<uint64_t>(SignedValue(NextArg()));
    std::u16string body;
    if (WideKind(spec)) {
      // Only the low 16 bits are kept, so one %c yields one UTF-16 unit. A zero value is output as
      // a NUL unit and counts towards the width.
      body.push_back(static_cast<char16_t>(value));
    } else {
      char byte = static_cast<char>(value & 0xFF);
      // A single narrow character has no UTF-8 reading beyond ASCII: the system code page.
      body = static_cast<unsigned char>(byte) < 0x80 ? std::u16string(1, static_cast<char16_t>(byte))
                                                     : Cp1252ToUtf16(std::string_view(&byte, 1));
    }
    Pad(spec, body, {}, spec.zero && !spec.left);
  }

  void ConvertString(const Spec& spec) {
    const FormatArg arg = NextArg();
    // The argument says what it holds, so a mismatched %s/%S still prints the text.
    std::u16string body;
    // Null text pointers, missing arguments and arguments that are not text all end as "(null)",
    // which the precision can shorten like any other text.
    if (arg.kind == FormatArg::Kind::Wide && arg.w) {
      body = arg.w;
    } else if (arg.kind == FormatArg::Kind::Narrow && arg.n) {
      body = Utf8ToUtf16(arg.n);
    } else {
      body = u"(null)";
    }
    if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < body.size()) {
      // The precision counts UTF-16 units. With precision 1 and a surrogate pair at the start,
      // keep drops to 0 and the text is empty.
      size_t keep = static_cast<size_t>(spec.precision);
      // Never keep half of a surrogate pair.
      if (keep > 0 && body[keep - 1] >= 0xD800 && body[keep - 1] <= 0xDBFF) --keep;
      body.resize(keep);
    }
    // The 0 flag works on text too: "%05s" of "ab" gives "000ab".
    Pad(spec, body, {}, spec.zero && !spec.left);
  }

  // Rebuilds the specifier as a narrow format and leaves rounding, signs and padding to snprintf,
  // so Pad is not involved. The size prefix is left out because the argument is passed as a
  // double.
  void ConvertDouble(const Spec& spec) {
    double value = DoubleValue(NextArg());
    char format[48];
    // A width of 0 is written as a plain 0, which snprintf reads as the zero flag without a width,
    // so nothing is padded. With flags, width and precision of at most six digits each, the format
    // fits easily into 48 characters.
    int length = std::snprintf(format, sizeof format, "%%%s%s%s%s%s%d.%d%c", spec.left ? "-" : "",
                               spec.plus ? "+" : "", spec.space ? " " : "", spec.alternate ? "#" : "",
                               spec.zero ? "0" : "", spec.width, spec.precision < 0 ? 6 : spec.precision,
                               static_cast<char>(spec.conversion));
    if (length <= 0) return;
    if (spec.precision < 0 && (spec.conversion == u'a' || spec.conversion == u'A')) {
      // %a without a precision prints as many digits as the value needs.
      length = std::snprintf(format, sizeof format, "%%%s%s%s%s%s%d%c", spec.left ? "-" : "", spec.plus ? "+" : "",
                             spec.space ? " " : "", spec.alternate ? "#" : "", spec.zero ? "0" : "", spec.width,
                             static_cast<char>(spec.conversion));
    }
    // The "C" locale for this thread only, whatever the process locale says.
    locale_t previous = uselocale(CLocale());
    char small[128];
    int needed = std::snprintf(small, sizeof small, format, value);
    std::string text;
    // The count from snprintf excludes the terminator, so a result of exactly 128 characters does
    // not fit either. "%f" of 1e300 needs 308 characters and takes this second pass.
    if (needed >= static_cast<int>(sizeof small)) {
      text.resize(static_cast<size_t>(needed) + 1);
      std::snprintf(text.data(), text.size(), format, value);
      text.resize(static_cast<size_t>(needed));
    } else if (needed > 0) {
      text.assign(small, static_cast<size_t>(needed));
    }
    uselocale(previous);
    for (char c : text) m_out.push_back(static_cast<unsigned char>(c));
  }

  // Read only by WideKind, for %c and %C; strings go by the kind of their argument.
  bool m_wideFormat;
  std::initializer_list<FormatArg> m_args;
  // Index of the next unused argument. It stops at the end of the list, and from there NextArg
  // returns empty ones.
  size_t m_next = 0;
  std::u16string m_out;
};

}  // namespace

std::u16string FormatWideArgs(std::u16string_view format, std::initializer_list<FormatArg> args) {
  return Engine(true, args).Run(format);
}

// Widths are applied before the conversion back to UTF-8: "%5s" of "é" adds four spaces, although
// the result has six bytes.
std::string FormatNarrowArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  return Utf16ToUtf8(Engine(false, args).Run(Utf8ToUtf16(format)));
}

}  // namespace plat

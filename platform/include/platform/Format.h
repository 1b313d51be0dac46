#pragma once
// The one formatter for format strings of the system, with the Windows printf meanings:
// in a wide format %s/%c are wide and %S/%C narrow; in a narrow format the other way round.
// %d %i %u %x %X %o %p %e %f %g %%, flags "-+ #0", width and precision (also "*"),
// the size prefixes h, l, ll, I64, I32, I. Text from outside is never a format: pass it
// as an argument. Doubles are written in the "C" locale.
//
// Details that follow Windows: without a size prefix an integer argument is cut to 32 bits
// (l too: long is 32 bits there); %p prints 16 upper-case hexadecimal digits; the 0 flag
// pads strings and characters with zeros as well. Widths and precisions count UTF-16 units
// (a narrow result is UTF-8, never cut inside a character, nor a surrogate pair split).
// A string argument prints as what it holds, wide or narrow, whatever %s or %S says; a
// single narrow character (%C) above 0x7F reads as Windows-1252. %n prints and writes
// nothing; an unknown or unfinished specifier is copied as it stands; a missing argument
// prints as 0 or "(null)".
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

struct FormatArg {
  enum class Kind { Int, UInt, Double, Wide, Narrow, Pointer, None } kind = Kind::None;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char16_t* w;
    const char* n;
    const void* p;
  };
  FormatArg() : u(0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind(Kind::Int), i(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind(Kind::UInt), u(v) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FormatArg(T v) : kind(Kind::UInt), u(static_cast<uint64_t>(v)) {}
  FormatArg(double v) : kind(Kind::Double), d(v) {}
  FormatArg(float v) : kind(Kind::Double), d(v) {}
  FormatArg(const char16_t* v) : kind(Kind::Wide), w(v) {}
  FormatArg(char16_t* v) : kind(Kind::Wide), w(v) {}
  FormatArg(const std::u16string& v) : kind(Kind::Wide), w(v.c_str()) {}
  FormatArg(const char* v) : kind(Kind::Narrow), n(v) {}
  FormatArg(char* v) : kind(Kind::Narrow), n(v) {}
  FormatArg(const std::string& v) : kind(Kind::Narrow), n(v.c_str()) {}
  FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
  FormatArg(void* v) : kind(Kind::Pointer), p(v) {}
  FormatArg(std::nullptr_t) : kind(Kind::Pointer), p(nullptr) {}
};

// Wide format. A null or missing string argument prints "(null)".
std::u16string FormatWideArgs(std::u16string_view format, std::initializer_list<FormatArg> args);
// Narrow format (UTF-8 output; wide arguments are converted).
std::string FormatNarrowArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <class... A>
std::u16string FormatW(std::u16string_view format, const A&... args) {
  return FormatWideArgs(format, {FormatArg(args)...});
}
template <class... A>
std::string FormatA(std::string_view format, const A&... args) {
  return FormatNarrowArgs(format, {FormatArg(args)...});
}

}  // namespace plat

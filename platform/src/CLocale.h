#pragma once
// The "C" locale as a locale object, for number conversions that must not follow the
// process locale (decimal point, digit grouping).
#include <locale.h>

namespace plat {

locale_t CLocale();

}  // namespace plat

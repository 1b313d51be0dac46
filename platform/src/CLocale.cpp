#include "CLocale.h"

namespace plat {

locale_t CLocale() {
  // Made once and never freed: conversions may run during static destruction.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace plat

#pragma once
// The user's locale as a Windows locale id, taken from LANG ("de_DE.UTF-8" gives 0x0407)
// through a table of language and territory pairs. A language whose territory is not listed
// gives the id of its main territory; anything unknown, "C" and "POSIX" give 0x0409
// (English, United States).
#include <string_view>

#include "platform/Types.h"

namespace plat {

using LANGID = WORD;
using LCID = DWORD;

constexpr LANGID kDefaultLangId = 0x0409;

// "ll_TT[.codeset][@modifier]" or "ll-TT"; the language alone is accepted too.
LANGID LangIdFromLocaleName(std::string_view name);
// From the LANG environment variable (the sort id is 0, so the LCID equals the LANGID).
LANGID GetUserDefaultLangID();
LCID GetUserDefaultLCID();

}  // namespace plat

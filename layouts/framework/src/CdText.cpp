/*
 * Sorts attribute ids into the CD-text ones listed as longs and those listed as strings, by
 * searching two fixed tables, and supplies the default CD-text language. The language comes from a
 * replaceable source function, which at first asks the engine root.
 */
#include "framework/CdText.h"

#include <algorithm>
#include <atomic>

#include "engine/EngineDevices.h"
#include "runtime/EngineRoot.h"

namespace {

constexpr ULONG kRoutedLongs[] = {AttrCdTextBlockLanguage, ATTR_CD_TEXT_GENRE_CODE};
constexpr ULONG kRoutedStrings[] = {ATTR_TITLE,          ATTR_ARTIST_PERFORMER,      ATTR_SONG_WRITER,     ATTR_COMPOSER,
                                    ATTR_ARRANGER,       ATTR_UPC,            ATTR_CD_TEXT_MESSAGE,  ATTR_CD_TEXT_IDINFO,
                                    ATTR_GENRE_INFORMATION, ATTR_ISRC,         AttrCdTextExtraText1, AttrCdTextExtraText14,
                                    AttrCdTextExtraText15};

HRESULT EngineDefaultLanguage(ULONG* language) {
  InterfacePtr<IEngineRoot> root;
  if (HRESULT hr = GetEngineRoot(root.Put()); hr != BO_OK) return hr;
  *language = root->GetLong(ATTR_DEFAULT_LANGUAGE_ID);
  return BO_OK;
}

// Atomic, since one thread may replace the source while another is calling through it.
std::atomic<CdTextDefaultLanguageSource> g_languageSource{&EngineDefaultLanguage};

}  // namespace

void SetCdTextDefaultLanguageSource(CdTextDefaultLanguageSource source) {
  g_languageSource = source ? source : &EngineDefaultLanguage;
}

// Turns whatever the source throws into a result code; when the engine's own source fails,
// language is left unwritten.
HRESULT CdTextDefaultLanguage(ULONG* language) {
  try {
    return g_languageSource.load()(language);
  } catch (HRESULT code) {
    return code;
  } catch (...) {
    return BO_E_NOTCREATED;
  }
}

bool IsCdTextLongId(ULONG id) { return std::find(std::begin(kRoutedLongs), std::end(kRoutedLongs), id) != std::end(kRoutedLongs); }

bool IsCdTextStringId(ULONG id) {
  return std::find(std::begin(kRoutedStrings), std::end(kRoutedStrings), id) != std::end(kRoutedStrings);
}

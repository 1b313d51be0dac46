/*
 * Sorts attribute ids into CD-Text texts and values held per block, and stores both in two maps
 * keyed by block number and id. Title entries for blocks 2 and 3 are thus separate. One mutex
 * guards both maps, and a getter copies the result out before it releases the lock.
 */
#include "CdTextRouting.h"

#include "runtime/AttributeIds.h"

bool IsBlockText(ULONG id) {
  switch (id) {
    case ATTR_TITLE:
    case ATTR_ARTIST_PERFORMER:
    case ATTR_SONG_WRITER:
    case ATTR_COMPOSER:
    case ATTR_ARRANGER:
    case ATTR_CD_TEXT_MESSAGE:
    case ATTR_CD_TEXT_IDINFO:
    case ATTR_GENRE_INFORMATION:
      return true;
    default:
      return false;
  }
}

bool IsBlockValue(ULONG id) {
  return id == ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE || id == ATTR_CURRENT_CD_TEXT_BLOCK_CHAR_CODE ||
         id == ATTR_CD_TEXT_GENRE_CODE;
}

// An empty text is stored like any other, so GetText then returns true with an empty string.
void CdTextBlockStore::SetText(ULONG block, ULONG id, std::u16string text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_texts[{block, id}] = std::move(text);
}

bool CdTextBlockStore::GetText(ULONG block, ULONG id, std::u16string* text) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_texts.find({block, id});
  if (it == m_texts.end()) return false;
  *text = it->second;
  return true;
}

void CdTextBlockStore::SetValue(ULONG block, ULONG id, ULONG value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_values[{block, id}] = value;
}

bool CdTextBlockStore::GetValue(ULONG block, ULONG id, ULONG* value) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_values.find({block, id});
  if (it == m_values.end()) return false;
  *value = it->second;
  return true;
}

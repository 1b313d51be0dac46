// The disc range of each file record of the layout text ("#00-00,"), filled in as files are
// written. Searches start in the block of the folder being written, so a walk scans the text
// about once.
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "platform/Format.h"
#include "framework/Traverse.h"
#include "writers/DiscWriter.h"

void CRTProject::SeekFolderInText(ILayoutNode* folder, bool entering) {
  std::u16string* text = m_owner ? m_owner->LayoutText() : nullptr;
  if (!text || !folder || folder->GetLong(ATTR_NODE_TYPE) != kNodeTypeFolder) return;
  if (!entering) {
    const size_t slash = m_folderPath.rfind(u'\\');
    m_folderPath.resize(slash == std::u16string::npos ? 0 : slash);
    return;
  }
  m_folderPath += u"\\" + ReadString(folder, ATTR_LONG_NAME).value_or(u"");
  const std::u16string key = u"<" + m_folderPath.substr(1) + u">";
  const size_t found = text->find(key, m_blockStart);
  if (found == std::u16string::npos) {
    m_blockStart = 0;
    m_blockEnd = text->size();
    return;
  }
  m_blockStart = found;
  const size_t end = text->find(u"\r\n<", found + 3);
  m_blockEnd = end == std::u16string::npos ? text->size() : end;
}

namespace {

// The record whose line starts with key, searched in [from, to); npos when none. A key inside
// another record (a name that holds '"') is no match.
size_t FindRecord(const std::u16string& text, const std::u16string& key, size_t from, size_t to) {
  for (size_t at = text.find(key, from); at != std::u16string::npos && at < to; at = text.find(key, at + 1)) {
    if (at == 0 || text[at - 1] == u'\n') return at;
  }
  return std::u16string::npos;
}

}  // namespace

void CRTProject::SeekFileInText(ILayoutNode* file) {
  std::u16string* text = m_owner ? m_owner->LayoutText() : nullptr;
  if (!text) return;
  if (!file) {
    m_cursor = m_savedCursor;
    return;
  }
  m_savedCursor = m_cursor;
  const std::u16string key = u"\"" + ReadString(file, ATTR_LONG_NAME).value_or(u"") + u"\"=\"";
  const size_t end = std::min(m_blockEnd, text->size());
  size_t at = FindRecord(*text, key, std::min(m_cursor, end), end);
  if (at == std::u16string::npos) at = FindRecord(*text, key, m_blockStart, end);
  if (at == std::u16string::npos) {
    m_cursor = m_blockStart;
    return;
  }
  size_t quote = text->find(u'"', at + key.size());
  size_t comma = quote == std::u16string::npos ? quote : text->find(u',', quote);
  size_t next = comma == std::u16string::npos ? comma : text->find(u',', comma + 1);
  m_cursor = next == std::u16string::npos ? m_blockStart : next + 2;
}

void CRTProject::PatchDiscNumber(ULONG number) {
  std::u16string* text = m_owner ? m_owner->LayoutText() : nullptr;
  if (!text || m_cursor == 0 || m_cursor + 2 > text->size()) return;
  const char16_t before = (*text)[m_cursor - 1];
  if (before != u'#' && before != u'-') return;
  const std::u16string digits = plat::FormatW(u"%02d", number % 100);
  text->replace(m_cursor, 2, digits.substr(0, 2));
  m_cursor += 3;
}

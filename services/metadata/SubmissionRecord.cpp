/*
 * Turns a start list, CD-Text containers and two flags into one text of labelled lines. MakeRecord
 * checks its arguments, gathers the track containers, merges the languages of disc and tracks into
 * one order and only then writes, so the caller's string stays untouched when it answers a
 * failure. LanguagesOf and AddLanguage supply that order. For each language AddTexts writes the
 * disc's lines, then each track's, passing texts through EscapeText.
 */
#include "SubmissionRecord.h"

#include <algorithm>
#include <vector>

#include "metadata/DiscMetadata.h"
#include "platform/Text.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace discmetadata {
namespace {

HRESULT LanguagesOf(ICdTextContainer* text, std::vector<ULONG>* languages) {
  AllocatorBlock<ULONG> list(text);
  ULONG count = 0;
  if (HRESULT hr = text->GetLanguages(list.Put(), &count); hr != BO_OK) return hr;
  // A count without a list would make the assign below read from a null pointer.
  if (count != 0 && !list) return BO_E_BUSY;
  languages->assign(list.Get(), list.Get() + count);
  return BO_OK;
}

void AddLanguage(std::vector<ULONG>* order, ULONG language) {
  // Masked before the search, so values that differ only outside kLanguageMask count as one
  // language, which keeps its first place.
  language &= kLanguageMask;
  if (std::find(order->begin(), order->end(), language) == order->end()) order->push_back(language);
}

// Title and performer lines of one block of a container (empty texts where it has no block).
void AddTexts(std::string* record, const std::string& prefix, ICdTextContainer* text, ULONG language) {
  InterfacePtr<IAttributeContainer> block;
  std::u16string title;
  std::u16string performer;
  if (text->GetLanguageBlock(language, block.Put()) == BO_OK && block) {
    title = ReadString(block.Get(), ATTR_TITLE).value_or(u"");
    performer = ReadString(block.Get(), ATTR_ARTIST_PERFORMER).value_or(u"");
  }
  *record += prefix + " title: " + EscapeText(title) + "\n";
  *record += prefix + " performer: " + EscapeText(performer) + "\n";
}

}  // namespace

bool IsStartList(std::u16string_view text) {
  size_t numbers = 0;
  size_t digits = 0;
  // The loop goes one step past the end so that the end closes the last number as a blank does:
  // "150 160" counts 150 at index 3 and 160 at index 7.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u' ') {
      if (digits == 0) return false;  // empty text, a leading, doubled or trailing blank
      ++numbers;
      digits = 0;
      continue;
    }
    if (text[i] < u'0' || text[i] > u'9' || ++digits > 10) return false;
  }
  return numbers <= kMaxStartListNumbers;
}

std::string EscapeText(std::u16string_view text) {
  std::string out;
  for (char c : plat::Utf16ToUtf8(text)) {
    // Where char is signed, the bytes of a multi-byte character are negative and would compare
    // below 0x20; unsigned, they reach the last branch and pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

HRESULT MakeRecord(std::u16string_view startList, ICdTextContainer* cdText, bool option1, bool option2,
                   std::string* record) {
  if (!record || !cdText || !IsStartList(startList)) return BO_E_INVALIDARG;
  std::vector<InterfacePtr<ICdTextContainer>> tracks;
  InterfacePtr<IDiscMetadataTracks> trackList;
  // A container without this interface gives a record of the disc alone.
  if (cdText->QueryInterface(IDiscMetadataTracks::kIid, reinterpret_cast<void**>(trackList.Put())) == BO_OK &&
      trackList) {
    ULONG count = 0;
    if (HRESULT hr = trackList->GetTrackCount(&count); hr != BO_OK) return hr;
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<ICdTextContainer> track;
      if (HRESULT hr = trackList->GetTrackCdText(i, track.Put()); hr != BO_OK) return hr;
      if (!track) return BO_E_BUSY;
      tracks.push_back(std::move(track));
    }
  }
  std::vector<ULONG> order;
  // The listed languages go in first because the first occurrence decides the place: a list of 9,
  // 7 and a disc with 7, 10 give 9, 7, 10.
  if (auto listed = ReadLongArray(cdText, AttrCdTextLanguageOrder)) {
    for (ULONG language : *listed) AddLanguage(&order, language);
  }
  std::vector<ULONG> languages;
  if (HRESULT hr = LanguagesOf(cdText, &languages); hr != BO_OK) return hr;
  for (ULONG language : languages) AddLanguage(&order, language);
  for (const auto& track : tracks) {
    if (HRESULT hr = LanguagesOf(track.Get(), &languages); hr != BO_OK) return hr;
    for (ULONG language : languages) AddLanguage(&order, language);
  }
  // Cut only after merging, so languages found on tracks alone are the first to drop out.
  if (order.size() > kMaxBlocks) order.resize(kMaxBlocks);

  std::string text = "start-list: " + plat::Utf16ToUtf8(startList) + "\n";
  text += std::string("option 1: ") + (option1 ? "1" : "0") + "\n";
  text += std::string("option 2: ") + (option2 ? "1" : "0") + "\n";
  for (size_t b = 0; b < order.size(); ++b) {
    const std::string block = "block " + std::to_string(b + 1);
    text += block + " language: " + std::to_string(order[b]) + "\n";
    AddTexts(&text, block + " disc", cdText, order[b]);
    for (size_t t = 0; t < tracks.size(); ++t) {
      AddTexts(&text, block + " track " + std::to_string(t + 1), tracks[t].Get(), order[b]);
    }
  }
  text += "\n";
  *record = std::move(text);
  return BO_OK;
}

}  // namespace discmetadata

#include "audio/PersistText.h"

#include "audio/AudioUnits.h"
#include "runtime/ResultCodes.h"

std::optional<std::u16string> ReadRecordText(IKflContainer* record, PersistKey key) {
  char16_t* text = nullptr;
  if (!record || record->GetString(key, &text) != BO_OK) return std::nullopt;
  std::u16string value = text ? std::u16string(text) : std::u16string();
  record->Free(text);
  return value;
}

bool ReadRecordULong(IKflContainer* record, PersistKey key, ULONG* value) {
  auto text = ReadRecordText(record, key);
  if (text) *value = TextToULong(text->c_str());
  return text.has_value();
}

bool ReadRecordULongLong(IKflContainer* record, PersistKey key, ULONGLONG* value) {
  auto text = ReadRecordText(record, key);
  if (text) *value = TextToULongLong(text->c_str());
  return text.has_value();
}

bool ReadRecordDouble(IKflContainer* record, PersistKey key, double* value) {
  auto text = ReadRecordText(record, key);
  if (text) *value = TextToDouble(text->c_str());
  return text.has_value();
}

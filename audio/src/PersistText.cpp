#include "audio/PersistText.h"

#include "audio/AudioUnits.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

std::optional<std::u16string> ReadRecordText(IKflContainer* record, PersistKey key) {
  HRESULT hr = BO_OK;
  auto text = ReadString(record, key, &hr);
  if (hr != BO_OK) return std::nullopt;
  return text.value_or(u"");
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

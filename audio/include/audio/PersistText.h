#pragma once
// Reading the texts of a persistence record back into values.
#include <optional>
#include <string>

#include "framework/KflContainer.h"

// The text under key, or nothing when the record has no such key.
std::optional<std::u16string> ReadRecordText(IKflContainer* record, PersistKey key);
// Each stores the converted text under key into value and answers true; false (value kept)
// when the key is absent.
bool ReadRecordULong(IKflContainer* record, PersistKey key, ULONG* value);
bool ReadRecordULongLong(IKflContainer* record, PersistKey key, ULONGLONG* value);
bool ReadRecordDouble(IKflContainer* record, PersistKey key, double* value);

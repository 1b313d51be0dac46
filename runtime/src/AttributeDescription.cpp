// Description texts of attribute ids, for log lines and clients.
#include <algorithm>
#include <cstdio>

#include "runtime/AttributeStore.h"

namespace {

const char* TypeSuffix(ULONG id) {
  switch (AttributeValueType(id)) {
    case kAttrBool:
      return " (type:BOOL)";
    case kAttrData:
      return " (type:DATA)";
    case kAttrUlong:
      return " (type:LONG)";
    case kAttrUlongArray:
      return " (type:LONGARRAY)";
    case kAttrString:
      return " (type:STRING)";
    default:
      return " (type:UNKNOWN)";
  }
}

}  // namespace

const char* AttributeStore::DescribeAttribute(ULONG id) {
  const AttributeDescription* begin = AttributeDescriptionTable;
  const AttributeDescription* end = AttributeDescriptionTable + kAttributeDescriptionCount;
  // The table is ordered by id, so the lower bound is the first record of an id.
  const AttributeDescription* found =
      std::lower_bound(begin, end, id, [](const AttributeDescription& record, ULONG key) { return record.id < key; });
  if (found != end && found->id == id && id != 0) return found->text;
  // Unlisted: built per thread, so that log lines of several threads keep their texts apart.
  thread_local char buffer[512];
  std::snprintf(buffer, sizeof buffer, "0x%08X%s", static_cast<unsigned>(id), TypeSuffix(id));
  return buffer;
}

#include "projectfile/InfRecords.h"

namespace inf {

namespace {

// Cut length so that a high surrogate is not left without its low half.
size_t CutPoint(std::u16string_view value, size_t limit) {
  if (value.size() <= limit) return value.size();
  size_t cut = limit;
  if (cut > 0 && value[cut - 1] >= 0xD800 && value[cut - 1] <= 0xDBFF) --cut;
  return cut;
}

}  // namespace

void AssignBounded(std::u16string& field, std::u16string_view value, size_t width) {
  const size_t limit = width > 0 ? width - 1 : 0;
  field.assign(value.substr(0, CutPoint(value, limit)));
}

void AppendBounded(std::u16string& field, std::u16string_view value, size_t width) {
  const size_t limit = width > 0 ? width - 1 : 0;
  if (field.size() >= limit) return;
  field.append(value.substr(0, CutPoint(value, limit - field.size())));
}

}  // namespace inf

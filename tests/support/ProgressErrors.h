#pragma once
// The "Error Number" entries of a progress object's error list, in order.
#include <vector>

#include "engine/EngineProgress.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"

namespace tmtest {

inline std::vector<ULONG> ProgressErrors(IProgress* progress) {
  std::vector<ULONG> codes;
  for (ULONG i = 0;; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    if (progress->GetErrorEntry(i, entry.Put()) != BO_OK || !entry) break;
    codes.push_back(entry->GetLong(ATTR_ERROR_NUMBER));
  }
  return codes;
}

}  // namespace tmtest

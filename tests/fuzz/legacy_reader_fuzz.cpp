// Fuzzes the legacy binary reader over a small fake project.
#include <cstdint>
#include <vector>

#include "projectfile/LegacyProjectReader.h"
#include "projectfile/legacy/LegacyFakeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tmtest::FakeLegacyTarget target;
  target.persist = true;
  CLegacyProjectReader reader;
  reader.LoadBytes(std::vector<uint8_t>(data, data + size), &target);
  return 0;
}

#pragma once
// The files of a medium (or any folder) read through the platform's file API, as a map from
// the path below folder ("dir/name") to the bytes; Bytes is a vector of char or uint8_t.
#include <map>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

namespace tmtest {

template <class Bytes>
void ReadMediumFiles(const std::u16string& folder, const std::string& prefix, std::map<std::string, Bytes>* out) {
  auto entries = plat::ListFolder(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string name = plat::Utf16ToUtf8(entry.name);
    const std::u16string path = folder + u"\\" + entry.name;
    if (entry.isFolder) {
      ReadMediumFiles(path, prefix + name + "/", out);
      continue;
    }
    std::vector<uint8_t> bytes;
    plat::ReadWholeFileW(path, &bytes);
    (*out)[prefix + name] = Bytes(bytes.begin(), bytes.end());
  }
}

}  // namespace tmtest

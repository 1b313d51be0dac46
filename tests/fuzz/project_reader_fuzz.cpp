// Fuzzes the project-file reader: the input becomes a file that is read for its settings,
// its tree, its audio block and its project type.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Paths.h"
#include "projectfile/InfReader.h"

namespace {

// Each run writes the input to one temporary file and reads it back with two separate CInfReader
// objects and a static project-type call, with no check on what they answer.
const std::string& InputPath() {
  // The process id keeps fuzzing processes that run side by side from overwriting each other's
  // input.
  static const std::string path = "/tmp/tm-fuzz-project-" + std::to_string(getpid()) + ".kfl";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::u16string path = plat::ToWindowsPath(InputPath());

  CInfReader reader;
  reader.ReadNonLayoutSections(path);
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink) {
    reader.DumpBackupInfo(sink);
    reader.DumpProjectSettings(sink);
    reader.DumpApplicationSettings(sink);
    std::fclose(sink);
  }
  if (reader.ReadLayoutSectionStart(path, false)) {
    std::unique_ptr<InfFolderGroup> group;
    std::u16string name, source, folder;
    reader.ParseOriginalFilename(u"A", u"a", &name, &source, &folder);
    // The cap of 10000 ends the loop for an input that keeps GetNextData answering true, so a
    // single input can't run on without end.
    for (int i = 0; i < 10000 && reader.GetNextData(group); ++i) {
    }
    reader.ReadNonLayoutSectionStop();
  }
  CInfReader audio;
  if (audio.ReadAudioLayoutSectionStart(path)) {
    InfAudioEntry entry;
    for (int i = 0; i < 10000 && audio.GetNextAudioData(entry); ++i) {
    }
  }
  CInfReader::GetProjectTypeFromFile(path);
  return 0;
}

// Reading the tree of a generated project file of 1,000,000 file records (1,000 folders of
// 1,000 files) one folder group at a time. Reports bytes of UTF-16 text per second and the
// peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Format.h"
#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "projectfile/InfTextForms.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 1000;

// Writes the UTF-16 units as they lie in memory, two bytes each and without a terminator. Nothing
// translates line ends, so the text must bring its own \r\n.
void Put(FILE* f, const std::u16string& text) { std::fwrite(text.data(), 2, text.size(), f); }

// Returns the host path, or an empty string if the file cannot be opened, which BM_ReadTree turns
// into a skipped run. Text is written out one folder at a time to keep the generator's memory
// small, since the reported peak covers the whole process, generation included.
std::string GenerateProject() {
  const std::string path = (std::filesystem::temp_directory_path() / ("tm-bench-" + std::to_string(getpid()) + ".kfl")).string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(inf::kByteOrderMark, 1, 2, f);
  std::u16string text = inf::FileHeadText();
  text += u"\r\n[DiscLayout]\r\nLayout=embedded\r\n:LAYOUT\r\n\r\n:VOLUMELABELTABLE\r\n1=BENCH_DISC\r\n:/VOLUMELABELTABLE\r\n\r\n:PATHTABLE\r\n";
  // Path numbers are hexadecimal and start at 1: folder 0 is entry 1 and folder 15 is entry 10.
  // The file records below refer to them as *%x with the same d + 1, so the two must change
  // together.
  for (int d = 0; d < kFolders; ++d) text += plat::FormatW(u"%x=*1,C:\\Source\\Folder%04d\\\r\n", d + 1, d);
  text += u":/PATHTABLE\r\n\r\n:TREE\r\n";
  Put(f, text);
  for (int d = 0; d < kFolders; ++d) {
    text = plat::FormatW(u"<Folder%04d>=<FOLDER%04d>\r\n", d, d);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      // The S field is hexadecimal too: i = 0 gives 17, written S11, and i = 1 gives 4113, written
      // S1011. The cast supplies the 64-bit argument that %I64X reads.
      text += plat::FormatW(u"\"file%06d.dat\"=\"file%06d.dat\",*%x,#1,T1D9A2B3C4D5E6F7,S%I64X,Fa,,,\r\n", i, i, d + 1,
                            static_cast<uint64_t>(i) * 4096 + 17);
    }
    Put(f, text);
  }
  Put(f, std::u16string(u":/TREE\r\n\r\n:/LAYOUT\r\n"));
  std::fclose(f);
  return path;
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReadTree(benchmark::State& state) {
  // Generated on the first entry, outside the timed loop, and reused by later entries. It must
  // stay on disk until main removes it.
  static const std::string host = GenerateProject();
  if (host.empty()) {
    state.SkipWithError("cannot write the project file");
    return;
  }
  const std::u16string path = plat::ToWindowsPath(host);
  const auto bytes = std::filesystem::file_size(host);
  uint64_t files = 0;
  for (auto _ : state) {
    CInfReader reader;
    if (!reader.ReadLayoutSectionStart(path, true)) {
      state.SkipWithError("tree read failed");
      return;
    }
    std::unique_ptr<InfFolderGroup> group;
    // Reset for each pass so that file_records shows the records of one read rather than the sum
    // over all iterations.
    files = 0;
    while (reader.GetNextData(group)) files += group->fileCount;
    reader.ReadNonLayoutSectionStop();
    benchmark::DoNotOptimize(files);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_records"] = static_cast<double>(files);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(PeakResidentKb()) / 1024.0;
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the generated file has to be deleted after the
// last run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The generated file is removed once all runs are done.
  std::error_code ec;
  // The name is put together again exactly as in GenerateProject, so a change there is needed here
  // too. With the error_code form, a missing file, as when a filter left BM_ReadTree out, does not
  // throw.
  std::filesystem::remove(std::filesystem::temp_directory_path() / ("tm-bench-" + std::to_string(getpid()) + ".kfl"), ec);
  return 0;
}

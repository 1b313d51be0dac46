// Throughput of the own AES-128 variant (5 rounds, instruction and portable paths) against
// OpenSSL's AES-128-ECB, each over the same 64 MiB buffer in place.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "backup/Aes128Cipher.h"

namespace {

// 64 << 20 is 67,108,864 bytes: a multiple of the 16-byte AES block, as unpadded ECB needs, and
// small enough for the int length that EVP_EncryptUpdate takes.
constexpr size_t kBytes = size_t{64} << 20;

// Built on the first call and then shared. The benchmarks encrypt it in place and don't restore
// it, so each pass starts from the output of the one before; only speed is measured, no ciphertext
// is checked.
std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
  }();
  return buffer;
}

void Aes128M(benchmark::State& state, Aes128Engine engine) {
  if (engine == Aes128Engine::Instructions && !Aes128Cipher::HasAesInstructions()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  Aes128Cipher cipher;
  cipher.SetEngine(engine);
  cipher.SetKey(u"benchpwd");
  cipher.SetRounds(5);
  auto& buffer = Buffer();
  for (auto _ : state) {
    cipher.Encrypt(buffer.data(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void OpenSslAes128Ecb(benchmark::State& state) {
  const unsigned char key[16] = {'b', 0, 'e', 0, 'n', 0, 'c', 0, 'h', 0, 'p', 0, 'w', 0, 'd', 0};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  // The length is a whole number of blocks, so nothing is left over for a final call to flush.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto& buffer = Buffer();
  // ECB carries no chaining state from block to block, so one initialised context serves all
  // iterations.
  for (auto _ : state) {
    int length = 0;
    EVP_EncryptUpdate(ctx, buffer.data(), &length, buffer.data(), static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

BENCHMARK_CAPTURE(Aes128M, instructions, Aes128Engine::Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Aes128M, portable, Aes128Engine::Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslAes128Ecb)->Unit(benchmark::kMillisecond);

// Prints the usual table and, at the end, the throughput of each AES-128M path relative to
// OpenSSL's AES-128-ECB measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // Aggregate rows such as mean or median are left out; with repetitions, the last one's rate
      // overwrites the earlier ones.
      if (!run.error_occurred && it != run.counters.end() && run.aggregate_name.empty()) {
        m_rates[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The key must equal the full reported name. An Arg or UseRealTime on that registration would
    // add a suffix, and no ratios would be printed.
    auto openssl = m_rates.find("OpenSslAes128Ecb");
    // A filter or an error can leave the baseline out; the table then stands alone.
    if (openssl == m_rates.end() || openssl->second <= 0) return;
    for (const auto& [name, rate] : m_rates) {
      // For example, 6e9 against 4e9 bytes per second prints 1.50x, so above 1 means faster than
      // OpenSSL.
      if (name != openssl->first) std::printf("%s / OpenSSL AES-128-ECB: %.2fx\n", name.c_str(), rate / openssl->second);
    }
  }

 private:
  std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

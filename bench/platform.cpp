// Speed of the platform pieces every log line and every lock goes through: the formatter,
// text conversion and comparison, and the synchronisation objects.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/Format.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

// One line mixes the conversions a log line needs: %s takes the UTF-16 method name, %S the narrow
// file name, %x a 32-bit value and %I64u a 64-bit one. The argument types have to keep matching
// the format.
void BM_FormatLogLine(benchmark::State& state) {
  const std::u16string method = u"CWriterThread::OnOpen";
  for (auto _ : state) {
    auto line = plat::FormatW(u"%s exit, retVal=0x%x, blocks=%I64u, file: %S\r\n", method, 0x30000001u,
                              1234567890123ull, "DataLayout.cpp");
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_FormatDouble(benchmark::State& state) {
  for (auto _ : state) {
    auto text = plat::FormatA("%.2f", 3.14159);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatDouble);

// The path has a two-byte and a three-byte character, so the multi-byte branches run as well as
// the ASCII one. Throughput counts the UTF-8 input bytes, not the UTF-16 output.
void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string path = "/home/user/Music/Caf\xC3\xA9 del Mar/Track 01 - \xE2\x82\xAC.flac";
  for (auto _ : state) benchmark::DoNotOptimize(plat::Utf8ToUtf16(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_Utf8ToUtf16);

// The two paths differ only in letter case, so no early mismatch can end the comparison; it has to
// go through the whole length.
void BM_CompareNoCase(benchmark::State& state) {
  const std::u16string a = u"Z:\\Backup\\$BAK001$\\LAYOUT.kfl";
  const std::u16string b = u"z:\\backup\\$bak001$\\layout.KFL";
  for (auto _ : state) benchmark::DoNotOptimize(plat::CompareNoCase(a, b));
}
BENCHMARK(BM_CompareNoCase);

void BM_MutexUncontended(benchmark::State& state) {
  plat::Mutex mutex(false);
  for (auto _ : state) {
    mutex.Wait(INFINITE);
    mutex.Release();
  }
}
BENCHMARK(BM_MutexUncontended);

// The name is resolved once, ahead of the loop, so the figure is for Wait and Release alone and
// can be set beside BM_MutexUncontended.
void BM_NamedMutexUncontended(benchmark::State& state) {
  auto mutex = plat::Mutex::OpenNamed("bench-named");
  for (auto _ : state) {
    mutex->Wait(INFINITE);
    mutex->Release();
  }
}
BENCHMARK(BM_NamedMutexUncontended);

void BM_CriticalSection(benchmark::State& state) {
  plat::CriticalSection section;
  for (auto _ : state) {
    section.Enter();
    section.Leave();
  }
}
BENCHMARK(BM_CriticalSection);

// One round trip between two threads through two auto-reset events, as a worker queue
// hands a record over and is told it is done.
void BM_EventPingPong(benchmark::State& state) {
  plat::Event ping(false, false);
  plat::Event pong(false, false);
  std::atomic<bool> stop{false};
  auto partner = plat::Thread::Start([&]() -> DWORD {
    for (;;) {
      ping.Wait(INFINITE);
      // Tested after the wake-up and before pong is set, so the final ping ends the thread instead
      // of answering a round nobody waits for.
      if (stop) return 0;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait(INFINITE);
  }
  // The flag has to be set before the last ping. The other way round, the partner could wake,
  // still read false, set pong and block on ping for good, and the wait below would never return.
  // That wait also keeps the events and the flag, captured by reference, alive until the thread is
  // done.
  stop = true;
  ping.Set();
  partner->Wait(INFINITE);
}
// Wall-clock time is used because half of each round trip happens in the partner thread, and this
// thread's CPU time would leave out its waiting.
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_ThreadStartAndWait(benchmark::State& state) {
  for (auto _ : state) {
    auto thread = plat::Thread::Start([]() -> DWORD { return 0; });
    thread->Wait(INFINITE);
  }
}
BENCHMARK(BM_ThreadStartAndWait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

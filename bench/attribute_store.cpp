// Attribute store lookups and sets on a small and a large store, from one thread and from
// eight threads sharing one store. Lookup time must not grow with the store.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/AttributeStore.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"

namespace {

// A store holding size ULONG ids and size STRING ids, built once per size and shared.
struct Fixture {
  explicit Fixture(ULONG size) {
    MakeObject<AttributeStore>(store.Put());
    for (ULONG i = 0; i < size; ++i) {
      ULONG number = 1 + i * 7;  // spread ids, as real ones are
      ulongIds.push_back(MakeAttributeId(0, kAttrUlong, number));
      stringIds.push_back(MakeAttributeId(0, kAttrString, number));
      store->SetLong(ulongIds.back(), i);
      store->SetString(stringIds.back(), u"Tallowmere attribute text");
    }
  }
  InterfacePtr<AttributeStore> store;
  std::vector<ULONG> ulongIds;
  std::vector<ULONG> stringIds;
};

Fixture& FixtureOf(ULONG size) {
  static Fixture small(10);
  static Fixture large(500);
  return size == 10 ? small : large;
}

void BM_GetLong(benchmark::State& state) {
  Fixture& f = FixtureOf(static_cast<ULONG>(state.range(0)));
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.store->GetLong(f.ulongIds[i++ % f.ulongIds.size()]));
  }
}

void BM_SetLong(benchmark::State& state) {
  Fixture& f = FixtureOf(static_cast<ULONG>(state.range(0)));
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.store->SetLong(f.ulongIds[i % f.ulongIds.size()], static_cast<ULONG>(i)));
    ++i;
  }
}

void BM_GetString(benchmark::State& state) {
  Fixture& f = FixtureOf(static_cast<ULONG>(state.range(0)));
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    char16_t* text = nullptr;
    f.store->GetString(f.stringIds[i++ % f.stringIds.size()], &text);
    f.store->Free(text);
  }
}

void BM_SetString(benchmark::State& state) {
  Fixture& f = FixtureOf(static_cast<ULONG>(state.range(0)));
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.store->SetString(f.stringIds[i++ % f.stringIds.size()], u"Replaced attribute text"));
  }
}

#define TM_STORE_BENCH(fn) BENCHMARK(fn)->Arg(10)->Arg(500)->Threads(1)->Threads(8)->UseRealTime()
TM_STORE_BENCH(BM_GetLong);
TM_STORE_BENCH(BM_SetLong);
TM_STORE_BENCH(BM_GetString);
TM_STORE_BENCH(BM_SetString);

}  // namespace

BENCHMARK_MAIN();

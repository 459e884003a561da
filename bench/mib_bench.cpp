// Compiling the built-in MIB texts as agent start-up does: time, allocations and memory.
#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "bench/support/alloc_counter.hpp"
#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"

namespace {

using namespace quarvel::mib;

long max_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::size_t heap_in_use() {
    return ::mallinfo2().uordblks;
}

// Start-up order: every built-in text once, then the three SNMPv2 texts again as the
// extension group asks for them (each costs a first parse before its id comes back).
// `sample` runs after every load.
template <typename Sample>
MibRegistry compile_builtins(Sample&& sample) {
    MibRegistry registry;
    auto load = [&](const BuiltinText& text) {
        if (!registry.load_bytes(text.label, text.text, text.options())) {
            std::abort();
        }
        sample();
    };
    for (const auto& text : builtin_texts()) {
        if (text.module == "NET-SNMP-MIB") {
            for (auto again : {"SNMPv2-SMI", "SNMPv2-TC", "SNMPv2-CONF"}) {
                load(*find_builtin_text(again));
            }
        }
        load(text);
    }
    return registry;
}

// Runs first, so that the resident-set growth is this compilation's own.
void BM_StartupMemory(benchmark::State& state) {
    for (auto _ : state) {
        long rss_before = max_rss_kb();
        std::size_t heap_before = heap_in_use();
        std::size_t heap_peak = heap_before;
        auto registry = compile_builtins([&] { heap_peak = std::max(heap_peak, heap_in_use()); });
        state.counters["peak_rss_growth_kB"] = static_cast<double>(max_rss_kb() - rss_before);
        state.counters["heap_peak_between_loads_kB"] =
            static_cast<double>(heap_peak - heap_before) / 1024;
        state.counters["heap_retained_kB"] =
            static_cast<double>(heap_in_use() - heap_before) / 1024;
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_StartupMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CompileBuiltins(benchmark::State& state) {
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        auto before = quarvel::bench::allocations();
        auto registry = compile_builtins([] {});
        allocations += quarvel::bench::allocations() - before;
        benchmark::DoNotOptimize(registry);
    }
    state.counters["allocs_per_startup"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompileBuiltins)->Unit(benchmark::kMillisecond);

void BM_CompileRfc1213(benchmark::State& state) {
    for (auto _ : state) {
        MibRegistry registry;
        benchmark::DoNotOptimize(registry.load_mib2());
    }
}
BENCHMARK(BM_CompileRfc1213)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

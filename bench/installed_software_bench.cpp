// One installed-software scan of this host's package database (the dpkg status file on Debian),
// as the refresh job runs it, with the normalization that orders its rows, in wall and CPU time.
#include <chrono>

#include <benchmark/benchmark.h>

#include "agent/host/software/package_sources.hpp"

namespace {

using namespace quarvel::agent;

void BM_InstalledSoftwareScan(benchmark::State& state) {
    const software::PackageSources sources;
    std::size_t products = 0;
    for (auto _ : state) {
        auto scanned = software::collect_installed_products(sources, std::chrono::seconds(60));
        if (!scanned) {
            state.SkipWithError("the package database could not be read");
            return;
        }
        auto normalized = software::normalize_installed_products(std::move(*scanned));
        products = normalized->size();
        benchmark::DoNotOptimize(normalized);
    }
    state.counters["products"] = static_cast<double>(products);
}
BENCHMARK(BM_InstalledSoftwareScan)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// One storage collection of this host (memory, mounted file systems sized by statvfs, block
// devices, processors) as the storage job runs it, in wall and CPU time, alone and through the
// job with its publication. bench/storage_mounts
// runs it again in a private mount namespace with extra tmpfs mounts.
#include <benchmark/benchmark.h>

#include "agent/host/storage/host_storage_collector.hpp"
#include "agent/host/storage/storage_refresh_job.hpp"
#include "agent/platform/block_devices.hpp"
#include "bench/support/job_refresh.hpp"

namespace {

using namespace quarvel::agent;

void BM_StorageCollection(benchmark::State& state) {
    storage::HostStorageCollector collector;
    std::size_t file_systems = 0;
    for (auto _ : state) {
        auto sample = collector.collect_with_platform_disks(platform::collect_linux_disks("/"),
                                                            {.storage = true, .processor = true});
        if (!sample) {
            state.SkipWithError(sample.error().to_string().c_str());
            return;
        }
        file_systems = sample->file_systems.size();
        benchmark::DoNotOptimize(sample);
    }
    state.counters["file_systems"] = static_cast<double>(file_systems);
}
BENCHMARK(BM_StorageCollection)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_StorageJobRefresh(benchmark::State& state) {
    auto registry = quarvel::bench::builtin_registry();
    auto refresh = storage::create_storage_refresh(registry, {}, std::chrono::seconds(5),
                                                   std::make_shared<InitialLoadDevice>());
    if (!refresh) {
        state.SkipWithError("job creation failed");
        return;
    }
    quarvel::bench::time_job_refresh(state, *refresh->job);
}
BENCHMARK(BM_StorageJobRefresh)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// One running-software refresh of this host's process table, in wall and CPU time, in its two
// phases: the collection as the refresh job runs it, warm (the table kept from the previous
// refresh, as the job keeps it) and cold (a new table, so every path and argument list is read);
// the snapshot built from one collection; and the refresh through the group's job (warm, as the
// periodic task runs it). bench/running_software_processes runs it in a PID
// namespace with many processes.
#include <benchmark/benchmark.h>

#include "agent/host/software/process_samples.hpp"
#include "agent/host/software/running_software_group.hpp"
#include "agent/host/software/running_software_refresh_job.hpp"
#include "bench/support/job_refresh.hpp"

namespace {

using namespace quarvel::agent;

void collect(benchmark::State& state, bool warm) {
    auto table = software::running_process_table("/", true);
    std::size_t processes = 0;
    for (auto _ : state) {
        if (!warm) {
            table = software::running_process_table("/", true);
        }
        auto samples = software::collect_processes(table, true, 100);
        processes = samples.size();
        benchmark::DoNotOptimize(samples);
    }
    state.counters["processes"] = static_cast<double>(processes);
}

void BM_RunningSoftwareWarm(benchmark::State& state) {
    collect(state, true);
}
void BM_RunningSoftwareCold(benchmark::State& state) {
    collect(state, false);
}

void BM_RunningSoftwareSnapshot(benchmark::State& state) {
    auto table = software::running_process_table("/", true);
    const auto samples = software::collect_processes(table, true, 100);
    const auto columns = software::load_running_software_columns(quarvel::bench::builtin_mibs());
    if (!columns) {
        state.SkipWithError(columns.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto snapshot = software::build_running_software_table(*columns, samples);
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["processes"] = static_cast<double>(samples.size());
}

void BM_RunningSoftwareJobRefresh(benchmark::State& state) {
    auto registry = quarvel::bench::builtin_registry();
    auto refresh = software::create_running_software_refresh(
        registry, {.interval = std::chrono::seconds(5), .include_parameters = true});
    if (!refresh) {
        state.SkipWithError("job creation failed");
        return;
    }
    quarvel::bench::time_job_refresh(state, *refresh->job);
}

BENCHMARK(BM_RunningSoftwareWarm)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_RunningSoftwareCold)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_RunningSoftwareSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_RunningSoftwareJobRefresh)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

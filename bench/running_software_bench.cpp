// One running-software collection of this host's process table, as the refresh job runs it, in
// wall and CPU time: warm (the table kept from the previous refresh, as the job keeps it) and cold
// (a new table, so every path and argument list is read). bench/running_software_processes runs it
// in a PID namespace with many processes.
#include <benchmark/benchmark.h>

#include "agent/host/software/process_samples.hpp"

namespace {

using namespace quarvel::agent;

void collect(benchmark::State& state, bool warm) {
    platform::ProcessTable table("/", platform::ProcessDetail::ColumnsAndArguments);
    std::size_t processes = 0;
    for (auto _ : state) {
        if (!warm) {
            table = platform::ProcessTable("/", platform::ProcessDetail::ColumnsAndArguments);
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
BENCHMARK(BM_RunningSoftwareWarm)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_RunningSoftwareCold)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

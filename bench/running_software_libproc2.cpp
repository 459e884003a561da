// The process-table reads of the running-software refresh done by libproc2, the library of `ps`
// and `top`, to compare with the agent's own reader (running_software_bench): every column
// (stat, statm, the executable's link and the command line of every process, which libproc2
// reads again at each pass), and only what changes (stat and statm: what the agent's reader
// reads of a process it already knows). bench/running_software_processes runs both.
#include <cstdint>
#include <initializer_list>
#include <libproc2/pids.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

void reap(benchmark::State& state, std::initializer_list<pids_item> wanted) {
    std::vector<pids_item> items(wanted);
    pids_info* info = nullptr;
    if (procps_pids_new(&info, items.data(), static_cast<int>(items.size())) < 0) {
        state.SkipWithError("procps_pids_new failed");
        return;
    }
    int processes = 0;
    for (auto _ : state) {
        const auto* fetched = procps_pids_reap(info, PIDS_FETCH_TASKS_ONLY);
        if (fetched == nullptr) {
            state.SkipWithError("procps_pids_reap failed");
            break;
        }
        processes = fetched->counts->total;
        std::uint64_t sum = 0;
        for (int i = 0; i < processes; ++i) {
            sum += PIDS_VAL(1, ul_int, fetched->stacks[i], info);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["processes"] = processes;
    procps_pids_unref(&info);
}

void BM_Libproc2AllColumns(benchmark::State& state) {
    reap(state, {PIDS_ID_PID, PIDS_MEM_RES, PIDS_CMD, PIDS_STATE, PIDS_FLAGS, PIDS_TICS_ALL,
                 PIDS_TICS_BEGAN, PIDS_EXE, PIDS_CMDLINE_V});
}
void BM_Libproc2ChangingColumns(benchmark::State& state) {
    reap(state, {PIDS_ID_PID, PIDS_MEM_RES, PIDS_CMD, PIDS_STATE, PIDS_FLAGS, PIDS_TICS_ALL,
                 PIDS_TICS_BEGAN});
}
BENCHMARK(BM_Libproc2AllColumns)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Libproc2ChangingColumns)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

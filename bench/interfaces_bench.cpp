// One refresh of the interfaces group on this host: the collection (rtnetlink dumps, sysfs reads,
// /proc/net/dev), the snapshot build alone, both with the publication, and the same through the
// group's refresh job. Run it in a network
// namespace with many interfaces (bench/interfaces_refresh does); CPU time is what the refresh
// costs the host, wall time what it takes.
#include <benchmark/benchmark.h>

#include "agent/network/interfaces/host_interface_collector.hpp"
#include "agent/network/interfaces/interfaces_group.hpp"
#include "agent/network/interfaces/interfaces_refresh_job.hpp"
#include "bench/support/job_refresh.hpp"

namespace {

using namespace quarvel;
using namespace quarvel::agent;

using bench::builtin_mibs;

std::vector<interfaces::InterfaceSample> collect_once() {
    interfaces::HostInterfaceCollector collector("/sys", "/proc");
    auto samples = collector.collect();
    return samples ? std::move(*samples) : std::vector<interfaces::InterfaceSample>{};
}

void BM_Collect(benchmark::State& state) {
    interfaces::HostInterfaceCollector collector("/sys", "/proc");
    std::size_t listed = 0;
    for (auto _ : state) {
        auto samples = collector.collect();
        if (!samples) {
            state.SkipWithError("collection failed");
            return;
        }
        listed = samples->size();
        benchmark::DoNotOptimize(samples);
    }
    state.counters["interfaces"] = static_cast<double>(listed);
}

void BM_BuildSnapshot(benchmark::State& state) {
    const auto mibs = builtin_mibs();
    const auto samples = collect_once();
    auto group = interfaces::InterfacesGroup::create(mibs, samples);
    if (!group) {
        state.SkipWithError("group creation failed");
        return;
    }
    std::uint32_t now = 0;
    for (auto _ : state) {
        // Publishing without a registration is the build and the swap.
        auto published = (*group)->publish(samples, ++now);
        benchmark::DoNotOptimize(published);
    }
    state.counters["interfaces"] = static_cast<double>(samples.size());
}

void BM_Refresh(benchmark::State& state) {
    const auto mibs = builtin_mibs();
    interfaces::HostInterfaceCollector collector("/sys", "/proc");
    auto group = interfaces::InterfacesGroup::create(mibs, collect_once());
    if (!group) {
        state.SkipWithError("group creation failed");
        return;
    }
    std::uint32_t now = 0;
    for (auto _ : state) {
        auto samples = collector.collect();
        auto published = (*group)->publish(std::move(*samples), ++now);
        benchmark::DoNotOptimize(published);
    }
}

void BM_JobRefresh(benchmark::State& state) {
    auto registry = bench::builtin_registry();
    auto& clock = RefreshClock::steady();
    auto refresh = interfaces::create_interfaces_refresh(
        registry, clock.now(),
        std::make_shared<interfaces::HostInterfaceCollector>("/sys", "/proc"), clock,
        std::chrono::seconds(1));
    if (!refresh) {
        state.SkipWithError("job creation failed");
        return;
    }
    bench::time_job_refresh(state, *refresh->job);
}

BENCHMARK(BM_Collect)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_JobRefresh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();

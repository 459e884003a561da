// One refresh of each section of the network group (ip, tcp, udp) on this host: the collection
// alone (reading and parsing /proc/net) and the collection with the build and the publication,
// through the registry, of a registered group serving only that section, directly and through the
// group's refresh job. Run it in a network namespace holding many sockets (bench/network_refresh
// does); CPU time is what a refresh costs the host.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "agent/framework/registry/registry.hpp"
#include "agent/network/mib2/network_collectors.hpp"
#include "agent/network/mib2/network_group.hpp"
#include "agent/network/mib2/network_refresh_job.hpp"
#include "bench/support/job_refresh.hpp"

namespace {

using namespace quarvel;
using namespace quarvel::agent;
using namespace quarvel::agent::mib2;

// Picks the one section a benchmark refreshes; each value becomes its own benchmark instance
// through NETWORK_BENCHMARK below.
enum class Section { Ip, Tcp, Udp };

using bench::builtin_mibs;

// Only the chosen section is switched on. Address translation is switched on together with ip, so
// an Ip group also covers it, while Tcp and Udp groups leave it off.
NetworkSwitches switches_of(Section section) {
    return {.address_translation = section == Section::Ip,
            .ip = section == Section::Ip,
            .tcp = section == Section::Tcp,
            .udp = section == Section::Udp};
}

// A function-local static built on first call and then shared by every BM_Collect and BM_Refresh
// run, so the host's collectors are made once per process.
const NetworkCollectors& collectors() {
    static const NetworkCollectors host("/proc", "/sys");
    return host;
}

// One collection of `section`, published when `group` is given; false when either failed.
bool refresh(Section section, NetworkGroup* group, std::uint32_t now, std::size_t& rows) {
    const auto& host = collectors();
    SectionResult<IpSample> ip;
    SectionResult<TcpSample> tcp;
    SectionResult<UdpSample> udp;
    // Only the chosen section's result is filled; the other two stay default-constructed. `rows`
    // counts what the collection returned, e.g. 40 routes and 12 neighbours give 52 for Ip, and is
    // 0 when that collection failed.
    switch (section) {
    case Section::Ip:
        ip = host.collect_ip();
        rows = *ip ? (*ip)->routes.size() + (*ip)->neighbors.size() : 0;
        break;
    case Section::Tcp:
        tcp = host.collect_tcp();
        rows = *tcp ? (*tcp)->connections.size() : 0;
        break;
    case Section::Udp:
        udp = host.collect_udp();
        rows = *udp ? (*udp)->endpoints.size() : 0;
        break;
    }
    // The outer test is whether the switch filled that result, the inner whether its collection
    // succeeded. So only the chosen section can make this true.
    const bool collected = (ip && *ip) || (tcp && *tcp) || (udp && *udp);
    // Without a group, only the collection is measured. A failed collection is returned before
    // publish, so it is never published.
    if (!collected || group == nullptr) {
        return collected;
    }
    // All three results are moved into publish, the unfilled ones included. The refresh counts as
    // a success only when publish's result holds a value.
    return group->publish(std::move(ip), std::move(tcp), std::move(udp), now).has_value();
}

// Stops at the first failed collection. `rows` reports the count from the last iteration.
void BM_Collect(benchmark::State& state, Section section) {
    std::size_t rows = 0;
    for (auto _ : state) {
        if (!refresh(section, nullptr, 0, rows)) {
            state.SkipWithError("collection failed");
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// Setup happens outside the timed loop: a registry with the agent's default limits, a group for
// one section, and its tables registered. Any failed step skips the benchmark.
void BM_Refresh(benchmark::State& state, Section section) {
    // The agent's default limits.
    ManagedObjectRegistry registry(builtin_mibs(), {256, 4096, 250000, 1000000, 1000000});
    auto group = NetworkGroup::create(registry.mib(), switches_of(section));
    if (!group) {
        state.SkipWithError("group creation failed");
        return;
    }
    // The registration handle is given back to the tables, so that the group's publish reaches the
    // registry.
    auto handle = registry.register_provider((*group)->tables());
    if (!handle) {
        state.SkipWithError("registration failed");
        return;
    }
    (*group)->tables()->set_registration(std::move(*handle));
    std::size_t rows = 0;
    std::uint32_t now = 0;
    for (auto _ : state) {
        // Each publication gets its own increasing time, starting at 1.
        if (!refresh(section, group->get(), ++now, rows)) {
            state.SkipWithError("refresh failed");
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // `ru_maxrss` is in kilobytes on Linux, so dividing by 1024 gives MiB. It is the process's
    // peak, so it includes every benchmark that ran before this one.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The job gets a 5 s interval, a 60 s collection timeout, the steady clock and its own collectors
// on /proc and /sys. bench::time_job_refresh does the timing.
void BM_JobRefresh(benchmark::State& state, Section section) {
    auto registry = bench::builtin_registry();
    auto& clock = RefreshClock::steady();
    auto refresh = create_network_refresh(
        registry,
        {.refresh_interval = std::chrono::seconds(5),
         .collection_timeout = std::chrono::seconds(60),
         .switches = switches_of(section)},
        clock.now(), std::make_shared<const NetworkCollectors>("/proc", "/sys"), clock);
    if (!refresh) {
        state.SkipWithError("job creation failed");
        return;
    }
    bench::time_job_refresh(state, *refresh->job);
}

// Each instance is named after its section and reported in milliseconds. CPU time is the whole
// process's, and iterations are timed by wall clock.
#define NETWORK_BENCHMARK(function, section)                                                       \
    BENCHMARK_CAPTURE(function, section, Section::section)                                         \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MeasureProcessCPUTime()                                                                  \
        ->UseRealTime()

NETWORK_BENCHMARK(BM_Collect, Ip);
NETWORK_BENCHMARK(BM_Collect, Tcp);
NETWORK_BENCHMARK(BM_Collect, Udp);
NETWORK_BENCHMARK(BM_Refresh, Ip);
NETWORK_BENCHMARK(BM_Refresh, Tcp);
NETWORK_BENCHMARK(BM_Refresh, Udp);
NETWORK_BENCHMARK(BM_JobRefresh, Ip);
NETWORK_BENCHMARK(BM_JobRefresh, Tcp);
NETWORK_BENCHMARK(BM_JobRefresh, Udp);

} // namespace

BENCHMARK_MAIN();

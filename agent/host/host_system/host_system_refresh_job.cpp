/*
 * Collects an hrSystem sample from the host and wires up its periodic refresh. collect runs the
 * date and who commands on threads of their own while the calling thread reads the process table
 * and boot files. It then turns the command output into the date and the user count.
 * create_host_system_refresh resolves and registers the group, then builds a PeriodicGroup whose
 * collect step calls the collector and whose publish step hands each sample to the group.
 */
#include "agent/host/host_system/host_system_refresh_job.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <system_error>
#include <type_traits>

#include "agent/host/host_system/date_and_time.hpp"
#include "agent/host/host_system/platform_metadata.hpp"
#include "agent/platform/child_process.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::host_system {

namespace {

using namespace std::chrono_literals;

// Each command gets two seconds and a bounded output. The 128-octet limit is the served length of
// the load parameters.
constexpr auto command_time_limit = 2s;
constexpr std::size_t date_output_limit = 4096;
constexpr std::size_t who_output_limit = 1048576;
constexpr std::size_t parameters_limit = 128;

// Runs `work` on a thread of its own when the host gives one; otherwise on the thread that asks
// for its result, when it asks.
template <class F>
std::future<std::invoke_result_t<F&>> beside(F work) {
    try {
        // `work` is passed here as an lvalue and so copied, which leaves it intact for the
        // deferred fallback. std::async reports a thread it cannot start with std::system_error.
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

std::string_view as_text(const snmp::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// sources_ is declared before processes_, so it is already filled when processes_ reads its root.
HostSystemCollector::HostSystemCollector(HostSystemSources sources)
    : sources_(std::move(sources)), processes_(sources_.root) {}

ManagedResult<HostSystemSample> HostSystemCollector::collect() {
    // The two commands run on threads of their own while this one counts the processes, so a
    // collection lasts as long as the slowest of the three. A future left behind by an early
    // return waits for its command.
    auto dated = beside([this] {
        // %z prints the zone as +hhmm, which zone in date_and_time accepts, as in
        // "2024-06-01T08:15:00+0100".
        const std::string date_format[] = {"+%Y-%m-%dT%H:%M:%S%z"};
        return platform::run_command(sources_.date_program, date_format, command_time_limit,
                                     date_output_limit);
    });
    auto sessions = beside([this] {
        return platform::run_command(sources_.who_program, {}, command_time_limit,
                                     who_output_limit);
    });
    processes_.refresh();
    const auto boot = collect_unix_boot_metadata(sources_.root);
    const auto count = std::ranges::count_if(processes_.entries(),
                                             [](const auto& entry) { return entry.pid > 0; });
    // A failure of who only makes the user count 0, so its result is kept whole. A failure of date
    // ends the collection on the next line.
    const auto who_output = sessions.get();
    QUARVEL_TRY_ASSIGN(const auto date_output, dated.get());
    auto parsed = parse_date_and_time(snmp::to_utf8_lossy(as_text(date_output)));
    if (!parsed) {
        // Output that is not a full date with a zone makes the whole sample unavailable.
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    return HostSystemSample{
        .date = std::move(*parsed),
        .initial_load_parameters =
            std::string(snmp::truncate_utf8(boot.initial_load_parameters, parameters_limit)),
        .user_count = who_output ? count_session_lines(*who_output) : 0,
        .process_count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max())),
        .max_processes = boot.max_processes,
    };
}

ManagedResult<GroupRefresh<HostSystemGroup>> create_host_system_refresh(
    ManagedObjectRegistry& registry, std::shared_ptr<const InitialLoadDevice> initial_load_device,
    runtime::Duration interval, HostSystemSources sources, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto instances, resolve_scalars(registry.mib()));
    // sources.root is copied into the group before sources is moved into the collector below.
    auto group = std::make_shared<HostSystemGroup>(std::move(instances),
                                                   std::move(initial_load_device), sources.root);
    QUARVEL_TRY(register_group(registry, group));
    // Shared so that the collect lambda keeps the collector and its process table alive as long as
    // the job.
    auto collector = std::make_shared<HostSystemCollector>(std::move(sources));
    auto job = std::make_shared<const PeriodicGroup<HostSystemSample>>(
        GroupSchedule{.name = "host system",
                      .clock = clock,
                      .start = clock.now(),
                      .period = interval,
                      .start_up = StartUpRefresh::AtBinding},
        Collect<HostSystemSample>{.run =
                                      [collector] {
                                          return collector->collect();
                                      }},
        [group](HostSystemSample sample, std::uint32_t) {
            group->publish(std::move(sample));
            return ManagedResult<void>{};
        });
    return GroupRefresh<HostSystemGroup>{std::move(group), std::move(job)};
}

} // namespace quarvel::agent::host_system

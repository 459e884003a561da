/*
 * Builds the running-software refresh on the shared table-refresh framework. `RunningProcesses`
 * holds the process table and reads the clock-tick rate once, on its first `collect`.
 * `create_running_software_refresh` checks the columns, then gives `create_table_refresh` a
 * schedule starting now, a collect step that calls `RunningProcesses::collect` and a build step
 * that turns the samples into the snapshot table.
 */
#include "agent/host/software/running_software_refresh_job.hpp"

#include <chrono>

#include "agent/platform/child_process.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

namespace {

using namespace std::chrono_literals;

constexpr auto getconf_time_limit = 2s;
constexpr std::size_t getconf_output_limit = 128;

// The rate `getconf CLK_TCK` prints; 100 when it fails. Blocks its thread.
std::uint64_t read_clock_tick_rate(const std::string& program) {
    const std::string arguments[] = {"CLK_TCK"};
    auto output =
        platform::run_command(program, arguments, getconf_time_limit, getconf_output_limit);
    // A failed command becomes no output, which `clock_tick_rate` turns into 100.
    return clock_tick_rate(output ? std::optional(std::move(*output)) : std::nullopt);
}

} // namespace

RunningProcesses::RunningProcesses(RunningSoftwareSettings settings, RunningSoftwareSources sources)
    : processes_(running_process_table(sources.root, settings.include_parameters)),
      include_parameters_(settings.include_parameters),
      getconf_program_(std::move(sources.getconf_program)) {}

ManagedResult<std::vector<ProcessSample>> RunningProcesses::collect() {
    // The rate is read on the first collect only and kept for every later collect, even when it
    // was the fallback 100.
    if (!clock_tick_rate_) {
        clock_tick_rate_ = read_clock_tick_rate(getconf_program_);
    }
    return collect_processes(processes_, include_parameters_, *clock_tick_rate_);
}

ManagedResult<GroupRefresh<RefreshedTableProvider>>
create_running_software_refresh(ManagedObjectRegistry& registry, RunningSoftwareSettings settings,
                                RunningSoftwareSources sources, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto columns, load_running_software_columns(registry.mib()));
    // Shared, so every copy of the collect lambda uses one process table and one cached rate.
    auto processes = std::make_shared<RunningProcesses>(settings, std::move(sources));
    return create_table_refresh<std::vector<ProcessSample>>(
        registry, running_descriptor(),
        {.name = "running software",
         .clock = clock,
         .start = clock.now(),
         .period = settings.interval,
         .start_up = StartUpRefresh::AtBinding},
        {.run =
             [processes] {
                 return processes->collect();
             }},
        [columns = std::move(columns)](std::vector<ProcessSample> samples, std::uint32_t) {
            // The columns are moved into the lambda, which keeps them for every build.
            return build_running_software_table(columns, std::move(samples));
        });
}

} // namespace quarvel::agent::software

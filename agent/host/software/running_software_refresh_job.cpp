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
    return clock_tick_rate(output ? std::optional(std::move(*output)) : std::nullopt);
}

} // namespace

RunningSoftwareRefreshJob::RunningSoftwareRefreshJob(std::shared_ptr<RunningSoftwareGroup> group,
                                                     RunningSoftwareSettings settings,
                                                     RunningSoftwareSources sources,
                                                     RefreshClock& clock)
    : RefreshJob("running software", clock, {.period = settings.interval}),
      group_(std::move(group)), include_parameters_(settings.include_parameters),
      getconf_program_(std::move(sources.getconf_program)),
      collector_(std::make_shared<Collector>(Collector{
          .processes = running_process_table(sources.root, settings.include_parameters),
          .clock_tick_rate = std::nullopt,
      })),
      collection_(std::make_shared<Collection>("running software", clock)) {}

ManagedResult<RunningSoftwareRefreshJob>
RunningSoftwareRefreshJob::create(ManagedObjectRegistry& registry, RunningSoftwareSettings settings,
                                  RunningSoftwareSources sources, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto columns, load_running_software_columns(registry.mib()));
    auto group = std::make_shared<RunningSoftwareGroup>(std::move(columns));
    QUARVEL_TRY(register_group(registry, group));
    return RunningSoftwareRefreshJob(std::move(group), settings, std::move(sources), clock);
}

asio::awaitable<ManagedResult<std::vector<ProcessSample>>>
RunningSoftwareRefreshJob::collect() const {
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto collect = [collector = collector_, include = include_parameters_,
                    program = getconf_program_] {
        if (!collector->clock_tick_rate) {
            collector->clock_tick_rate = read_clock_tick_rate(program);
        }
        return ManagedResult<std::vector<ProcessSample>>(
            collect_processes(collector->processes, include, *collector->clock_tick_rate));
    };
    auto collected = collection_->run(std::move(collect));
    co_return co_await std::move(collected);
}

} // namespace quarvel::agent::software

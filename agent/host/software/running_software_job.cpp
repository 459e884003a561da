/*
 * Builds the running-software job. `create` checks the columns, registers the group and constructs
 * a job holding a process table that persists across refreshes, and a `Collection` whose time-out
 * is the interval. Each `refresh` runs `getconf CLK_TCK` on the blocking pool, gets the tick rate
 * from it, collects the process table through the collection and publishes the samples. `spawn`
 * starts the periodic task without an immediate refresh. Copies of the job share the table, the
 * collection and the group.
 */
#include "agent/host/software/running_software_job.hpp"

#include <chrono>

#include "agent/framework/refresh_job.hpp"
#include "agent/platform/child_process.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

namespace {

using namespace std::chrono_literals;

// Bounds each getconf run, so a stuck command cannot hold the refresh longer than this.
constexpr auto getconf_time_limit = 2s;
// The rate is a short number; anything longer than 128 octets is cut off by the limit.
constexpr std::size_t getconf_output_limit = 128;

} // namespace

RunningSoftwareRefreshJob::RunningSoftwareRefreshJob(std::shared_ptr<RunningSoftwareGroup> group,
                                                     RunningSoftwareSettings settings,
                                                     RunningSoftwareSources sources,
                                                     RefreshClock& clock)
    : group_(std::move(group)), settings_(settings),
      sources_(std::make_shared<const RunningSoftwareSources>(std::move(sources))), clock_(&clock),
      processes_(std::make_shared<platform::ProcessTable>(
          sources_->root, settings.include_parameters ? platform::ProcessDetail::ColumnsAndArguments
                                                      : platform::ProcessDetail::Columns)),
      // A collection still running after a whole interval is hung: skip it, never pile up.
      collection_(std::make_shared<Collection>("running software", clock, settings.interval)) {}

ManagedResult<RunningSoftwareRefreshJob>
RunningSoftwareRefreshJob::create(ManagedObjectRegistry& registry, RunningSoftwareSettings settings,
                                  RunningSoftwareSources sources, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto columns, load_running_software_columns(registry.mib()));
    auto group = std::make_shared<RunningSoftwareGroup>(std::move(columns));
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_dyn(group));
    group->set_registration(std::move(handle));
    return RunningSoftwareRefreshJob(std::move(group), settings, std::move(sources), clock);
}

asio::awaitable<ManagedResult<void>> RunningSoftwareRefreshJob::refresh() const {
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto getconf = [program = sources_->getconf_program] {
        const std::string arguments[] = {"CLK_TCK"};
        return platform::run_command(program, arguments, getconf_time_limit, getconf_output_limit);
    };
    // The result nests two outcomes: the outer one for the blocking run, the inner one for the
    // command itself.
    auto ran = co_await runtime::run_blocking(std::move(getconf));
    std::optional<snmp::Bytes> output;
    // Either failure leaves `output` empty, and `clock_tick_rate` then gives 100.
    if (ran && *ran) {
        output = std::move(**ran);
    }
    auto collect = [processes = processes_, include = settings_.include_parameters,
                    rate = clock_tick_rate(output)] {
        // `collect_processes` cannot fail, so its vector is wrapped as a successful
        // `ManagedResult`.
        return ManagedResult<std::vector<ProcessSample>>(
            collect_processes(*processes, include, rate));
    };
    auto collected = collection_->run(std::move(collect));
    auto samples = co_await std::move(collected);
    if (!samples) {
        co_return std::unexpected(std::move(samples.error()));
    }
    co_return group_->publish(std::move(*samples));
}

runtime::TaskHandle<void>
RunningSoftwareRefreshJob::spawn(const asio::any_io_executor& executor) const {
    // Without `refresh_at_start` the group stays empty until the first interval has passed.
    return spawn_refresh_job(executor, *clock_, {.period = settings_.interval},
                             [job = *this] { return job.refresh(); });
}

} // namespace quarvel::agent::software

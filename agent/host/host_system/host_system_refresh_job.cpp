#include "agent/host/host_system/host_system_refresh_job.hpp"

#include <chrono>
#include <limits>

#include "agent/host/host_system/date_and_time.hpp"
#include "agent/host/host_system/platform_metadata.hpp"
#include "agent/platform/child_process.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "agent/runtime/wait_all.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::host_system {

namespace {

using namespace std::chrono_literals;

constexpr auto command_time_limit = 2s;
constexpr std::size_t date_output_limit = 4096;
constexpr std::size_t who_output_limit = 1048576;
constexpr std::size_t parameters_limit = 128;

// Runs a command on a blocking thread; a blocking task that ended without a result is
// OperationFailed.
asio::awaitable<ManagedResult<snmp::Bytes>>
run_command(std::string program, std::vector<std::string> arguments, std::size_t output_limit) {
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto job = [program = std::move(program), arguments = std::move(arguments), output_limit] {
        return platform::run_command(program, arguments, command_time_limit, output_limit);
    };
    auto ran = co_await runtime::run_blocking(std::move(job));
    if (!ran) {
        co_return std::unexpected(ManagedObjectError::operation_failed());
    }
    co_return std::move(*ran);
}

std::string_view as_text(const snmp::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

HostSystemRefreshJob::HostSystemRefreshJob(std::shared_ptr<HostSystemGroup> group,
                                           runtime::Duration interval, HostSystemSources sources,
                                           RefreshClock& clock)
    : RefreshJob("host system", clock, {.period = interval}), group_(std::move(group)),
      sources_(std::make_shared<const HostSystemSources>(std::move(sources))),
      processes_(std::make_shared<platform::ProcessTable>(sources_->root)),
      collection_(std::make_shared<Collection>("host system", clock)) {}

ManagedResult<HostSystemRefreshJob>
HostSystemRefreshJob::create(ManagedObjectRegistry& registry, InitialLoadDevice initial_load_device,
                             runtime::Duration interval, HostSystemSources sources,
                             RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto instances, resolve_scalars(registry.mib()));
    auto group = std::make_shared<HostSystemGroup>(std::move(instances),
                                                   std::move(initial_load_device), sources.root);
    QUARVEL_TRY(register_group(registry, group));
    return HostSystemRefreshJob(std::move(group), interval, std::move(sources), clock);
}

asio::awaitable<ManagedResult<HostSystemSample>> HostSystemRefreshJob::collect() const {
    auto count_and_boot = [processes = processes_, root = sources_->root] {
        processes->refresh();
        const auto boot = collect_unix_boot_metadata(root);
        const auto count = std::ranges::count_if(processes->entries(),
                                                 [](const auto& entry) { return entry.pid > 0; });
        return ManagedResult<HostCounts>(HostCounts{
            .process_count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max())),
            .initial_load_parameters = boot.initial_load_parameters,
            .max_processes = boot.max_processes,
        });
    };
    auto counts = collection_->run(std::move(count_and_boot));
    auto date = run_command(sources_->date_program, {"+%Y-%m-%dT%H:%M:%S%z"}, date_output_limit);
    auto who = run_command(sources_->who_program, {}, who_output_limit);
    auto [counted, dated, who_output] =
        co_await runtime::wait_all(std::move(counts), std::move(date), std::move(who));
    QUARVEL_CO_TRY_ASSIGN(const auto host, std::move(counted));
    QUARVEL_CO_TRY_ASSIGN(const auto date_output, std::move(dated));
    auto parsed = parse_date_and_time(snmp::to_utf8_lossy(as_text(date_output)));
    if (!parsed) {
        co_return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    co_return HostSystemSample{
        .date = std::move(*parsed),
        .initial_load_parameters =
            std::string(snmp::truncate_utf8(host.initial_load_parameters, parameters_limit)),
        .user_count = who_output ? count_session_lines(*who_output) : 0,
        .process_count = host.process_count,
        .max_processes = host.max_processes,
    };
}

} // namespace quarvel::agent::host_system

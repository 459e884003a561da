/*
 * Runs the agent's optional refresh jobs. initialize awaits a one-off refresh of each present
 * start-up group in a fixed order: network, storage, host system, then running software. spawn can
 * be called only on an rvalue; it starts one periodic task per present job and hands back their
 * handles.
 */
#include "agent/app/refresh_jobs.hpp"

namespace quarvel::agent::app {

asio::awaitable<void> AgentRefreshJobs::initialize() const {
    if (network) {
        (void)co_await network->refresh();
    }
    if (storage) {
        (void)co_await storage->initialize();
    }
    if (host_system) {
        (void)co_await host_system->refresh_and_publish();
    }
    if (running_software) {
        (void)co_await running_software->refresh();
    }
}

std::vector<runtime::TaskHandle<void>>
AgentRefreshJobs::spawn(const asio::any_io_executor& executor) && {
    std::vector<runtime::TaskHandle<void>> tasks;
    if (interfaces) {
        // The interfaces and network jobs are moved into their tasks. The other jobs spawn from a
        // reference and stay in this object.
        tasks.push_back(std::move(*interfaces).spawn(executor));
    }
    if (network) {
        tasks.push_back(std::move(*network).spawn(executor));
    }
    if (storage) {
        tasks.push_back(storage->spawn(executor));
    }
    if (host_system) {
        tasks.push_back(host_system->spawn(executor));
    }
    if (running_software) {
        tasks.push_back(running_software->spawn(executor));
    }
    if (installed_software) {
        tasks.push_back(installed_software->spawn(executor));
    }
    return tasks;
}

} // namespace quarvel::agent::app

#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "agent/platform/unique_fd.hpp"
#include "agent/request/request_handler.hpp"
#include "agent/runtime/task.hpp"
#include "agent/server/notifier.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::server {

class ServeThreads;

// Completes when serving must stop; awaited once, by a watcher beside the serve loop.
using ShutdownWait = std::function<asio::awaitable<void>()>;

// The bound agent: its one UDP socket, the request handler its serving threads share, and the
// notifier.
class AsyncAgent {
public:
    // Opens the socket (close-on-exec) on the configured address, builds the notifier, and makes
    // the `serve_threads` threads that will serve it once serving begins: serving never waits for
    // a thread the host may no longer give.
    static Result<std::unique_ptr<AsyncAgent>>
    bind(std::shared_ptr<const config::AgentConfig> config,
         std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
         std::shared_ptr<const request::RequestHandler> handler,
         std::size_t serve_threads = default_serve_threads);
    ~AsyncAgent();

    // How many threads serve the socket unless told otherwise. One: a second thread reading the
    // same socket measured no faster and a fourth slower, as they contend for its queue; work
    // that waits leaves the serving thread anyway.
    static constexpr std::size_t default_serve_threads = 1;

    asio::ip::udp::endpoint local_addr() const { return local_; }

    // Keeps the periodic refresh tasks of the agent's groups; they are aborted with the agent.
    void keep_refresh_tasks(std::vector<runtime::TaskHandle<void>> tasks);

    // Serves the socket, at most maxConcurrentRequests requests in flight, until `shutdown`
    // completes (success, once every request has ended) or an error ends serving. Called once.
    asio::awaitable<Result<void>> serve_until(ShutdownWait shutdown);

private:
    AsyncAgent(asio::ip::udp::endpoint local, std::shared_ptr<AgentNotifier> notifier,
               std::unique_ptr<ServeThreads> serving);

    asio::ip::udp::endpoint local_;
    std::shared_ptr<AgentNotifier> notifier_;
    std::unique_ptr<ServeThreads> serving_;
    std::vector<runtime::TaskHandle<void>> refresh_tasks_;
};

} // namespace quarvel::agent::server

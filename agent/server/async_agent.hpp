#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "agent/request/request_handler.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/task_failure.hpp"
#include "agent/runtime/task_set.hpp"
#include "agent/server/notifier.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::server {

// What a request task did.
struct ServeOutcome {
    enum class Action : std::uint8_t { Response, Report, Refused, SendFailed };
    asio::ip::udp::endpoint peer;
    Action action = Action::Refused;
};

// One encoded reply about to be sent.
struct OutboundDatagram {
    snmp::Bytes octets;
    asio::ip::udp::endpoint peer;
    std::optional<std::string> trace; // logged once sent
    ServeOutcome::Action action = ServeOutcome::Action::Response;
};

// Completes when serving must stop; awaited once, by a watcher beside the serve loop.
using ShutdownWait = std::function<asio::awaitable<void>()>;

// What wakes the serve loop besides a readable socket (defined beside the loop).
struct ServeWake;

// The bound agent: its one UDP socket, the request handler its request tasks share, and the
// notifier.
class AsyncAgent {
public:
    // Opens the socket (close-on-exec) on the configured address and builds the notifier.
    static Result<std::unique_ptr<AsyncAgent>>
    bind(const asio::any_io_executor& executor, std::shared_ptr<const config::AgentConfig> config,
         std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
         std::shared_ptr<const request::RequestHandler> handler);
    ~AsyncAgent();

    asio::ip::udp::endpoint local_addr() const { return local_; }

    // Keeps the periodic refresh tasks of the agent's groups; they are aborted with the agent.
    void keep_refresh_tasks(std::vector<runtime::TaskHandle<void>> tasks);

    // Reads datagrams and answers each in a task of its own, at most maxConcurrentRequests at a
    // time, until `shutdown` completes (success) or an error ends serving.
    asio::awaitable<Result<void>> serve_until(ShutdownWait shutdown);

private:
    AsyncAgent(std::shared_ptr<asio::ip::udp::socket> socket, asio::ip::udp::endpoint local,
               std::shared_ptr<const config::AgentConfig> config,
               std::shared_ptr<const request::RequestHandler> handler,
               std::shared_ptr<AgentNotifier> notifier);

    struct Turn {
        enum class Next : std::uint8_t { Again, Sleep, SleepFull, Stop, End };
        Next next = Next::Again;
        Result<void> result; // for End
    };
    Turn turn(runtime::TaskSet<Result<ServeOutcome>>& tasks, ServeWake& wake);
    asio::awaitable<Result<void>> sleep(bool full, ServeWake& wake,
                                        runtime::TaskSet<Result<ServeOutcome>>& tasks);
    void admit(runtime::TaskSet<Result<ServeOutcome>>& tasks, std::size_t length,
               const asio::ip::udp::endpoint& sender);
    // One queued datagram into the receive buffer: its length, or nothing when none is queued.
    Result<std::optional<std::size_t>> receive(asio::ip::udp::endpoint& sender);

    std::vector<std::uint8_t> buffer_;
    std::shared_ptr<asio::ip::udp::socket> socket_;
    asio::ip::udp::endpoint local_;
    std::shared_ptr<const config::AgentConfig> config_;
    std::shared_ptr<const request::RequestHandler> handler_;
    std::shared_ptr<AgentNotifier> notifier_;
    std::vector<runtime::TaskHandle<void>> refresh_tasks_;
};

// Sends the reply from the socket; a send refused because of the destination is logged and
// serving goes on.
Result<ServeOutcome> send_response(int socket, const OutboundDatagram& reply);

// Judges a finished request task: success to go on, or the error that ends serving.
Result<void> handle_completed_request(runtime::TaskResult<Result<ServeOutcome>> result);

} // namespace quarvel::agent::server

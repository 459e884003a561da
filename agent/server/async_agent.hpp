#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "agent/app/agent_builder.hpp"
#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "agent/framework/provider.hpp"
#include "agent/framework/registry.hpp"
#include "agent/runtime/task_failure.hpp"
#include "agent/runtime/task_set.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent {

// The per-request decisions: whether a decoded request is served, its context, and its Response.
struct RequestDecisions {
    std::function<bool(const snmp::AgentRequest&)> authorized;
    std::function<RequestContext(const snmp::AgentRequest&, const asio::ip::udp::endpoint&)>
        request_context;
    std::function<snmp::Pdu(const snmp::AgentRequest&, const RequestContext&,
                            const AgentIndexSnapshot&)>
        response_for;
};

// The state every request task shares; copies share everything.
struct AgentRequestHandler {
    std::shared_ptr<const config::AgentConfig> config;
    snmp::AgentMessageProcessor processor;
    ManagedObjectRegistry registry;
    std::shared_ptr<const snmp::AgentUsmUserProvider> usm_users;
    std::shared_ptr<const RequestDecisions> decisions;
};

// The agent's notification state; nothing sends through it yet.
struct AgentNotifier {
    std::vector<config::TrapSinkConfig> trap_sinks;
    std::chrono::milliseconds inform_timeout{0};
    std::uint32_t inform_retries = 0;
    std::size_t count = 1; // the configured limit, at least 1
    std::uint64_t max_packet_size = 0;
    std::array<std::uint8_t, 4> agent_address{};
    bool vacm_enabled = false;
    std::atomic<bool> closed{false};
    std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine;
};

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

// The bound agent: its one UDP socket and the state its request tasks share.
class AsyncAgent {
public:
    // Opens the socket (close-on-exec) on the configured address, builds the message processor
    // and the request handler, and logs the start-up summary.
    static Result<std::unique_ptr<AsyncAgent>>
    bind(const asio::any_io_executor& executor, AgentBuilder builder,
         std::shared_ptr<const RequestDecisions> decisions);
    ~AsyncAgent();

    asio::ip::udp::endpoint local_addr() const { return local_; }

    // Reads datagrams and answers each in a task of its own, at most maxConcurrentRequests at a
    // time, until `shutdown` completes (success) or an error ends serving.
    asio::awaitable<Result<void>> serve_until(ShutdownWait shutdown);

private:
    AsyncAgent(std::shared_ptr<asio::ip::udp::socket> socket, asio::ip::udp::endpoint local,
               AgentRequestHandler handler, std::shared_ptr<AgentNotifier> notifier);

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
    AgentRequestHandler handler_;
    std::shared_ptr<AgentNotifier> notifier_;
};

// Steps of one request up to the reply: nothing when no reply is due.
Result<std::optional<OutboundDatagram>> process_datagram(const AgentRequestHandler& handler,
                                                         std::span<const std::uint8_t> datagram,
                                                         const asio::ip::udp::endpoint& peer);

// Sends the reply from the socket; a send refused because of the destination is logged and
// serving goes on.
Result<ServeOutcome> send_response(int socket, const OutboundDatagram& reply);

// Judges a finished request task: success to go on, or the error that ends serving.
Result<void> handle_completed_request(runtime::TaskResult<Result<ServeOutcome>> result);

} // namespace quarvel::agent

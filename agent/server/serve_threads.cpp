#include "agent/server/serve_threads.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <variant>

#include "agent/server/datagram_batch.hpp"
#include "agent/server/endpoint.hpp"
#include "agent/server/io_error.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::server {

namespace {

using asio::ip::udp;

ServeOutcome::Action action_of(request::Reply::Kind kind) {
    return kind == request::Reply::Kind::Report ? ServeOutcome::Action::Report
                                                : ServeOutcome::Action::Response;
}

// The rest of a deferred request, as a task: runs it into an encoder of its own and sends the
// reply. The handler stays alive for the request, and the slot is given back when it ends.
asio::awaitable<Result<ServeOutcome>>
deferred_request(std::shared_ptr<const request::RequestHandler> /*handler*/,
                 std::shared_ptr<const platform::UniqueFd> socket, request::Deferred rest,
                 udp::endpoint peer, InFlightSlot /*slot*/) {
    snmp::ber::Encoder out;
    QUARVEL_CO_AWAIT_TRY_ASSIGN(auto handled, rest(out));
    if (!handled) {
        co_return ServeOutcome{.peer = peer, .action = ServeOutcome::Action::Refused};
    }
    auto& reply = *handled;
    co_return send_response(socket->get(), OutboundDatagram{.octets = reply.octets,
                                                            .peer = peer,
                                                            .trace = std::move(reply.trace),
                                                            .action = action_of(reply.kind)});
}

// Sleeps until the socket or the stop event is readable.
Result<void> wait_readable(int poller) {
    std::array<epoll_event, 2> events{};
    if (::epoll_wait(poller, events.data(), static_cast<int>(events.size()), -1) < 0 &&
        errno != EINTR) {
        return std::unexpected(io_error(errno));
    }
    return {};
}

// A wait set of the socket, waking one waiting thread per readiness, and the stop event, waking
// them all.
Result<platform::UniqueFd> poller_of(int socket, int stop_event) {
    platform::UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
    if (poller.get() < 0) {
        return std::unexpected(io_error(errno));
    }
    epoll_event readable{.events = EPOLLIN | EPOLLEXCLUSIVE, .data = {.fd = socket}};
    epoll_event stopped{.events = EPOLLIN, .data = {.fd = stop_event}};
    if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, socket, &readable) != 0 ||
        ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, stop_event, &stopped) != 0) {
        return std::unexpected(io_error(errno));
    }
    return poller;
}

} // namespace

Result<std::unique_ptr<ServeThreads>>
ServeThreads::start(std::shared_ptr<const platform::UniqueFd> socket,
                    std::shared_ptr<const request::RequestHandler> handler,
                    const ServeThreadsOptions& options) {
    platform::UniqueFd stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_event.get() < 0) {
        return std::unexpected(io_error(errno));
    }
    std::unique_ptr<ServeThreads> threads(
        new ServeThreads(std::move(socket), std::move(handler), options, std::move(stop_event)));
    try {
        for (std::size_t i = 0; i < options.threads; ++i) {
            threads->threads_.emplace_back([serving = threads.get()] { serving->serve(); });
        }
    } catch (const std::system_error& e) {
        return std::unexpected(Error::io(IoError::os(e.code())));
    }
    return threads;
}

ServeThreads::ServeThreads(std::shared_ptr<const platform::UniqueFd> socket,
                           std::shared_ptr<const request::RequestHandler> handler,
                           const ServeThreadsOptions& options, platform::UniqueFd stop_event)
    : options_(options), socket_(std::move(socket)), handler_(std::move(handler)),
      in_flight_(std::make_shared<InFlight>(options.max_concurrent_requests)),
      stop_event_(std::move(stop_event)) {}

ServeThreads::~ServeThreads() {
    stop();
}

void ServeThreads::open(const asio::any_io_executor& executor, std::function<void()> ring) {
    ring_ = std::move(ring);
    {
        const support::MutexLock lock(mutex_);
        deferred_ = std::make_unique<Tasks>(executor, nullptr,
                                            // Aborted requests may end after this object.
                                            [ring = ring_](bool) { ring(); });
        opened_ = true;
    }
    opened_or_stopped_.notify_all();
}

void ServeThreads::stop() {
    stop_reading();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void ServeThreads::stop_reading() {
    if (!stopping_.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_event_.get(), &one, sizeof one);
        in_flight_->close();
        // Taken so that a thread waiting to be opened cannot miss the stop.
        const support::MutexLock lock(mutex_);
        opened_or_stopped_.notify_all();
    }
}

bool ServeThreads::wait_opened() {
    support::UniqueLock lock(mutex_);
    while (!opened_ && !stopping_.load()) {
        lock.wait(opened_or_stopped_);
    }
    return !stopping_.load();
}

Result<void> ServeThreads::reap_finished() {
    const support::MutexLock lock(mutex_);
    while (auto finished = deferred_->try_join_next()) {
        QUARVEL_TRY(conclude_request(std::move(*finished)));
    }
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return {};
}

asio::awaitable<void> ServeThreads::shutdown() {
    std::unique_ptr<Tasks> deferred;
    {
        const support::MutexLock lock(mutex_);
        deferred = std::move(deferred_);
    }
    if (deferred) {
        co_await deferred->shutdown();
    }
}

void ServeThreads::fail(Error error) {
    {
        const support::MutexLock lock(mutex_);
        if (!failure_) {
            failure_ = std::move(error);
        }
    }
    stop_reading();
    ring_();
}

void ServeThreads::serve() {
    if (!wait_opened()) {
        return;
    }
    auto poller = poller_of(socket_->get(), stop_event_.get());
    if (!poller) {
        fail(std::move(poller.error()));
        return;
    }
    if (auto served = serve_batches(poller->get()); !served) {
        fail(std::move(served.error()));
    }
}

// Stop, then free slots, then datagrams: a stop is seen before another batch is read, and no
// datagram is read without a slot.
Result<void> ServeThreads::serve_batches(int poller) {
    const int socket = socket_->get();
    // A batch waits on one thread: taking no more than its share of the slots leaves the other
    // threads theirs, so the limit is reached by requests running side by side, not by datagrams
    // queued behind a long one.
    const auto share = std::clamp<std::size_t>(options_.max_concurrent_requests / options_.threads,
                                               1, options_.batch);
    DatagramBatch batch(share, options_.buffer_size);
    while (!stopping_.load()) {
        const auto slots = in_flight_->take(batch.capacity());
        if (slots == 0) {
            return {};
        }
        auto received = batch.receive(socket, slots);
        in_flight_->give_back(slots - received.value_or(0));
        QUARVEL_TRY(received);
        if (*received == 0) {
            QUARVEL_TRY(wait_readable(poller));
            continue;
        }
        std::size_t looked_at = 0;
        std::size_t answered = 0; // the others were deferred with their slots
        for (; looked_at < *received && !stopping_.load(); ++looked_at) {
            answered += handle_datagram(batch, looked_at) == Handling::Answered ? 1 : 0;
        }
        // Datagrams left when serving failed are dropped with their slots.
        in_flight_->give_back(*received - looked_at);
        auto sent = batch.send(socket);
        in_flight_->give_back(answered);
        QUARVEL_TRY(sent);
    }
    return {};
}

ServeThreads::Handling ServeThreads::handle_datagram(DatagramBatch& batch, std::size_t i) {
    const auto& sender = batch.sender(i);
    auto handling =
        handler_->handle(batch.datagram(i), socket_address_of(sender), batch.encoder(i));
    if (auto* rest = std::get_if<request::Deferred>(&handling)) {
        const support::MutexLock lock(mutex_);
        deferred_->spawn(deferred_request(handler_, socket_, std::move(*rest), sender,
                                          InFlightSlot(in_flight_)));
        return Handling::Deferred;
    }
    auto& handled = std::get<request::Handled>(handling);
    if (!handled) {
        if (auto concluded =
                conclude_request(Result<ServeOutcome>(std::unexpected(std::move(handled.error()))));
            !concluded) {
            fail(std::move(concluded.error()));
        }
        return Handling::Answered;
    }
    if (auto& reply = *handled) {
        batch.queue_reply(i, reply->octets, std::move(reply->trace), action_of(reply->kind));
    }
    return Handling::Answered;
}

} // namespace quarvel::agent::server

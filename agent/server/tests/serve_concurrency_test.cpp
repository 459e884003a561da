#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/server/tests/serving_agent.hpp"

namespace quarvel::agent::server {
namespace {

using namespace std::chrono_literals;

// Holds every request in `respond` until opened and counts the requests held at once.
class HoldingResponder {
public:
    snmp::Pdu respond(const snmp::Pdu& request) {
        std::unique_lock lock(mutex_);
        ++held_;
        peak_ = std::max(peak_, held_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --held_;
        return testing::echo(request);
    }

    // True once at least `count` requests are held at the same time (false after a minute).
    bool wait_held(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return held_ >= count; });
    }

    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    std::size_t held() {
        const std::lock_guard lock(mutex_);
        return held_;
    }

    std::size_t peak() {
        const std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    bool open_ = false;
};

class ConcurrencyLimit : public ::testing::TestWithParam<std::size_t> {};

// Datagrams beyond maxConcurrentRequests stay in the socket until a request task finished, and
// are then answered normally.
TEST_P(ConcurrencyLimit, AdmitsNoMoreTasksThanTheLimitAndAnswersTheRestLater) {
    const auto limit = GetParam();
    const auto requests = static_cast<std::int32_t>(limit + 2);
    HoldingResponder responder;
    testing::ServingAgent agent(
        [&](const snmp::Pdu& request) { return responder.respond(request); }, limit);
    // Opened on every way out (before the agent is dropped), so no request stays blocked.
    const std::unique_ptr<HoldingResponder, void (*)(HoldingResponder*)> release(
        &responder, [](HoldingResponder* held) { held->open(); });
    const testing::Client client;
    for (std::int32_t id = 1; id <= requests; ++id) {
        client.send_get(agent.address(), id);
    }
    ASSERT_TRUE(responder.wait_held(limit));
    // Time for a loop that ignored the limit to start another task; a correct loop never does.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(responder.held(), limit);
    responder.open();

    std::set<std::int32_t> answered;
    for (std::int32_t i = 0; i < requests; ++i) {
        const auto reply = client.receive();
        ASSERT_TRUE(reply);
        answered.insert(reply->request_id);
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(responder.peak(), limit);
    EXPECT_TRUE(agent.stop());
}

INSTANTIATE_TEST_SUITE_P(Limits, ConcurrencyLimit, ::testing::Values(1, 2));

} // namespace
} // namespace quarvel::agent::server

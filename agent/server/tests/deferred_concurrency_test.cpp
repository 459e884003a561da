#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "agent/runtime/semaphore.hpp"
#include "agent/server/tests/serving_agent.hpp"

namespace quarvel::agent::server {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t get_id = 100;

// Answers GETs on the serving thread; defers each SET until the test releases its request-id,
// then answers it. Counts the SETs waiting and those that ended without being released.
class GatedSetHandler final : public request::RequestHandler {
public:
    explicit GatedSetHandler(std::int32_t sets) {
        for (std::int32_t id = 1; id <= sets; ++id) {
            auto& gate = gates_.try_emplace(id, 1).first->second;
            held_.emplace(id, *gate.try_acquire());
        }
    }

    request::Handling handle(std::span<const std::uint8_t> datagram, const SocketAddress&,
                             snmp::ber::Encoder& out) const override {
        auto request = snmp::message::decode_community_request(datagram, datagram.size());
        if (!request) {
            return request::Handled(std::unexpected(Error::snmp(std::move(request.error()))));
        }
        if (request->pdu.pdu_type != snmp::PduType::Set) {
            return testing::community_reply(*request, testing::echo(request->pdu), out);
        }
        // The datagram is gone once deferred: the SET keeps its own community.
        return request::Deferred(
            [this, version = request->version,
             community = snmp::Bytes(request->community.begin(), request->community.end()),
             pdu = request->pdu](snmp::ber::Encoder& into) mutable {
                return answer_when_released(version, std::move(community), std::move(pdu), into);
            });
    }

    // Lets the SET with this request-id go on.
    void release(std::int32_t id) { held_.erase(id); }

    // True once `count` SETs wait for their release (false after a minute).
    bool wait_waiting(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return waiting_ >= count; });
    }

    std::size_t ended_unreleased() {
        const std::lock_guard lock(mutex_);
        return ended_unreleased_;
    }

private:
    // Counts a SET that ended (its task aborted) while it waited.
    struct WaitWatch {
        const GatedSetHandler* handler;
        bool released = false;
        ~WaitWatch() {
            if (!released) {
                const std::lock_guard lock(handler->mutex_);
                ++handler->ended_unreleased_;
            }
        }
    };

    asio::awaitable<request::Handled> answer_when_released(snmp::SnmpVersion version,
                                                           snmp::Bytes community, snmp::Pdu pdu,
                                                           snmp::ber::Encoder& out) const {
        WaitWatch watch{.handler = this};
        {
            const std::lock_guard lock(mutex_);
            ++waiting_;
            changed_.notify_all();
        }
        auto released = gates_.at(pdu.request_id).acquire();
        auto permit = co_await std::move(released);
        watch.released = true;
        const snmp::message::CommunityRequest request{
            .community = community, .version = version, .pdu = pdu};
        co_return testing::community_reply(request, testing::echo(pdu), out);
    }

    std::map<std::int32_t, runtime::Semaphore> gates_;
    std::map<std::int32_t, runtime::SemaphorePermit> held_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::size_t waiting_ = 0;
    mutable std::size_t ended_unreleased_ = 0;
};

struct DeferredCase {
    const char* name;
    std::size_t limit;
    std::int32_t held_sets;
    // The GET sent after the SETs is answered while every SET is still held.
    bool get_answered_beside;
    // Serving stops while the SETs are held.
    bool stop_while_held;
};

class DeferredRequests : public ::testing::TestWithParam<DeferredCase> {};

// Deferred SETs hold their in-flight slots while they wait, beside GETs answered on the serving
// threads; at the stop, waiting SETs are aborted and awaited, and serving ends without an error.
TEST_P(DeferredRequests, HoldTheirSlotsUntilAnsweredOrStopped) {
    const auto& param = GetParam();
    auto handler = std::make_shared<GatedSetHandler>(param.held_sets);
    testing::ServingAgent agent(handler, param.limit);
    const testing::Client client;
    for (std::int32_t id = 1; id <= param.held_sets; ++id) {
        client.send(agent.address(), id, snmp::PduType::Set);
    }
    ASSERT_TRUE(handler->wait_waiting(static_cast<std::size_t>(param.held_sets)));
    client.send_get(agent.address(), get_id);

    if (param.stop_while_held) {
        EXPECT_TRUE(agent.stop());
        EXPECT_EQ(handler->ended_unreleased(), static_cast<std::size_t>(param.held_sets));
        return;
    }
    std::set<std::int32_t> answered;
    if (param.get_answered_beside) {
        const auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->request_id, get_id);
        answered.insert(reply->request_id);
    } else {
        // Every slot is held: the GET waits in the socket until the first SET has ended.
        handler->release(1);
        const auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->request_id, 1);
        answered.insert(reply->request_id);
    }
    for (std::int32_t id = 1; id <= param.held_sets; ++id) {
        handler->release(id);
    }
    while (answered.size() < static_cast<std::size_t>(param.held_sets) + 1) {
        const auto reply = client.receive();
        ASSERT_TRUE(reply);
        answered.insert(reply->request_id);
    }
    EXPECT_TRUE(answered.contains(get_id));
    EXPECT_TRUE(agent.stop());
    EXPECT_EQ(handler->ended_unreleased(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    InFlight, DeferredRequests,
    ::testing::Values(DeferredCase{"GetAnsweredBesideAHeldSet", 2, 1, true, false},
                      DeferredCase{"HeldSetsFillTheLimitAndTheGetWaits", 2, 2, false, false},
                      DeferredCase{"OneSlotHeldByASet", 1, 1, false, false},
                      DeferredCase{"StopWhileSetsWait", 4, 3, true, true},
                      DeferredCase{"StopWhileSetsFillTheLimit", 2, 2, false, true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::server

// The agent's SNMPv3 hot path: decode an authPriv (HMAC-SHA-1, AES-128) GET and encode its
// Response, with the community round trip beside it for scale. Reports allocations per operation.

#include <benchmark/benchmark.h>

#include "bench/support/alloc_counter.hpp"
#include "snmp/agent_codec.hpp"
#include "snmp/tests/agent_fixture.hpp"

namespace {

using namespace quarvel::snmp;
using namespace quarvel::snmp::testing_agent;

const Oid sys_descr{1, 3, 6, 1, 2, 1, 1, 1, 0};

// Built once through get(): one authPriv user, a sealed v3 GET and a v2c community GET of the same
// PDU, and the Response every benchmark encodes.
struct Setup : TestAgent {
    AgentUsmSecurityMaterial user =
        derive("benchuser", UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes128, "benchauthpass",
               "benchprivpass");
    Bytes v3_get;
    Bytes community_get;
    Pdu response;

    Setup() {
        // Moves the agent's clock to 100 seconds, the same time the request below claims.
        seam.advance(std::chrono::seconds(100));
        users->add("benchuser", user);
        Pdu get;
        get.request_id = 1234;
        get.varbinds.push_back(VarBind{sys_descr, Value::null()});
        ClientRequest request;
        request.pdu = get;
        request.user = "benchuser";
        request.level = SecurityLevel::AuthPriv;
        // Points into user, which lives as long as the static Setup.
        request.keys = &*user.keys;
        request.time = 100;
        v3_get = client_request(request);
        community_get = *message::encode_community_message(
            SnmpVersion::V2c, Bytes{'p', 'u', 'b', 'l', 'i', 'c'}, get);
        response = get;
        response.pdu_type = PduType::Response;
        response.varbinds[0].value = Value::octet_string("Linux quarvel 6.1.0 x86_64");
    }

    // Built on first use, so the setup cost stays outside every timed loop.
    static Setup& get() {
        static Setup setup;
        return setup;
    }
};

// Precondition: the outcome holds an AgentRequest.
const AgentRequest& decoded(const Result<AgentDecodeOutcome>& outcome) {
    return std::get<AgentRequest>(*outcome);
}

// Responses are encoded into one reused Encoder, as the agent's request path does.
void run(benchmark::State& state, const Bytes& datagram, bool decode, bool encode) {
    Setup& s = Setup::get();
    // An untimed decode first, so a datagram that fails is reported instead of timed, and the
    // encode-only case has a request to answer.
    auto prepared = s.processor->decode_request(datagram);
    if (!prepared || !std::holds_alternative<AgentRequest>(*prepared)) {
        state.SkipWithError("the request does not decode");
        return;
    }
    ber::Encoder out;
    // One untimed encode lets the reused Encoder grow first, so that growth is not counted in
    // allocs/op.
    benchmark::DoNotOptimize(s.processor->encode_response(decoded(prepared), s.response, out));
    const std::uint64_t before = quarvel::bench::allocations();
    for (auto _ : state) {
        // Both flags make a round trip; encode alone answers the request decoded above on every
        // iteration.
        if (decode) {
            auto outcome = s.processor->decode_request(datagram);
            benchmark::DoNotOptimize(outcome);
            if (encode) {
                benchmark::DoNotOptimize(
                    s.processor->encode_response(decoded(outcome), s.response, out));
            }
        } else if (encode) {
            benchmark::DoNotOptimize(
                s.processor->encode_response(decoded(prepared), s.response, out));
        }
    }
    // Averaged per iteration here, e.g. 3000 allocations over 1000 iterations gives 3.
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(quarvel::bench::allocations() - before) /
                           static_cast<double>(state.iterations()));
}

void BM_V3AuthPrivRoundTrip(benchmark::State& state) {
    run(state, Setup::get().v3_get, true, true);
}
void BM_V3AuthPrivDecode(benchmark::State& state) {
    run(state, Setup::get().v3_get, true, false);
}
void BM_V3AuthPrivEncode(benchmark::State& state) {
    run(state, Setup::get().v3_get, false, true);
}
// The v2c GET of the same PDU, as a round trip to compare against the v3 cost.
void BM_CommunityRoundTrip(benchmark::State& state) {
    run(state, Setup::get().community_get, true, true);
}

BENCHMARK(BM_V3AuthPrivRoundTrip);
BENCHMARK(BM_V3AuthPrivDecode);
BENCHMARK(BM_V3AuthPrivEncode);
BENCHMARK(BM_CommunityRoundTrip);

} // namespace

BENCHMARK_MAIN();

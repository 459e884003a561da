// The community codec on the agent's hot path: decoding a one-binding SNMPv2c GET and encoding
// its Response, with heap allocations per operation.

#include <benchmark/benchmark.h>

#include "bench/support/alloc_counter.hpp"
#include "snmp/message.hpp"

namespace {

using namespace quarvel::snmp;

// GET of sysDescr.0 with community "public", as snmpget sends it.
const Bytes kGet = {0x30, 0x29, 0x02, 0x01, 0x01, 0x04, 0x06, 0x70, 0x75, 0x62, 0x6C,
                    0x69, 0x63, 0xA0, 0x1C, 0x02, 0x04, 0x6F, 0x94, 0x98, 0xD9, 0x02,
                    0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08,
                    0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};

const Value kSysDescr =
    Value::octet_string("Linux quarvel 6.1.0-28-amd64 #1 SMP PREEMPT_DYNAMIC x86_64");

// Reports heap allocations per iteration since `before`.
void count_allocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(quarvel::bench::allocations() - before),
                           benchmark::Counter::kAvgIterations);
}

message::CommunityRequest decoded_get() {
    return *message::decode_community_request(kGet, 65535);
}

Pdu response_to(const Pdu& request) {
    Pdu response = request;
    response.pdu_type = PduType::Response;
    response.varbinds[0].value = kSysDescr;
    return response;
}

void DecodeGet(benchmark::State& state) {
    const std::uint64_t before = quarvel::bench::allocations();
    for (auto _ : state) {
        auto request = message::decode_community_request(kGet, 65535);
        benchmark::DoNotOptimize(request);
    }
    count_allocations(state, before);
}
BENCHMARK(DecodeGet);

// Into a reused Encoder, as the agent's request tasks do.
void EncodeResponse(benchmark::State& state) {
    const auto request = decoded_get();
    const Pdu response = response_to(request.pdu);
    ber::Encoder out(1472);
    const std::uint64_t before = quarvel::bench::allocations();
    for (auto _ : state) {
        out.clear();
        auto encoded =
            message::encode_community_message(out, request.version, request.community, response);
        benchmark::DoNotOptimize(encoded);
        benchmark::DoNotOptimize(out.bytes().data());
    }
    count_allocations(state, before);
}
BENCHMARK(EncodeResponse);

// The owned-octets form, which allocates its result.
void EncodeResponseToBytes(benchmark::State& state) {
    const auto request = decoded_get();
    const Pdu response = response_to(request.pdu);
    const std::uint64_t before = quarvel::bench::allocations();
    for (auto _ : state) {
        auto encoded =
            message::encode_community_message(request.version, request.community, response);
        benchmark::DoNotOptimize(encoded);
    }
    count_allocations(state, before);
}
BENCHMARK(EncodeResponseToBytes);

// Decode, answer in place and encode: the codec's whole share of one request.
void DecodeAnswerEncode(benchmark::State& state) {
    ber::Encoder out(1472);
    const std::uint64_t before = quarvel::bench::allocations();
    for (auto _ : state) {
        auto request = message::decode_community_request(kGet, 65535);
        request->pdu.pdu_type = PduType::Response;
        request->pdu.varbinds[0].value = kSysDescr;
        out.clear();
        auto encoded = message::encode_community_message(out, request->version, request->community,
                                                         request->pdu);
        benchmark::DoNotOptimize(encoded);
        benchmark::DoNotOptimize(out.bytes().data());
    }
    count_allocations(state, before);
}
BENCHMARK(DecodeAnswerEncode);

} // namespace

BENCHMARK_MAIN();

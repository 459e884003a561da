// The whole request path of one datagram as a serving thread runs it, from the received octets to
// the encoded reply: decode, authorize, snapshot, read, encode into the thread's reused encoder.
// The agent is assembled as the executable assembles it (system group only). Reports time and
// heap allocations per request in steady state.
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent/app/agent_parts.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "bench/support/alloc_counter.hpp"
#include "snmp/message.hpp"

namespace {

using namespace quarvel;

const snmp::Oid sys_descr_0{1, 3, 6, 1, 2, 1, 1, 1, 0};
const snmp::Oid system_group{1, 3, 6, 1, 2, 1, 1};

constexpr std::string_view config_text = R"(<SnmpAgent>
  <properties ipAddress="127.0.0.1" port="0" version="2" readCommunity="bench-read"
      interfaces.enabled="no" network.addressTranslationEnabled="no" network.ipEnabled="no"
      network.tcpEnabled="no" network.udpEnabled="no" storage.enabled="no"
      processor.enabled="no" hostSystem.enabled="no" runningSoftware.enabled="no"
      installedSoftware.enabled="no" extend.enabled="no" usmUsers.enabled="no"
      vacm.enabled="no" logging.level="info" logging.destination="stderr"/>
</SnmpAgent>)";

// Ends the benchmark with the error when `result` holds one.
template <class T>
T checked(agent::Result<T> result) {
    if (!result) {
        fmt::print(stderr, "request_path_bench: {}\n", result.error());
        std::exit(1);
    }
    return std::move(*result);
}

agent::request::AgentRequestHandler assembled_handler() {
    auto config = checked(agent::config::AgentConfig::from_xml_with_base(config_text, "."));
    auto parts = checked(agent::app::AgentParts::create(std::move(config)));
    auto shared = std::make_shared<const agent::config::AgentConfig>(std::move(parts.config));
    return checked(agent::request::AgentRequestHandler::create(
        shared, parts.engine, std::move(parts.users), std::move(parts.user_access),
        std::move(parts.registry), std::move(parts.read_preparers)));
}

snmp::Bytes v2c_request(snmp::PduType type, const snmp::Oid& name,
                        std::int32_t max_repetitions = 0) {
    const snmp::Pdu pdu{.varbinds = {{name, snmp::Value::null()}},
                        .request_id = 0x12345678,
                        .error_status = 0,
                        .error_index = max_repetitions,
                        .pdu_type = type};
    const snmp::Bytes community{'b', 'e', 'n', 'c', 'h', '-', 'r', 'e', 'a', 'd'};
    return *snmp::message::encode_community_message(snmp::SnmpVersion::V2c, community, pdu);
}

void handle_repeatedly(benchmark::State& state, const snmp::Bytes& datagram) {
    const auto handler = assembled_handler();
    const auto peer = *agent::SocketAddress::from_ip_text("127.0.0.1", 40000);
    snmp::ber::Encoder out;
    // Warm-up: the encoder reaches its size, lazily built state is built.
    for (int i = 0; i < 100; ++i) {
        benchmark::DoNotOptimize(handler.handle(datagram, peer, out));
    }
    const auto before = bench::allocations();
    for (auto _ : state) {
        auto handled = handler.handle(datagram, peer, out);
        benchmark::DoNotOptimize(handled);
    }
    state.counters["allocs/request"] = benchmark::Counter(
        static_cast<double>(bench::allocations() - before), benchmark::Counter::kAvgIterations);
}

void V2cGet(benchmark::State& state) {
    handle_repeatedly(state, v2c_request(snmp::PduType::Get, sys_descr_0));
}
BENCHMARK(V2cGet);

void V2cGetNext(benchmark::State& state) {
    handle_repeatedly(state, v2c_request(snmp::PduType::GetNext, system_group));
}
BENCHMARK(V2cGetNext);

void V2cGetBulk(benchmark::State& state) {
    handle_repeatedly(state, v2c_request(snmp::PduType::GetBulk, system_group, 10));
}
BENCHMARK(V2cGetBulk);

} // namespace

BENCHMARK_MAIN();

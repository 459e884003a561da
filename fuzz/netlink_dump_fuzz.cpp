// Feeds arbitrary datagrams to the parser of the kernel's interface and address dumps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "agent/platform/interface_dump.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarvel::agent::platform;
    // Messages lie at 4-octet boundaries in a received datagram.
    const std::vector<std::uint8_t> datagram(data, data + size);
    // Port 0 accepts every addressee, so every message reaches the parser; the seeds answer
    // request 1.
    InterfaceDump dump(0);
    (void)dump.parse({.bytes = datagram, .sender_port = 0}, 1);
    (void)std::move(dump).take();
    return 0;
}

// Arbitrary bytes as a MIB module text: decoding, lexing, both parses of a registry load.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mib/parser.hpp"
#include "mib/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarvel::mib;
    if (size == 0) {
        return 0;
    }
    // The first byte picks the options, the rest is the text.
    ParseOptions options{.strict = static_cast<std::uint8_t>(data[0] & 1),
                         .map_types = static_cast<std::uint8_t>((data[0] >> 1) & 1),
                         .depth = static_cast<std::uint8_t>((data[0] >> 2) % 3)};
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)MibParser::module_name("fuzz", text);
    MibRegistry registry;
    if (auto id = registry.load_bytes("fuzz", text, options)) {
        const auto* module = registry.module(*id);
        for (const auto& node : module->tree.nodes()) {
            (void)registry.resolve_oid(node.name);
        }
    }
    return 0;
}

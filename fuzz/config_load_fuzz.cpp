// Feeds arbitrary documents to the configuration loader, from memory; nothing is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/config/agent_config.hpp"
#include "agent/config/engine_boots_text.hpp"
#include "agent/config/managed_block.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarvel::agent::config;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = AgentConfig::from_xml_with_base(text, "base");
    if (config) {
        // A document that loads can always have its boots rewritten or refused, never mangled.
        (void)rewrite_engine_boots(text, config->engine_boots + 1U);
        (void)replace_managed_block(text, managed_vacm.begin, managed_vacm.end, "");
    }
    return 0;
}

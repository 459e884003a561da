/*
 * Decodes a usmUserTable row-index suffix into a user name. It checks the engine-id length arc and
 * octets against the given engine id, then the name length arc, narrows each name arc to one
 * octet, and accepts the result only as UTF-8.
 */
#include "agent/security/usm/usm_user_index.hpp"

#include <algorithm>
#include <vector>

#include "snmp/utf8.hpp"

namespace quarvel::agent::usm {

std::optional<std::string> decode_row_index(std::span<const std::uint32_t> suffix,
                                            std::span<const std::uint8_t> engine_id,
                                            bool bounded_name) {
    const auto engine_length = engine_id.size();
    // The size check guarantees that both length arcs exist before they are read.
    if (suffix.size() < engine_length + 2 || suffix[0] != engine_length ||
        !std::ranges::equal(suffix.subspan(1, engine_length), engine_id)) {
        return std::nullopt;
    }
    const auto name_arcs = suffix.subspan(engine_length + 2);
    // The length arc must equal the arcs left, so trailing arcs fail. For example, with a 2-octet
    // engine id, the suffix 2.128.0.3.97.98.99 gives "abc".
    if (suffix[engine_length + 1] != name_arcs.size() ||
        (bounded_name && (name_arcs.empty() || name_arcs.size() > 32))) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> octets;
    octets.reserve(name_arcs.size());
    for (const auto arc : name_arcs) {
        if (arc > 255) {
            return std::nullopt;
        }
        octets.push_back(static_cast<std::uint8_t>(arc));
    }
    if (!snmp::is_valid_utf8(octets)) {
        return std::nullopt;
    }
    return std::string(octets.begin(), octets.end());
}

} // namespace quarvel::agent::usm

/*
 * Reads /proc/net/dev into a table of per-interface counters kept between refreshes. refresh reads
 * the whole file under a size cap and hands the text to refresh_from, which takes each line with a
 * colon, splits the name from sixteen numeric fields and keeps six of them. The entries vector is
 * reused from read to read, and a name-to-position index of views into the entries' names is
 * rebuilt after every read, so a pointer from find holds only until the next refresh.
 */
#include "agent/platform/traffic_statistics.hpp"

#include <array>
#include <optional>

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "support/whole_file.hpp"

namespace quarvel::agent::platform {
namespace {

// Large enough for many thousands of interfaces.
constexpr std::size_t net_dev_limit = 64 * 1024 * 1024;

// The fields of a line after "name:": eight receive counters, then eight transmit counters.
constexpr std::size_t field_count = 16;

// Any field that does not parse rejects the whole line, and fields past the sixteenth are ignored.
// E.g. "100 2 0 0 0 0 0 0 200 3 0 ..." gives 100 received and 200 transmitted bytes.
std::optional<TrafficCounters> parse_counters(std::string_view fields) {
    std::array<std::uint64_t, field_count> values{};
    for (auto& value : values) {
        // std::min turns npos into the end, so a blank tail leaves an empty field instead of an
        // out-of-range position.
        fields = fields.substr(std::min(fields.size(), fields.find_first_not_of(" \t")));
        const auto end = std::min(fields.size(), fields.find_first_of(" \t"));
        const auto parsed = parse_decimal(fields.substr(0, end));
        if (!parsed) {
            return std::nullopt;
        }
        value = *parsed;
        fields.remove_prefix(end);
    }
    return TrafficCounters{
        .received_bytes = values[0],
        .received_packets = values[1],
        .receive_errors = values[2],
        .transmitted_bytes = values[8],
        .transmitted_packets = values[9],
        .transmit_errors = values[10],
    };
}

} // namespace

TrafficStatistics::TrafficStatistics(std::filesystem::path proc_root)
    : net_dev_(std::move(proc_root) / "net" / "dev") {}

void TrafficStatistics::refresh() {
    // A failed read yields empty text, which empties the table.
    refresh_from(support::read_whole_file(net_dev_, net_dev_limit).value_or(std::string{}));
}

void TrafficStatistics::refresh_from(std::string_view text) {
    // Cleared first because its keys view entry names that the loop below reassigns.
    positions_.clear();
    std::size_t kept = 0;
    while (!text.empty()) {
        const auto line = next_line(text);
        // Interface names hold no ":" and no white space; the two header lines have no ":".
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // The kernel pads names with leading spaces to align the columns; trimming gives the bare
        // name.
        const auto name = snmp::trim_ascii(line.substr(0, colon));
        const auto counters = parse_counters(line.substr(colon + 1));
        if (name.empty() || !counters) {
            continue;
        }
        // Reuses the entries (and their names' storage) of the previous read.
        if (kept == entries_.size()) {
            entries_.emplace_back();
        }
        auto& entry = entries_[kept++];
        entry.name.assign(name);
        entry.counters = *counters;
    }
    // Drops entries left over from a longer previous read.
    entries_.resize(kept);
    for (std::size_t position = 0; position < entries_.size(); ++position) {
        // try_emplace keeps the first position when two lines share a name.
        positions_.try_emplace(entries_[position].name, position);
    }
}

const TrafficEntry* TrafficStatistics::find(std::string_view name) const {
    const auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &entries_[found->second];
}

} // namespace quarvel::agent::platform

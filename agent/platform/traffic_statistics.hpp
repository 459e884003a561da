#pragma once

// The traffic-statistics reader: the cumulative byte, packet and error counters of every
// interface by name, from /proc/net/dev, kept between reads and refreshed in place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarvel::agent::platform {

struct TrafficCounters {
    std::uint64_t received_bytes = 0;
    std::uint64_t received_packets = 0;
    std::uint64_t receive_errors = 0;
    std::uint64_t transmitted_bytes = 0;
    std::uint64_t transmitted_packets = 0;
    std::uint64_t transmit_errors = 0;

    friend bool operator==(const TrafficCounters&, const TrafficCounters&) = default;
};

struct TrafficEntry {
    std::string name; // octets, as the kernel names the interface
    TrafficCounters counters;
};

class TrafficStatistics {
public:
    // `proc_root` stands for /proc.
    explicit TrafficStatistics(std::filesystem::path proc_root);
    // The look-up index refers into the entries: a copy would refer into the original's.
    TrafficStatistics(const TrafficStatistics&) = delete;
    TrafficStatistics& operator=(const TrafficStatistics&) = delete;
    TrafficStatistics(TrafficStatistics&&) = default;
    TrafficStatistics& operator=(TrafficStatistics&&) = default;

    // Re-reads the counters: entries of interfaces no longer listed are dropped. An unreadable
    // file leaves the table empty.
    void refresh();
    // Replaces the table with the lines of a /proc/net/dev text; lines that do not parse are
    // skipped.
    void refresh_from(std::string_view text);

    // In the file's order.
    const std::vector<TrafficEntry>& entries() const { return entries_; }
    // The entry named exactly `name`, or null.
    const TrafficEntry* find(std::string_view name) const;

private:
    std::filesystem::path net_dev_;
    std::vector<TrafficEntry> entries_;
    std::unordered_map<std::string_view, std::size_t> positions_;
};

} // namespace quarvel::agent::platform

#include "agent/platform/process_table.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace quarvel::agent::platform {

namespace {

// A process directory's name as a process id; nothing for any other entry.
std::optional<std::int32_t> process_id(const std::string& name) {
    std::int32_t pid = 0;
    const auto* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data(), end, pid);
    if (name.empty() || error != std::errc{} || stop != end || pid < 0) {
        return std::nullopt;
    }
    return pid;
}

} // namespace

void ProcessTable::refresh() {
    entries_.clear();
    std::error_code error;
    std::filesystem::directory_iterator listing(root_ / "proc", error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        if (const auto pid = process_id(listing->path().filename().string())) {
            entries_.push_back({*pid});
        }
    }
    std::ranges::sort(entries_, {}, &ProcessEntry::pid);
}

} // namespace quarvel::agent::platform

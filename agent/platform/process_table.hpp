#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quarvel::agent::platform {

// One process of the host's process table.
struct ProcessEntry {
    std::int32_t pid = 0;
};

// The host's processes, listed from the numeric directories of /proc under `root` ("/" on a real
// host; a fixture tree in tests). Each refresh replaces the whole table, so processes that have
// exited are dropped.
class ProcessTable {
public:
    explicit ProcessTable(std::filesystem::path root = "/") : root_(std::move(root)) {}

    // Lists /proc again; an unreadable /proc leaves the table empty.
    void refresh();
    const std::vector<ProcessEntry>& entries() const { return entries_; }

private:
    std::filesystem::path root_;
    std::vector<ProcessEntry> entries_;
};

} // namespace quarvel::agent::platform

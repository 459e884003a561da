#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/config/atomic_write.hpp"
#include "agent/core/error.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::config {

// The handle through which the agent rewrites its own configuration file: the managed blocks and
// the engine boots counter. Every operation re-reads the file and replaces it atomically, all of
// them serialised by one update lock, so updates of different blocks never lose each other.
class AgentConfigFile {
public:
    // Touches nothing on disk.
    static std::shared_ptr<AgentConfigFile> create(std::filesystem::path path,
                                                   FileOps ops = FileOps::system());

    const std::filesystem::path& path() const { return path_; }

    // Replaces the block between the two markers by `block_text` (empty: removes it); writes only
    // when the text changes. On error the file is unchanged.
    Result<void> update_managed_block(std::string_view begin_marker, std::string_view end_marker,
                                      std::string_view block_text);
    // As update_managed_block, and then drops the double-quoted group attributes of the cloned
    // users in the managed USM users block.
    Result<void> update_vacm_block(std::string_view begin_marker, std::string_view end_marker,
                                   std::string_view block_text);
    // Stores current + 1 as engineBoots and returns it; 2147483647 or more is refused.
    Result<std::uint32_t> advance_engine_boots(std::uint32_t current);

    AgentConfigFile(std::filesystem::path path, FileOps ops)
        : path_(std::move(path)), ops_(std::move(ops)) {}

private:
    // Under the lock: reads the file, computes the new text and writes it when it differs.
    Result<void> rewrite(const std::function<Result<std::string>(std::string)>& edit)
        QUARVEL_EXCLUDES(update_lock_);

    std::filesystem::path path_;
    FileOps ops_;
    support::Mutex update_lock_;
    // Set when an update was abandoned part-way by an exception while holding the lock.
    bool poisoned_ QUARVEL_GUARDED_BY(update_lock_) = false;
};

} // namespace quarvel::agent::config

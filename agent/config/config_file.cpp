/*
 * Serialises every edit of the agent's configuration file. Each public update first checks its
 * input, then passes rewrite() a function that maps the current text to the new text. rewrite()
 * holds the update lock while it reads the file as UTF-8, applies the edit and writes the result
 * atomically, and it writes only when the text differs. Because of this, concurrent updates of
 * different blocks each see the other's result. An exception escaping an edit marks the handle
 * poisoned, and every later rewrite then fails with the same I/O error.
 */
#include "agent/config/config_file.hpp"

#include "agent/config/engine_boots_text.hpp"
#include "agent/config/file_text.hpp"
#include "agent/config/managed_block.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Equals the largest signed 32-bit value, so the stored count always fits an int32;
// advance_engine_boots refuses to step past it.
constexpr std::uint32_t maximum_engine_boots = 2147483647;

Error poisoned_lock() {
    return Error::io(IoError::other("configuration update lock is poisoned"));
}

} // namespace

std::shared_ptr<AgentConfigFile> AgentConfigFile::create(std::filesystem::path path, FileOps ops) {
    return std::make_shared<AgentConfigFile>(std::move(path), std::move(ops));
}

Result<void> AgentConfigFile::rewrite(const std::function<Result<std::string>(std::string)>& edit) {
    const support::MutexLock lock(update_lock_);
    // Nothing in this file clears poisoned_, so once it is set every later update on this handle
    // fails without reading the file.
    if (poisoned_) {
        return std::unexpected(poisoned_lock());
    }
    try {
        QUARVEL_TRY_ASSIGN(auto text, read_utf8_file(path_));
        QUARVEL_TRY_ASSIGN(auto changed, edit(text));
        // An unchanged text counts as success without touching the file, so an update that repeats
        // the current content causes no write.
        if (changed == text) {
            return {};
        }
        return atomic_write(path_, changed, ops_);
    } catch (...) {
        poisoned_ = true;
        return std::unexpected(poisoned_lock());
    }
}

Result<void> AgentConfigFile::update_managed_block(std::string_view begin_marker,
                                                   std::string_view end_marker,
                                                   std::string_view block_text) {
    // The block is checked before the lock is taken, so characters XML cannot hold are refused
    // without reading the file.
    QUARVEL_TRY(check_xml_characters(block_text));
    return rewrite([&](std::string text) {
        return replace_managed_block(text, begin_marker, end_marker, block_text);
    });
}

Result<void> AgentConfigFile::update_vacm_block(std::string_view begin_marker,
                                                std::string_view end_marker,
                                                std::string_view block_text) {
    QUARVEL_TRY(check_xml_characters(block_text));
    return rewrite([&](std::string text) -> Result<std::string> {
        auto replaced = replace_managed_block(text, begin_marker, end_marker, block_text);
        if (!replaced) {
            return replaced;
        }
        return remove_managed_usm_groups(std::move(*replaced));
    });
}

Result<std::uint32_t> AgentConfigFile::advance_engine_boots(std::uint32_t current) {
    if (current >= maximum_engine_boots) {
        return std::unexpected(
            Error::io(IoError::invalid_data("SNMP engine boots has reached its maximum")));
    }
    const std::uint32_t next = current + 1;
    // next is returned only after the rewrite succeeds; on failure the caller keeps current. For
    // example, current 7 writes engineBoots="8" and returns 8.
    QUARVEL_TRY(rewrite([next](std::string text) { return rewrite_engine_boots(text, next); }));
    return next;
}

} // namespace quarvel::agent::config

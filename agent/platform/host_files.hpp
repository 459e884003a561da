#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::platform {

// `path` opened as a directory to look files up under it (O_PATH): each look-up then walks only
// the relative part. Not open when it is not a directory that can be reached.
UniqueFd open_directory(const std::filesystem::path& path);
// The directory `name` under `directory`, following a final symbolic link; likewise.
UniqueFd open_directory_at(int directory, const char* name);

// The target of the symbolic link `name` under `directory`; empty when it is none or cannot be
// read whole.
std::string read_link_at(int directory, const char* name);

// Whether `name` can name a directory entry of its own: non-empty, no "/" or NUL, not "." or "..".
bool is_entry_name(std::string_view name);

// The whole of the small regular or sysfs file `name` under `directory`, read into `buffer` in
// one read; nothing when it cannot be opened or read or when it fills the buffer (it may be
// longer: a buffer one octet over the largest accepted file tells).
std::optional<std::string_view> read_file_at(int directory, const char* name,
                                             std::span<char> buffer);

// Removes the first line from `text` and returns it without its line feed.
std::string_view next_line(std::string_view& text);

// The value of the first "key<separator>value" line whose trimmed key equals `key`, trimmed.
std::optional<std::string_view> find_field(std::string_view text, std::string_view key,
                                           char separator);

// A number of unsigned decimal digits; nothing on an empty or malformed text or on overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);
// The same with an optional leading "+".
std::optional<std::uint64_t> parse_decimal_plus(std::string_view text);

} // namespace quarvel::agent::platform

/*
 * Small helpers for kernel-exported files. They open directories and do look-ups relative to their
 * descriptors, read link targets, and read whole files in one read. Over the text read they split
 * lines, find "key: value" fields and parse decimal numbers. Apart from read_link_at's string,
 * results are views into the caller's text or buffer.
 */
#include "agent/platform/host_files.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include "snmp/text.hpp"

namespace quarvel::agent::platform {

UniqueFd open_directory(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd open_directory_at(int directory, const char* name) {
    return UniqueFd(::openat(directory, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::string read_link_at(int directory, const char* name) {
    constexpr std::size_t link_limit = 4096;
    std::array<char, link_limit> target;
    const auto size = ::readlinkat(directory, name, target.data(), target.size());
    // readlinkat does not report truncation, so a target that fills the whole buffer may be cut
    // off and is refused like a failed read.
    if (size <= 0 || static_cast<std::size_t>(size) == target.size()) {
        return {};
    }
    return {target.data(), static_cast<std::size_t>(size)};
}

bool is_entry_name(std::string_view name) {
    // The set is built with an explicit length of 2 so that NUL is searched for too; a plain
    // literal would end at it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::string_view> read_file_at(int directory, const char* name,
                                             std::span<char> buffer) {
    const UniqueFd file(::openat(directory, name, O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    // A regular or sysfs file shorter than the buffer comes whole in one read: a short read is
    // its end, which saves the read of nothing that would confirm it.
    ssize_t got = -1;
    do {
        got = ::read(file.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    // One read that fills the buffer cannot tell a file of exactly that size from a longer one, so
    // both are refused.
    if (got < 0 || static_cast<std::size_t>(got) == buffer.size()) {
        return std::nullopt;
    }
    return std::string_view(buffer.data(), static_cast<std::size_t>(got));
}

std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // With no line feed left, the rest is the last line and `text` becomes empty; for example,
    // "a\nb" yields "a" and then "b".
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

std::optional<std::string_view> find_field(std::string_view text, std::string_view key,
                                           char separator) {
    while (!text.empty()) {
        const auto line = next_line(text);
        const auto split = line.find(separator);
        if (split != std::string_view::npos && snmp::trim_ascii(line.substr(0, split)) == key) {
            return snmp::trim_ascii(line.substr(split + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or spaces, so "+5" and " 5" fail. stop != end rejects trailing text
    // such as "12x", and result_out_of_range rejects values above 2^64-1.
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> parse_decimal_plus(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    return parse_decimal(text);
}

} // namespace quarvel::agent::platform

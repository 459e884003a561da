#include "agent/host/storage/storage_sample.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace quarvel::agent::storage {
namespace {

// The names of a path after its root directory, one at a time, as a path's elements come: runs
// of separators part two names, and a trailing separator ends in an empty name.
class PathNames {
public:
    explicit PathNames(std::string_view relative) : rest_(relative), more_(!relative.empty()) {}

    std::optional<std::string_view> next() {
        if (!more_) {
            return std::nullopt;
        }
        const auto end = rest_.find('/');
        const auto name = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            more_ = false;
            return name;
        }
        const auto after = rest_.find_first_not_of('/', end);
        rest_ = after == std::string_view::npos ? std::string_view{} : rest_.substr(after);
        return name;
    }

private:
    std::string_view rest_;
    bool more_;
};

// Compares as std::filesystem::path does on POSIX, without building paths: a path without a root
// directory first, then name by name.
std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
    const bool a_rooted = a.starts_with('/');
    const bool b_rooted = b.starts_with('/');
    if (a_rooted != b_rooted) {
        return a_rooted <=> b_rooted;
    }
    // The names before the last separator both share are the same names: the comparison starts
    // there.
    const auto shared = static_cast<std::size_t>(std::ranges::mismatch(a, b).in1 - a.begin());
    if (shared == a.size() && shared == b.size()) {
        return std::strong_ordering::equal;
    }
    if (const auto cut = a.substr(0, shared).rfind('/'); cut != std::string_view::npos) {
        a.remove_prefix(cut);
        b.remove_prefix(cut);
    }
    const auto relative = [](std::string_view path) {
        const auto start = path.find_first_not_of('/');
        return start == std::string_view::npos ? std::string_view{} : path.substr(start);
    };
    PathNames a_names(relative(a));
    PathNames b_names(relative(b));
    while (true) {
        const auto a_name = a_names.next();
        const auto b_name = b_names.next();
        if (!a_name || !b_name) {
            return a_name.has_value() <=> b_name.has_value();
        }
        if (const auto order = a_name->compare(*b_name); order != 0) {
            return order <=> 0;
        }
    }
}

} // namespace

std::strong_ordering operator<=>(const MountIdentity& a, const MountIdentity& b) {
    // Component by component: "/a/b" sorts before "/a-b", as paths do.
    if (const auto by_path = compare_paths(a.mount_point, b.mount_point); by_path != 0) {
        return by_path;
    }
    return a.source <=> b.source;
}

} // namespace quarvel::agent::storage

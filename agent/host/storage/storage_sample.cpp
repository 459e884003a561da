#include "agent/host/storage/storage_sample.hpp"

#include <filesystem>

namespace quarvel::agent::storage {

std::strong_ordering operator<=>(const MountIdentity& a, const MountIdentity& b) {
    // Component by component: "/a/b" sorts before "/a-b", as paths do.
    const auto by_path =
        std::filesystem::path(a.mount_point).compare(std::filesystem::path(b.mount_point));
    if (by_path != 0) {
        return by_path <=> 0;
    }
    return a.source <=> b.source;
}

} // namespace quarvel::agent::storage

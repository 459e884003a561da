#pragma once

#include <array>
#include <cstddef>
#include <filesystem>

#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::platform {

// The entries of a directory, read in batches into a buffer of the listing's own: no heap block
// per listing (a DIR stream allocates 32 KiB, enough to make the heap consolidate its free
// lists on every refresh). Not copyable; one reader at a time.
class DirectoryListing {
public:
    // Not open when `path` is not a directory that can be read.
    explicit DirectoryListing(const std::filesystem::path& path);
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    explicit operator bool() const { return static_cast<bool>(directory_); }
    // The directory's descriptor, for look-ups under it.
    int fd() const { return directory_.get(); }
    // The next entry's name ("." and ".." included), valid until the next call; nullptr at the
    // end, on a read error, or when the listing is not open.
    const char* next();

private:
    UniqueFd directory_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    alignas(8) std::array<char, 32 * 1024> batch_;
};

} // namespace quarvel::agent::platform

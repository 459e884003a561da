/*
 * Hands out a directory's entry names one at a time. When every record read so far has been handed
 * out, next refills the fixed batch buffer with getdents64. It then steps through the buffer by
 * each record's own length.
 */
#include "agent/platform/directory_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>

namespace quarvel::agent::platform {

DirectoryListing::DirectoryListing(const std::filesystem::path& path)
    : directory_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

const char* DirectoryListing::next() {
    if (position_ == filled_) {
        if (!directory_) {
            return nullptr;
        }
        ssize_t got = -1;
        do {
            got = ::getdents64(directory_.get(), batch_.data(), batch_.size());
        } while (got < 0 && errno == EINTR);
        // A return of 0 is the directory's end and a negative one is a read error other than
        // EINTR; both end the listing with nullptr.
        if (got <= 0) {
            return nullptr;
        }
        position_ = 0;
        filled_ = static_cast<std::size_t>(got);
    }
    // The kernel aligns each record for its own fields.
    const auto* entry = reinterpret_cast<const dirent64*>(batch_.data() + position_);
    position_ += entry->d_reclen;
    return entry->d_name;
}

} // namespace quarvel::agent::platform

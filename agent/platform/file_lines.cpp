#include "agent/platform/file_lines.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "agent/platform/unique_fd.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {
namespace {

constexpr std::size_t block_size = 65536;

} // namespace

ManagedResult<void>
read_line_blocks(const std::filesystem::path& path,
                 const std::function<ManagedResult<void>(std::string_view block)>& consume) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    // Whole lines are handed on as they come; the text after the last line feed waits for more.
    std::string buffer;
    std::size_t filled = 0;
    for (;;) {
        if (buffer.size() - filled < block_size / 2) {
            // A line longer than what the buffer holds grows it.
            buffer.resize(std::max(buffer.size() * 2, block_size));
        }
        const ssize_t got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        if (got == 0) {
            if (filled == 0) {
                return {};
            }
            return consume(std::string_view(buffer.data(), filled));
        }
        filled += static_cast<std::size_t>(got);
        const auto last_feed = std::string_view(buffer.data(), filled).rfind('\n');
        if (last_feed == std::string_view::npos) {
            continue;
        }
        const auto whole = last_feed + 1;
        QUARVEL_TRY(consume(std::string_view(buffer.data(), whole)));
        // Only the unfinished line moves to the front.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                  buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
        filled -= whole;
    }
}

} // namespace quarvel::agent::platform

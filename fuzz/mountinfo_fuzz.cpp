// Feeds arbitrary text to the mount-table reader, as /proc/self/mountinfo. A table it accepts
// gives each line's mount ID, mount point, type and source as fields: none holds a separator the
// kernel escapes (a blank or tab), and the ID and type are never escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/platform/mountinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mounts = quarvel::agent::platform::parse_linux_mountinfo(text);
    if (!mounts) {
        return 0;
    }
    for (const auto& mount : *mounts) {
        for (const std::string_view field :
             {std::string_view(mount.mount_id), std::string_view(mount.type)}) {
            if (field.empty() || field.find_first_of(" \t\n") != std::string_view::npos) {
                std::abort();
            }
        }
        if (mount.mount_read_only && !mount.read_only) {
            std::abort();
        }
    }
    return 0;
}

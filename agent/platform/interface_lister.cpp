#include "agent/platform/interface_lister.hpp"

#include <linux/rtnetlink.h>

#include "agent/platform/host_files.hpp"
#include "agent/platform/interface_sysfs.hpp"
#include "agent/platform/route_socket.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {

InterfaceLister::InterfaceLister(std::filesystem::path sys_root)
    : net_class_(std::move(sys_root) / "class" / "net") {}

namespace {

// The kernel's tables change under a dump (an address finishing duplicate detection, an
// interface created): such a dump is started again a few times before it fails.
constexpr int dump_attempts = 4;

std::expected<std::vector<ListedInterface>, NetlinkError> dump_interfaces() {
    QUARVEL_TRY_ASSIGN(auto socket, RouteSocket::open());
    InterfaceDump dump(socket.port());
    QUARVEL_TRY(socket.dump(RTM_GETLINK, dump));
    QUARVEL_TRY(socket.dump(RTM_GETADDR, dump));
    return std::move(dump).take();
}

} // namespace

std::expected<std::vector<ListedInterface>, NetlinkError> InterfaceLister::list() const {
    auto interfaces = dump_interfaces();
    for (int attempt = 1;
         attempt < dump_attempts && !interfaces && interfaces.error() == NetlinkError::Interrupted;
         ++attempt) {
        interfaces = dump_interfaces();
    }
    if (!interfaces) {
        return interfaces;
    }
    // An interface without a directory (a name that cannot be one, one gone since the dump) has
    // the facts of a directory without files.
    const auto net_class = open_directory(net_class_);
    for (auto& listed : *interfaces) {
        const auto directory = is_entry_name(listed.name)
                                   ? open_directory_at(net_class.get(), listed.name.c_str())
                                   : UniqueFd();
        if (!directory) {
            listed.kind = kind_of_link_type(listed.link_type);
            continue;
        }
        listed.kind = interface_kind(directory.get(), listed.link_type);
        listed.transmit_speed = listed.receive_speed = link_speed(directory.get());
        listed.physical =
            listed.kind != InterfaceKind::SoftwareLoopback && is_physical_device(directory.get());
    }
    return interfaces;
}

} // namespace quarvel::agent::platform

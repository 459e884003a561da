#include "agent/platform/interface_lister.hpp"

#include <linux/rtnetlink.h>

#include "agent/platform/route_socket.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {

InterfaceLister::InterfaceLister(std::filesystem::path sys_root)
    : sysfs_(std::move(sys_root) / "class" / "net") {}

namespace {

// The kernel's tables change under a dump (an address finishing duplicate detection, an
// interface created): such a dump is started again a few times before it fails.
constexpr int dump_attempts = 4;

std::expected<std::vector<ListedInterface>, NetlinkError> dump_interfaces(bool addresses) {
    QUARVEL_TRY_ASSIGN(auto socket, RouteSocket::open());
    InterfaceDump dump(socket.port());
    QUARVEL_TRY(socket.dump(RTM_GETLINK, dump));
    if (addresses) {
        QUARVEL_TRY(socket.dump(RTM_GETADDR, dump));
    }
    return std::move(dump).take();
}

} // namespace

std::expected<std::vector<ListedInterface>, NetlinkError>
InterfaceLister::list(InterfaceDetail detail) const {
    auto interfaces = dump_interfaces(detail.addresses);
    for (int attempt = 1;
         attempt < dump_attempts && !interfaces && interfaces.error() == NetlinkError::Interrupted;
         ++attempt) {
        interfaces = dump_interfaces(detail.addresses);
    }
    if (!interfaces) {
        return interfaces;
    }
    if (!detail.sysfs) {
        for (auto& listed : *interfaces) {
            listed.kind = kind_of_link_type(listed.link_type);
        }
        return interfaces;
    }
    const support::MutexLock lock(mutex_);
    sysfs_.complete(*interfaces);
    return interfaces;
}

} // namespace quarvel::agent::platform

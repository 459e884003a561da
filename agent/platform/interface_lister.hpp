#pragma once

// The network-interface lister: every interface of the caller's network namespace, from one
// rtnetlink dump of the links and one of the addresses of both families, completed by the few
// facts only sysfs holds.

#include <expected>
#include <filesystem>
#include <vector>

#include "agent/platform/interface_dump.hpp"
#include "agent/platform/interface_sysfs.hpp"
#include "agent/platform/listed_interface.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::platform {

// What a listing holds beside each interface's link facts (index, name, hardware type, flags,
// state, counters).
struct InterfaceDetail {
    // The networks: one more dump.
    bool addresses = true;
    // The kind beyond the hardware type, the speeds and the physical judgement: reads sysfs.
    bool sysfs = true;
};

class InterfaceLister {
public:
    // `sys_root` stands for /sys.
    explicit InterfaceLister(std::filesystem::path sys_root);

    // The interfaces in the kernel's order (ascending index on Linux), with the parts `detail`
    // asks for. Blocking.
    std::expected<std::vector<ListedInterface>, NetlinkError>
    list(InterfaceDetail detail = {}) const;

private:
    // Keeps what cannot change while an interface exists from one listing to the next.
    mutable support::Mutex mutex_;
    mutable InterfaceSysfs sysfs_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent::platform

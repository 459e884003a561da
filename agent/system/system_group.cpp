/*
 * Serves the seven system scalars under 1.3.6.1.2.1.1 from a fixed configuration. sysUpTime is
 * computed at each read from the clock and start instant given at construction. The instance OIDs
 * are built once in ascending order, so get finds a position by binary search and value maps that
 * position to its configuration field. install builds one group from the provider assembly and
 * registers it, passing on any registration error.
 */
#include "agent/system/system_group.hpp"

#include <algorithm>
#include <memory>

#include "agent/framework/builtin.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::system {
namespace {

// Counting n upward yields .1.0 to .7.0 in sorted order, which the lower_bound in get relies on.
std::array<snmp::Oid, 7> system_instances() {
    std::array<snmp::Oid, 7> out;
    for (std::uint32_t n = 1; n <= 7; ++n) {
        out[n - 1] = snmp::Oid{1, 3, 6, 1, 2, 1, 1, n, 0};
    }
    return out;
}

} // namespace

SystemGroup::SystemGroup(config::SystemGroupConfig config, const RefreshClock& clock,
                         RefreshClock::TimePoint start)
    : config_(std::move(config)), instances_(system_instances()),
      descriptor_(builtin::descriptor("mib2-system", builtin::BuiltinGroup::System)), clock_(clock),
      start_(start) {}

snmp::Value SystemGroup::value(std::size_t position) const {
    switch (position) {
    case 0:
        return snmp::Value::octet_string(config_.sysDescr);
    case 1:
        return snmp::Value::object_identifier(config_.sysObjectID);
    case 2:
        // Elapsed time since start becomes ticks; the test shows 90 s giving 9000.
        return snmp::Value::time_ticks(uptime_ticks(clock_.now() - start_));
    case 3:
        return snmp::Value::octet_string(config_.sysContact);
    case 4:
        return snmp::Value::octet_string(config_.sysName);
    case 5:
        return snmp::Value::octet_string(config_.sysLocation);
    // Every position from 6 upward falls through to sysServices.
    default:
        return snmp::Value::integer(config_.sysServices);
    }
}

ManagedResult<std::vector<snmp::Oid>> SystemGroup::instance_oids() const {
    return std::vector<snmp::Oid>(instances_.begin(), instances_.end());
}

ManagedResult<std::optional<snmp::Value>> SystemGroup::get(const RequestContext&,
                                                           const snmp::Oid& oid) const {
    // lower_bound returns the first instance not less than oid, and only an exact match counts. So
    // .1.1 (which lands on .1.1.0) and .1.1.0.0 (which lands on .2.0) both return nullopt.
    const auto it = std::ranges::lower_bound(instances_, oid);
    if (it == instances_.end() || *it != oid) {
        return std::nullopt;
    }
    return value(static_cast<std::size_t>(it - instances_.begin()));
}

ManagedResult<void> install(ProviderAssembly& assembly) {
    auto group =
        std::make_shared<const SystemGroup>(assembly.config.system, assembly.clock, assembly.start);
    QUARVEL_TRY(assembly.registry.register_provider(std::move(group)));
    return {};
}

} // namespace quarvel::agent::system

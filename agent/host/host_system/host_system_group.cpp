/*
 * Resolves the seven hrSystem scalars against the loaded MIBs and serves them as a read-only
 * provider. resolve_scalars checks each object through resolve_scalar and requires the instance
 * OIDs to rise strictly. HostSystemGroup can then find a requested OID by binary search and use
 * its index as the Position that value switches on. Uptime is read from the host at each get and
 * the initial-load device comes from the shared cell. The other five come from the last sample
 * handed to publish, which starts as HostSystemSample::initial.
 */
#include "agent/host/host_system/host_system_group.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "agent/framework/builtin.hpp"
#include "agent/framework/table/scalar_instance.hpp"
#include "agent/host/host_system/date_and_time.hpp"
#include "agent/platform/sysinfo.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::host_system {

namespace {

using mib::BaseSyntax;

struct Scalar {
    std::string_view name;
    BaseSyntax syntax;
};

// hrSystem in OID order; a position selects how `get` answers.
constexpr std::array<Scalar, scalar_count> scalars{{
    {"HOST-RESOURCES-MIB::hrSystemUptime", BaseSyntax::TimeTicks},
    {"HOST-RESOURCES-MIB::hrSystemDate", BaseSyntax::OctetString},
    {"HOST-RESOURCES-MIB::hrSystemInitialLoadDevice", BaseSyntax::Integer},
    {"HOST-RESOURCES-MIB::hrSystemInitialLoadParameters", BaseSyntax::OctetString},
    {"HOST-RESOURCES-MIB::hrSystemNumUsers", BaseSyntax::Gauge32},
    {"HOST-RESOURCES-MIB::hrSystemProcesses", BaseSyntax::Gauge32},
    {"HOST-RESOURCES-MIB::hrSystemMaxProcesses", BaseSyntax::Integer},
}};

// Indexes into `scalars` and `instances_`; it must keep the order of `scalars`, since value picks
// its answer by this index alone.
enum Position : std::size_t {
    Uptime,
    Date,
    LoadDevice,
    LoadParameters,
    NumUsers,
    Processes,
    MaxProcesses,
};

ManagedObjectError schema(std::string text) {
    return ManagedObjectError::schema(std::move(text));
}

// Why the hrSystem object `name` does not resolve.
std::string failure_text(std::string_view name, BaseSyntax required, ScalarFailure failure) {
    // NoOid, and any value not named here, reach the text after the switch.
    switch (failure.fault) {
    case ScalarFault::MissingOrAmbiguous:
        return fmt::format("required hrSystem object {} is missing or ambiguous", name);
    case ScalarFault::NotScalar:
        return fmt::format("required hrSystem object {} is not a scalar", name);
    case ScalarFault::UnresolvedSyntax:
        return fmt::format("{} syntax is unresolved", name);
    case ScalarFault::WrongSyntax:
        return fmt::format("{} must use {}, found {}", name, mib::to_string(required),
                           mib::to_string(failure.found));
    case ScalarFault::NotReadable:
        return fmt::format("{} is not readable", name);
    case ScalarFault::NoOid:
        break;
    }
    return fmt::format("{} has no OID", name);
}

} // namespace

HostSystemSample HostSystemSample::initial() {
    HostSystemSample sample;
    // Only the date needs a value of its own; the counts stay 0 and the load parameters empty.
    sample.date = unknown_date_and_time();
    return sample;
}

std::uint32_t uptime_hundredths(std::uint64_t seconds) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    // max / 100 is 42949672. A larger count saturates before the multiplication could overflow, so
    // 42949673 seconds gives 4294967295 while 42949672 gives 4294967200.
    return static_cast<std::uint32_t>(seconds > max / 100 ? max : std::min(seconds * 100, max));
}

ManagedResult<snmp::Oid> resolve_scalar(const mib::MibRegistry& registry, std::string_view name,
                                        BaseSyntax required) {
    const auto oid = resolve_scalar_instance(registry, name, ScalarRequirement{required});
    if (!oid) {
        // The registry's reason becomes a schema error whose text names the object.
        return std::unexpected(schema(failure_text(name, required, oid.error())));
    }
    return *oid;
}

ManagedResult<std::array<snmp::Oid, scalar_count>>
resolve_scalars(const mib::MibRegistry& registry) {
    std::array<snmp::Oid, scalar_count> instances;
    for (std::size_t i = 0; i < scalar_count; ++i) {
        QUARVEL_TRY_ASSIGN(instances[i],
                           resolve_scalar(registry, scalars[i].name, scalars[i].syntax));
    }
    // greater_equal finds the first neighbours that do not rise strictly, so a duplicate OID is
    // caught as well as a reversed pair. get's binary search depends on this order.
    if (std::ranges::adjacent_find(instances, std::ranges::greater_equal{}) != instances.end()) {
        return std::unexpected(schema("hrSystem scalar OIDs are not strictly ordered"));
    }
    return instances;
}

HostSystemGroup::HostSystemGroup(std::array<snmp::Oid, scalar_count> instances,
                                 std::shared_ptr<const InitialLoadDevice> initial_load_device,
                                 std::filesystem::path root)
    : descriptor_(builtin::descriptor("host-resources-system", builtin::BuiltinGroup::HostSystem)),
      instances_(std::move(instances)), initial_load_device_(std::move(initial_load_device)),
      root_(std::move(root)) {}

ManagedResult<std::vector<snmp::Oid>> HostSystemGroup::instance_oids() const {
    return std::vector<snmp::Oid>(instances_.begin(), instances_.end());
}

ManagedResult<std::optional<snmp::Value>> HostSystemGroup::get(const RequestContext&,
                                                               const snmp::Oid& oid) const {
    // Binary search over the instances. Only an exact match answers, so an OID between or beside
    // the instances gives no value rather than an error.
    const auto found = std::ranges::lower_bound(instances_, oid);
    if (found == instances_.end() || *found != oid) {
        return std::nullopt;
    }
    return value(static_cast<std::size_t>(found - instances_.begin()));
}

std::optional<snmp::Value> HostSystemGroup::value(std::size_t position) const {
    switch (position) {
    case Uptime: {
        // A fresh SystemInfo under root_ on every read keeps the uptime current. An unreadable
        // uptime serves 0 rather than failing the request.
        const auto seconds = platform::SystemInfo(root_).uptime_seconds().value_or(0);
        return snmp::Value::time_ticks(uptime_hundredths(seconds));
    }
    case LoadDevice: {
        const auto device = initial_load_device_->device.current();
        // The cell holds an optional device index. Until something is written it is empty, and the
        // object then has no value.
        return *device ? std::optional(snmp::Value::integer(**device)) : std::nullopt;
    }
    default:
        break;
    }
    const auto sample = sample_.current();
    switch (position) {
    case Date:
        return snmp::Value::octet_string(sample->date);
    case LoadParameters:
        return snmp::Value::octet_string(sample->initial_load_parameters);
    case NumUsers:
        return snmp::Value::gauge32(sample->user_count);
    case Processes:
        return snmp::Value::gauge32(sample->process_count);
    // Only MaxProcesses is left, since get passes an index below scalar_count.
    default:
        return snmp::Value::integer(sample->max_processes);
    }
}

} // namespace quarvel::agent::host_system

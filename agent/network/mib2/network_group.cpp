/*
 * Builds the enabled network sections into shared snapshot tables, joins them into one table in
 * the resolved layout, and publishes that table through a RefreshedTableProvider. `create` builds
 * every enabled section once from empty samples, so the provider has a first table before any
 * collection. `publish` rebuilds each section whose result is given, on a copy of the held
 * sections. The copy replaces them only after the join and the provider's publish succeed. Tcp and
 * udp rows are reused while their entries stay equal, and the ip address memory is carried from
 * one publish to the next.
 */
#include "agent/network/mib2/network_group.hpp"

#include <cstddef>
#include <span>
#include <vector>

#include "agent/framework/builtin.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

ProviderDescriptor network_descriptor(NetworkSwitches switches) {
    // The groups always follow the order At, Ip, Tcp, Udp, and only the switched-on ones are kept.
    // With every switch off the list is empty.
    std::vector<builtin::BuiltinGroup> groups;
    const std::pair<bool, builtin::BuiltinGroup> enabled[] = {
        {switches.address_translation, builtin::BuiltinGroup::At},
        {switches.ip, builtin::BuiltinGroup::Ip},
        {switches.tcp, builtin::BuiltinGroup::Tcp},
        {switches.udp, builtin::BuiltinGroup::Udp},
    };
    for (const auto& [on, group] : enabled) {
        if (on) {
            groups.push_back(group);
        }
    }
    return builtin::descriptor("mib2-network", groups);
}

// The build of a collected sample, or the collection's error.
template <class Sample, class Build>
auto build_collected(ManagedResult<Sample>& collected, Build build) -> decltype(build(*collected)) {
    // The error is moved out, so `collected` must not be used again after a failure.
    if (!collected) {
        return std::unexpected(std::move(collected.error()));
    }
    // The sample is passed as an lvalue so that `build` may move members out of it, as build_tcp
    // and build_udp do.
    return build(*collected);
}

std::shared_ptr<const SnapshotTable> shared(SnapshotTable instances) {
    // The table is held as const behind a shared pointer, so a section left alone is shared by the
    // working copy and the held sections rather than copied.
    return std::make_shared<const SnapshotTable>(std::move(instances));
}

// The rows of `entries`: `kept` when it was built from the same entries, else `build`'s.
template <class Entry, class Rows, class Build>
ManagedResult<std::shared_ptr<const NetworkGroup::KeptRows<Entry, Rows>>>
kept_rows(const std::shared_ptr<const NetworkGroup::KeptRows<Entry, Rows>>& kept,
          std::vector<Entry> entries, Build build) {
    // On the first build `kept` is null. Otherwise the whole entry vector is compared, so a change
    // in any entry or in their order rebuilds every row.
    if (kept && kept->entries == entries) {
        return kept;
    }
    // The entries are kept beside the rows they built, as the key for the next comparison. A
    // failed build returns its error and leaves `kept` where it was.
    QUARVEL_TRY_ASSIGN(auto rows, build(std::span<const Entry>(entries)));
    return std::make_shared<const NetworkGroup::KeptRows<Entry, Rows>>(
        NetworkGroup::KeptRows<Entry, Rows>{std::move(entries), std::move(rows)});
}

// The tcp scalars and rows of `sample` into `sections`, whose rows it keeps when the
// connections did not change.
ManagedResult<void> build_tcp(const NetworkSchemas& schemas, TcpSample& sample,
                              NetworkGroup::Sections& sections) {
    // The rows come first because their established count feeds the scalars. Rows reused from
    // `kept` bring back the count they were built with.
    QUARVEL_TRY_ASSIGN(auto rows, kept_rows(sections.tcp_rows, std::move(sample.connections),
                                            [&](std::span<const LinuxSocketEntry> entries) {
                                                return build_tcp_connections(schemas, entries);
                                            }));
    QUARVEL_TRY_ASSIGN(auto scalars, build_tcp_scalars(schemas, sample, rows->rows.established));
    // Both members are assigned only after both builds succeed.
    sections.tcp = shared(std::move(scalars));
    sections.tcp_rows = std::move(rows);
    return {};
}

// The same for udp.
ManagedResult<void> build_udp(const NetworkSchemas& schemas, UdpSample& sample,
                              NetworkGroup::Sections& sections) {
    QUARVEL_TRY_ASSIGN(auto rows, kept_rows(sections.udp_rows, std::move(sample.endpoints),
                                            [&](std::span<const UdpEndpointSample> entries) {
                                                return build_udp_endpoints(schemas, entries);
                                            }));
    QUARVEL_TRY_ASSIGN(auto scalars, build_udp_scalars(schemas, sample));
    sections.udp = shared(std::move(scalars));
    sections.udp_rows = std::move(rows);
    return {};
}

// The table served for `sections`, each written in `layout`.
ManagedResult<SnapshotTable> joined_sections(std::shared_ptr<const InstanceLayout> layout,
                                             const NetworkGroup::Sections& sections) {
    std::vector<const SnapshotTable*> parts;
    // The parts are passed in a fixed order: ip, tcp scalars, tcp rows, udp scalars, udp rows. A
    // disabled section has no table and is skipped.
    for (const auto* section :
         {sections.ip.get(), sections.tcp.get(),
          sections.tcp_rows ? &sections.tcp_rows->rows.rows : nullptr, sections.udp.get(),
          sections.udp_rows ? &sections.udp_rows->rows : nullptr}) {
        if (section != nullptr) {
            parts.push_back(section);
        }
    }
    return SnapshotTable::combined(std::move(layout), parts);
}

} // namespace

ManagedResult<std::shared_ptr<NetworkGroup>> NetworkGroup::create(const mib::MibRegistry& mibs,
                                                                  NetworkSwitches switches) {
    QUARVEL_TRY_ASSIGN(auto schemas, NetworkSchemas::create(mibs));
    auto descriptor = network_descriptor(switches);
    // The layout is resolved from the same descriptor that the provider is given.
    QUARVEL_TRY_ASSIGN(schemas.layout, resolve_layout(mibs, descriptor));
    Sections sections;
    if (switches.ip_section()) {
        QUARVEL_TRY_ASSIGN(auto ip, build_ip_section(schemas, switches.address_translation,
                                                     switches.ip, IpSample{}, nullptr, 0));
        sections.ip = shared(std::move(ip.instances));
    }
    if (switches.tcp) {
        TcpSample empty;
        // The empty sample gives empty connections, so this also sets `tcp_rows` to the entries
        // the first refresh is compared with.
        QUARVEL_TRY(build_tcp(schemas, empty, sections));
    }
    if (switches.udp) {
        UdpSample empty;
        QUARVEL_TRY(build_udp(schemas, empty, sections));
    }
    QUARVEL_TRY_ASSIGN(auto first, joined_sections(schemas.layout, sections));
    auto tables = std::make_shared<RefreshedTableProvider>(std::move(descriptor), std::move(first));
    return std::make_shared<NetworkGroup>(std::move(schemas), switches, std::move(sections),
                                          std::move(tables));
}

NetworkGroup::NetworkGroup(NetworkSchemas schemas, NetworkSwitches switches, Sections sections,
                           std::shared_ptr<RefreshedTableProvider> tables)
    : schemas_(std::move(schemas)), switches_(switches), tables_(std::move(tables)),
      sections_(std::move(sections)) {}

ManagedResult<void> NetworkGroup::publish(SectionResult<IpSample> ip, SectionResult<TcpSample> tcp,
                                          SectionResult<UdpSample> udp, std::uint32_t now) {
    // All changes go to a copy, so a failed join or provider publish leaves `sections_` as it was.
    auto working = sections_;
    std::optional<ManagedObjectError> first_error;
    // Only the first error in the order ip, tcp, udp is kept. Later sections are still built, and
    // any that succeed are published.
    const auto keep_first = [&](ManagedObjectError error) {
        if (!first_error) {
            first_error = std::move(error);
        }
    };
    // An absent result leaves that section's previous tables in place.
    if (ip) {
        auto built = build_collected(*ip, [&](const IpSample& sample) {
            return build_ip_section(schemas_, switches_.address_translation, switches_.ip, sample,
                                    working.memory ? &*working.memory : nullptr, now);
        });
        if (built) {
            working.ip = shared(std::move(built->instances));
            working.memory = std::move(built->memory);
        } else {
            keep_first(std::move(built.error()));
        }
    }
    // A section's scalars and rows are replaced together, or neither is.
    if (tcp) {
        auto built = build_collected(
            *tcp, [&](TcpSample& sample) { return build_tcp(schemas_, sample, working); });
        if (!built) {
            keep_first(std::move(built.error()));
        }
    }
    if (udp) {
        auto built = build_collected(
            *udp, [&](UdpSample& sample) { return build_udp(schemas_, sample, working); });
        if (!built) {
            keep_first(std::move(built.error()));
        }
    }
    QUARVEL_TRY_ASSIGN(auto merged, joined_sections(schemas_.layout, working));
    // If this fails, the error is returned in place of any error collected above, and nothing is
    // kept.
    QUARVEL_TRY(tables_->publish(std::move(merged)));
    sections_ = std::move(working);
    if (first_error) {
        // The successful sections have already been published when this error is returned.
        return std::unexpected(std::move(*first_error));
    }
    return {};
}

} // namespace quarvel::agent::mib2

#include "agent/network/mib2/network_group.hpp"

#include <cstddef>
#include <span>
#include <vector>

#include "agent/framework/builtin.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

ProviderDescriptor network_descriptor(NetworkSwitches switches) {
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
    if (!collected) {
        return std::unexpected(std::move(collected.error()));
    }
    return build(*collected);
}

std::shared_ptr<const NetworkInstances> shared(NetworkInstances instances) {
    return std::make_shared<const NetworkInstances>(std::move(instances));
}

} // namespace

ManagedResult<SnapshotTable> merge_sections(const NetworkGroup::Sections& sections) {
    using Instance = std::pair<snmp::Oid, snmp::Value>;
    std::vector<std::span<const Instance>> rests;
    std::size_t total = 0;
    for (const auto* section : {sections.ip.get(), sections.tcp.get(), sections.udp.get()}) {
        if (section != nullptr) {
            rests.emplace_back(*section);
            total += section->size();
        }
    }
    // Each section is sorted without repeats: taking the least next OID of the sections each time
    // copies them in order (so the table needs no sort), and an OID two sections share comes
    // twice in a row.
    SnapshotTable::Builder table;
    table.reserve(total);
    const snmp::Oid* previous = nullptr;
    while (true) {
        std::span<const Instance>* least = nullptr;
        for (auto& rest : rests) {
            if (!rest.empty() && (least == nullptr || rest.front().first < least->front().first)) {
                least = &rest;
            }
        }
        if (least == nullptr) {
            return std::move(table).build();
        }
        const auto& [oid, value] = least->front();
        if (previous != nullptr && *previous == oid) {
            return std::unexpected(duplicate_instance(oid));
        }
        table.add(oid, value);
        previous = &oid;
        *least = least->subspan(1);
    }
}

ManagedResult<std::shared_ptr<NetworkGroup>> NetworkGroup::create(const mib::MibRegistry& mibs,
                                                                  NetworkSwitches switches) {
    QUARVEL_TRY_ASSIGN(auto schemas, NetworkSchemas::create(mibs));
    Sections sections;
    if (switches.ip_section()) {
        QUARVEL_TRY_ASSIGN(auto ip, build_ip_section(schemas, switches.address_translation,
                                                     switches.ip, IpSample{}, nullptr, 0));
        sections.ip = shared(std::move(ip.instances));
    }
    if (switches.tcp) {
        QUARVEL_TRY_ASSIGN(auto tcp, build_tcp_instances(schemas, TcpSample{}));
        sections.tcp = shared(std::move(tcp));
    }
    if (switches.udp) {
        QUARVEL_TRY_ASSIGN(auto udp, build_udp_instances(schemas, UdpSample{}));
        sections.udp = shared(std::move(udp));
    }
    QUARVEL_TRY_ASSIGN(auto first, merge_sections(sections));
    return std::make_shared<NetworkGroup>(std::move(schemas), switches, std::move(sections),
                                          std::move(first));
}

NetworkGroup::NetworkGroup(NetworkSchemas schemas, NetworkSwitches switches, Sections sections,
                           SnapshotTable first)
    : descriptor_(network_descriptor(switches)), schemas_(std::move(schemas)), switches_(switches),
      sections_(std::move(sections)), table_(std::move(first)) {}

void NetworkGroup::set_registration(RegistrationHandle handle) {
    table_.set_registration(std::move(handle));
}

ManagedResult<void> NetworkGroup::publish(SectionResult<IpSample> ip, SectionResult<TcpSample> tcp,
                                          SectionResult<UdpSample> udp, std::uint32_t now) {
    auto working = sections_;
    std::optional<ManagedObjectError> first_error;
    const auto keep_first = [&](ManagedObjectError error) {
        if (!first_error) {
            first_error = std::move(error);
        }
    };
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
    if (tcp) {
        auto built = build_collected(
            *tcp, [&](const TcpSample& sample) { return build_tcp_instances(schemas_, sample); });
        if (built) {
            working.tcp = shared(std::move(*built));
        } else {
            keep_first(std::move(built.error()));
        }
    }
    if (udp) {
        auto built = build_collected(
            *udp, [&](const UdpSample& sample) { return build_udp_instances(schemas_, sample); });
        if (built) {
            working.udp = shared(std::move(*built));
        } else {
            keep_first(std::move(built.error()));
        }
    }
    QUARVEL_TRY_ASSIGN(auto merged, merge_sections(working));
    QUARVEL_TRY(table_.publish(std::move(merged)));
    sections_ = std::move(working);
    if (first_error) {
        return std::unexpected(std::move(*first_error));
    }
    return {};
}

} // namespace quarvel::agent::mib2

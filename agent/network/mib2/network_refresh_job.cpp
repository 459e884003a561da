/*
 * Creates the network group, registers its table provider with the registry, and wraps the group
 * in a sectioned periodic job made of an ip, a tcp and a udp section plus a publish step. Every
 * section's collector closure shares the one collectors object, and the publish callback forwards
 * the three section results with the refresh time to the group's publish.
 */
#include "agent/network/mib2/network_refresh_job.hpp"

#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

// The section `name` collected by `collect` when `enabled`, else off.
template <class Sample>
Section<Sample> section(const char* name, bool enabled, runtime::Duration time_limit,
                        CollectFunction<Sample> collect) {
    // A section that is off gets an empty CollectFunction but keeps its name and time limit.
    return {.name = name,
            .run = enabled ? std::move(collect) : CollectFunction<Sample>(),
            .time_limit = time_limit};
}

} // namespace

ManagedResult<GroupRefresh<NetworkGroup>>
create_network_refresh(ManagedObjectRegistry& registry, NetworkSettings settings,
                       RefreshClock::TimePoint start,
                       std::shared_ptr<const NetworkCollectors> collectors, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto group, NetworkGroup::create(registry.mib(), settings.switches));
    // Registration happens before the job is made, so the tables built from empty samples are
    // served even when the first refresh fails.
    QUARVEL_TRY(register_group(registry, group->tables()));
    const auto& switches = settings.switches;
    const auto limit = settings.collection_timeout;
    using Job = SectionedGroup<IpSample, TcpSample, UdpSample>;
    auto job = std::make_shared<const Job>(
        GroupSchedule{.name = "network",
                      .clock = clock,
                      .start = start,
                      .period = settings.refresh_interval,
                      .start_up = StartUpRefresh::AtBinding},
        section<IpSample>("network ip", switches.ip_section(), limit,
                          [collectors] { return collectors->collect_ip(); }),
        section<TcpSample>("network tcp", switches.tcp, limit,
                           [collectors] { return collectors->collect_tcp(); }),
        section<UdpSample>("network udp", switches.udp, limit,
                           [collectors] { return collectors->collect_udp(); }),
        [group](Job::Sections sections, std::uint32_t now) {
            auto& [ip, tcp, udp] = sections;
            return group->publish(std::move(ip), std::move(tcp), std::move(udp), now);
        });
    return GroupRefresh<NetworkGroup>{std::move(group), std::move(job)};
}

} // namespace quarvel::agent::mib2

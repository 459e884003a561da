#pragma once

// The one shape of a periodically refreshed group. A group hands the kit its collect function
// (blocking work that gives one sample; the kit runs it on the blocking pool, never two runs at
// once, under the group's time limit when it has one) and its publish step (the sample written
// into the group's tables with TableRows, published through its RefreshedTableProvider, its
// changes stamped with the time given). A group whose collection comes in sections that fail
// apart hands one collect function per section, and its publish step takes each section's
// outcome. The kit's job does the rest: the schedule, the skipped ticks, the start-up refresh,
// the order of the publications.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "agent/runtime/time.hpp"
#include "agent/runtime/wait_all.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {

// Blocking work giving one sample (or one section's). Runs never overlap, and each ends before the
// next begins, so what it keeps from one run to the next needs no lock.
template <class Sample>
using CollectFunction = std::function<ManagedResult<Sample>()>;

// Serves a sample from now on, its changes stamped `now` (TimeTicks since the agent started); a
// sample that does not fit, or that the registry refuses, changes nothing. Calls never overlap.
template <class Sample>
using PublishStep = std::function<ManagedResult<void>(Sample sample, std::uint32_t now)>;

// The collection of a group refreshed from one collection.
template <class Sample>
struct Collect {
    CollectFunction<Sample> run;
    // Runs instead of `run` for the start-up refresh at binding when set.
    CollectFunction<Sample> run_at_start_up = {};
    // A run not done by then is abandoned (and the collection skipped until it ends).
    std::optional<runtime::Duration> time_limit = std::nullopt;
};

// A group refreshed from one collection, named for the group: a refresh whose collection fails
// publishes nothing.
template <class Sample>
class PeriodicGroup final : public PeriodicJob {
public:
    PeriodicGroup(GroupSchedule schedule, Collect<Sample> collect, PublishStep<Sample> publish)
        : PeriodicJob(schedule, {std::make_shared<Collection>(schedule.name, schedule.clock,
                                                              collect.time_limit)}),
          run_(shared(std::move(collect.run))),
          run_at_start_up_(collect.run_at_start_up ? shared(std::move(collect.run_at_start_up))
                                                   : run_),
          publish_(std::move(publish)) {}

private:
    using Shared = std::shared_ptr<const CollectFunction<Sample>>;

    static Shared shared(CollectFunction<Sample> function) {
        return std::make_shared<const CollectFunction<Sample>>(std::move(function));
    }

    // PeriodicJob
    asio::awaitable<ManagedResult<Publication>> collect(const Claims& claims,
                                                        RefreshOccasion occasion) const override {
        // The blocking run shares the function, which may outlive the job.
        auto run = [function = occasion == RefreshOccasion::StartUp ? run_at_start_up_ : run_] {
            return (*function)();
        };
        auto running = collection(0).run(*claims[0], std::move(run));
        QUARVEL_CO_AWAIT_TRY_ASSIGN(auto sample, std::move(running));
        co_return Publication([this, sample = std::move(sample)](std::uint32_t now) mutable {
            return publish_(std::move(sample), now);
        });
    }

    Shared run_;
    Shared run_at_start_up_;
    PublishStep<Sample> publish_;
};

// One section's outcome of a refresh: none (the section is off), its sample or its error (it
// failed, outlived its time limit, or was skipped while its previous run was in flight).
template <class Sample>
using SectionResult = std::optional<ManagedResult<Sample>>;

// One section of a group collected in sections.
template <class Sample>
struct Section {
    // Names the section's collection in the warn line of a skipped run.
    std::string name;
    // Empty when the section is off.
    CollectFunction<Sample> run;
    std::optional<runtime::Duration> time_limit = std::nullopt;
};

// A group whose sections are collected side by side, each with a collection of its own, and
// published together: a section that fails (or is skipped) is handed to the publish step as its
// error, so that the group keeps that section's previous instances while the others move on.
template <class... Samples>
class SectionedGroup final : public PeriodicJob {
public:
    using Sections = std::tuple<SectionResult<Samples>...>;

    SectionedGroup(GroupSchedule schedule, Section<Samples>... sections,
                   PublishStep<Sections> publish)
        : PeriodicJob(schedule, {collection_of(schedule, sections)...}),
          runs_(shared(std::move(sections.run))...), publish_(std::move(publish)) {}

private:
    template <class Sample>
    using Shared = std::shared_ptr<const CollectFunction<Sample>>;

    // A section that is off is never claimed: it has no collection.
    template <class Sample>
    static std::shared_ptr<Collection> collection_of(const GroupSchedule& schedule,
                                                     const Section<Sample>& section) {
        if (!section.run) {
            return nullptr;
        }
        return std::make_shared<Collection>(section.name, schedule.clock, section.time_limit);
    }

    template <class Sample>
    static Shared<Sample> shared(CollectFunction<Sample> function) {
        if (!function) {
            return nullptr;
        }
        return std::make_shared<const CollectFunction<Sample>>(std::move(function));
    }

    template <std::size_t I>
    asio::awaitable<std::tuple_element_t<I, Sections>> collect_section(const Claims& claims) const {
        const auto& function = std::get<I>(runs_);
        if (!function) {
            co_return std::nullopt;
        }
        const auto& claim = claims[I];
        if (!claim) {
            co_return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        auto running = collection(I).run(*claim, [function] { return (*function)(); });
        co_return co_await std::move(running);
    }

    template <std::size_t... I>
    asio::awaitable<Sections> collect_sections(const Claims& claims,
                                               std::index_sequence<I...>) const {
        auto all = runtime::wait_all(collect_section<I>(claims)...);
        co_return co_await std::move(all);
    }

    // PeriodicJob
    asio::awaitable<ManagedResult<Publication>> collect(const Claims& claims,
                                                        RefreshOccasion) const override {
        auto collecting = collect_sections(claims, std::index_sequence_for<Samples...>{});
        auto sections = co_await std::move(collecting);
        co_return Publication([this, sections = std::move(sections)](std::uint32_t now) mutable {
            return publish_(std::move(sections), now);
        });
    }

    std::tuple<Shared<Samples>...> runs_;
    PublishStep<Sections> publish_;
};

// A group and the job that refreshes it.
template <class Group>
struct GroupRefresh {
    std::shared_ptr<Group> group;
    std::shared_ptr<const PeriodicJob> job;
};

// Writes a group's table from one sample, its changes stamped `now`.
template <class Sample>
using WriteRows = std::function<ManagedResult<SnapshotTable>(Sample sample, std::uint32_t now)>;

// A read-only group serving the one table `rows` writes from each sample: registers its provider
// for `descriptor` (serving no instance until the first publish) and makes its job, whose publish
// step hands each table written to the registry. A sample whose rows cannot be written, or that
// the registry refuses, changes nothing.
template <class Sample>
ManagedResult<GroupRefresh<RefreshedTableProvider>>
create_table_refresh(ManagedObjectRegistry& registry, ProviderDescriptor descriptor,
                     GroupSchedule schedule, Collect<Sample> collect, WriteRows<Sample> rows) {
    auto tables = std::make_shared<RefreshedTableProvider>(std::move(descriptor));
    QUARVEL_TRY(register_group(registry, tables));
    auto job = std::make_shared<const PeriodicGroup<Sample>>(
        std::move(schedule), std::move(collect),
        [tables, rows = std::move(rows)](Sample sample, std::uint32_t now) -> ManagedResult<void> {
            QUARVEL_TRY_ASSIGN(auto table, rows(std::move(sample), now));
            return tables->publish(std::move(table));
        });
    return GroupRefresh<RefreshedTableProvider>{std::move(tables), std::move(job)};
}

} // namespace quarvel::agent

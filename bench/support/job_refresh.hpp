#pragma once

// One refresh of a periodic group's job as its task runs it: the collection on the runtime's
// blocking pool, then the publication into a registered group.

#include <benchmark/benchmark.h>

#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/runtime/runtime.hpp"
#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"

namespace quarvel::bench {

inline mib::MibRegistry builtin_mibs() {
    mib::MibRegistry mibs;
    for (const auto& text : mib::builtin_texts()) {
        (void)mibs.load_bytes(text.label, text.text, text.options());
    }
    return mibs;
}

// A registry of the built-in MIBs whose limits no scale point reaches.
inline agent::ManagedObjectRegistry builtin_registry() {
    return agent::ManagedObjectRegistry(builtin_mibs(), agent::RegistryLimits{
                                                            .max_providers = 100,
                                                            .max_objects_per_provider = 10000,
                                                            .max_instances_per_provider = 10000000,
                                                            .max_managed_instances = 10000000,
                                                            .max_traversal_candidates = 100000,
                                                        });
}

// Times one refresh of `job` per iteration, after a first one that has the registry index the
// group's instances, as the start-up refresh does in the agent.
inline void time_job_refresh(benchmark::State& state, const agent::PeriodicJob& job) {
    auto runtime = agent::runtime::Runtime::create({.io_threads = 1});
    if (!runtime || !(*runtime)->block_on(job.refresh())) {
        state.SkipWithError("no first refresh");
        return;
    }
    for (auto _ : state) {
        auto refreshed = (*runtime)->block_on(job.refresh());
        if (!refreshed || !*refreshed) {
            state.SkipWithError("refresh failed");
            return;
        }
    }
}

} // namespace quarvel::bench

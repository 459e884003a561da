#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::vacm {

// When `vacm.enabled` is on: serves the VACM tables over the configured rows, rewrites the managed
// VACM block when its text changed and makes the store's policy the registry's mandatory access
// policy.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::vacm

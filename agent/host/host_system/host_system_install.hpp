#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::host_system {

// When `hostSystem.enabled` is on: serves the hrSystem scalars, the initial-load device from the
// assembly's cell that the storage group writes, whichever of the two is installed first.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::host_system

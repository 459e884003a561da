#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::extend {

// When `extend.enabled` is on: serves NET-SNMP-EXTEND-MIB from the configured and managed
// extension rows, has reads wait for the command runs they make due, and starts the trigger job
// once the agent serves.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::extend

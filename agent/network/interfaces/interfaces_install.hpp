#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::interfaces {

// When `interfaces.enabled` is on: serves the interfaces group from the live host, collected once
// here and then by its job.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::interfaces

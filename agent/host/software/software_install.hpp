#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::software {

// When their switches are on: serves the running-software group, then the installed-software
// group.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::software

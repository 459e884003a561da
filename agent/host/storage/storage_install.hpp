#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::storage {

// When `storage.enabled` or `processor.enabled` is on: serves the storage and device tables,
// refreshed at the shorter interval of the switches on, and writes the initial-load device into
// the assembly's cell that the hrSystem group reads.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::storage

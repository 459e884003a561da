#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::usm {

// Creates the user store over the configured and persisted users and hands binding its users and
// its access policy; when `usmUsers.enabled` is on, also serves usmUserTable from it.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::usm

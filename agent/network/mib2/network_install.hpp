#pragma once

#include "agent/framework/provider_install.hpp"

namespace quarvel::agent::mib2 {

// When any of the address-translation, ip, tcp and udp switches is on: serves those groups, built
// from empty samples until their job's start-up refresh.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::mib2

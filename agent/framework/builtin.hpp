#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "agent/framework/registry/provider.hpp"

namespace quarvel::agent::builtin {

// The provider groups of the built-in object table.
enum class BuiltinGroup : std::uint8_t {
    System,
    Interfaces,
    At,
    Ip,
    Tcp,
    Udp,
    Storage,
    HostSystem,
    RunningSoftware,
    InstalledSoftware,
    UsmUsers,
    Vacm,
    Extend,
    Processor,
};

// A descriptor named `name` holding, in the built-in table's order, the objects and subtrees of
// the given groups.
ProviderDescriptor descriptor(std::string_view name, std::span<const BuiltinGroup> groups);
ProviderDescriptor descriptor(std::string_view name, std::initializer_list<BuiltinGroup> groups);
ProviderDescriptor descriptor(std::string_view name, BuiltinGroup group);

} // namespace quarvel::agent::builtin

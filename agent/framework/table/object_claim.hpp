#pragma once

// What a provider claims, as the registry resolved it, and the order of OIDs and arc spans.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "agent/framework/table/table_schema.hpp"
#include "mib/model.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent {

// Orders OIDs and arc spans arc by arc, a prefix before its extensions.
struct OidLess {
    using is_transparent = void;
    static std::span<const std::uint32_t> arcs(const snmp::Oid& oid) { return oid.arcs(); }
    static std::span<const std::uint32_t> arcs(std::span<const std::uint32_t> arcs) { return arcs; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const auto x = arcs(a);
        const auto y = arcs(b);
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    }
};

// One claimed scalar or column, without instance suffix.
struct ObjectClaim {
    snmp::Oid oid;
    std::shared_ptr<const mib::Syntax> syntax;                     // always with a resolved base
    std::shared_ptr<const std::vector<table::TableIndex>> indexes; // columns only
    bool scalar = false;
    bool writable = false;
};

} // namespace quarvel::agent

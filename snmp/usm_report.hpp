#pragma once

#include <cstdint>
#include <string_view>

#include "snmp/oid.hpp"

namespace quarvel::snmp {

// The kinds of USM Report the agent sends, each answered with one usmStats binding.
enum class UsmReportKind : std::uint8_t {
    UnsupportedSecurityLevel,
    NotInTimeWindow,
    UnknownUser,
    UnknownEngineId,
    WrongDigest,
    DecryptionError,
    Other,
};

// The variant name, e.g. "UnknownEngineId".
std::string_view report_kind_name(UsmReportKind kind);

// The usmStats object of the Report's one binding, e.g. .1.3.6.1.6.3.15.1.1.4.0 for
// UnknownEngineId.
Oid report_oid(UsmReportKind kind);

} // namespace quarvel::snmp

/*
 * Renders protocol errors as text. report_kind_name maps each USM report kind to a fixed name.
 * Error::message switches on the kind, reads the payload alternative that the matching factory
 * stored, and formats it. detail() serves the kinds that carry only text. The copy, move and
 * destructor members are defined here, defaulted, so their variant handling is compiled in this
 * one place.
 */
#include "snmp/error.hpp"

#include <fmt/format.h>

namespace quarvel::snmp {

std::string_view report_kind_name(UsmReportKind kind) {
    switch (kind) {
    case UsmReportKind::UnsupportedSecurityLevel:
        return "UnsupportedSecurityLevel";
    case UsmReportKind::NotInTimeWindow:
        return "NotInTimeWindow";
    case UsmReportKind::UnknownUser:
        return "UnknownUser";
    case UsmReportKind::UnknownEngineId:
        return "UnknownEngineId";
    case UsmReportKind::WrongDigest:
        return "WrongDigest";
    case UsmReportKind::DecryptionError:
        return "DecryptionError";
    case UsmReportKind::Other:
        return "Other";
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer,
    // since every named kind returns above.
    return "Other";
}

namespace error {

Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

std::string_view Error::detail() const {
    // get_if yields null for any alternative other than Text, so kinds such as Timeout or
    // Transport get an empty view instead of an exception.
    if (const auto* text = std::get_if<Text>(&payload_)) {
        return text->text;
    }
    return {};
}

std::string Error::message() const {
    switch (kind_) {
    case Kind::Config:
        return fmt::format("invalid configuration: {}", detail());
    case Kind::UnsupportedOperation: {
        // std::get relies on the factory pairing: unsupported_operation is the only builder of
        // this kind and always stores Unsupported, otherwise this would throw bad_variant_access.
        const auto& p = std::get<Unsupported>(payload_);
        return fmt::format("SNMP operation is not supported by {}: {}", version_name(p.version),
                           p.operation);
    }
    case Kind::InvalidOid:
        return fmt::format("invalid object identifier: {}", detail());
    case Kind::BerEncode:
        return fmt::format("BER encoding failed: {}", detail());
    case Kind::BerDecode:
        return fmt::format("BER decoding failed: {}", detail());
    case Kind::Timeout:
        return "SNMP request timed out";
    case Kind::Transport:
        // The text comes from the error_code's category, so system codes read as the platform's
        // own description.
        return fmt::format("transport error: {}", std::get<std::error_code>(payload_).message());
    case Kind::ResponseError: {
        const auto& p = std::get<StatusAt>(payload_);
        // The raw status number is printed alongside the name that ErrorStatus gives it.
        return fmt::format("SNMP response error {} ({}) at variable binding {}", p.status,
                           ErrorStatus::from_i32(p.status).to_string(), p.index);
    }
    case Kind::InvalidSetValue: {
        const auto& p = std::get<SetValue>(payload_);
        return fmt::format("invalid SET value at variable binding {} ({}): {}", p.position,
                           p.first, p.second);
    }
    case Kind::MessageTooLarge: {
        const auto& p = std::get<Sizes>(payload_);
        return fmt::format("encoded SNMP message is {} bytes, exceeding configured maximum {}",
                           p.length, p.maximum);
    }
    case Kind::Authentication:
        return "SNMPv3 authentication failed";
    case Kind::Privacy:
        return fmt::format("SNMPv3 privacy operation failed: {}", detail());
    case Kind::NotificationRejected:
        return fmt::format("notification was rejected: {}", detail());
    case Kind::Report: {
        const auto& p = std::get<ReportOf>(payload_);
        // An OID is present only when the error was built through the two-argument report()
        // factory.
        if (p.oid) {
            return fmt::format("SNMPv3 report: {} ({})", report_kind_name(p.kind), *p.oid);
        }
        return fmt::format("SNMPv3 report: {}", report_kind_name(p.kind));
    }
    case Kind::ResponseMismatch:
        return "response did not match the outstanding request";
    case Kind::NonIncreasingOid: {
        const auto& p = std::get<OidPair>(payload_);
        return fmt::format("agent returned a non-increasing OID: previous {}, received {}",
                           p.previous, p.received);
    }
    case Kind::TraversalExceeded: {
        const auto& p = std::get<Limit>(payload_);
        return fmt::format("traversal exceeded the configured {} limit ({})", p.name, p.value);
    }
    case Kind::WorkerStopped:
        return "blocking client worker stopped";
    }
    // Reached only for a Kind value outside the enumerators, and gives an empty string.
    return {};
}

// Streams the same text as message(), so stream output and fmt output agree.
std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

} // namespace error
} // namespace quarvel::snmp

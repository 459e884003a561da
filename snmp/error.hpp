/*
 * Defines the protocol library's one error type as a kind tag plus a variant payload. Each static
 * factory pairs one Kind with exactly one payload alternative. The private constructor stops
 * callers from building any other pairing, and message() relies on this when it reads the payload
 * with std::get. Equality compares kind and payload through defaulted operators. Result<T> wraps
 * the type in std::expected, and the fmt formatter prints message().
 */
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "snmp/oid.hpp"
#include "snmp/pdu.hpp"
#include "snmp/usm_report.hpp"

namespace quarvel::snmp::error {

// The protocol library's one error type. Every kind renders a fixed English text (message()).
class Error {
public:
    // One octet wide. message() switches over every enumerator, so a new kind needs a case there
    // as well as a factory here.
    enum class Kind : std::uint8_t {
        Config,
        UnsupportedOperation,
        InvalidOid,
        BerEncode,
        BerDecode,
        Timeout,
        Transport,
        ResponseError,
        InvalidSetValue,
        MessageTooLarge,
        Authentication,
        Privacy,
        NotificationRejected,
        Report,
        ResponseMismatch,
        NonIncreasingOid,
        TraversalExceeded,
        WorkerStopped,
    };

    // Config is the kind that system_random_u64 and AuthoritativeEngineRuntime::create return on
    // failure.
    static Error config(std::string message) { return {Kind::Config, Text{std::move(message)}}; }
    static Error unsupported_operation(SnmpVersion version, std::string operation) {
        return {Kind::UnsupportedOperation, Unsupported{version, std::move(operation)}};
    }
    static Error invalid_oid(std::string message) {
        return {Kind::InvalidOid, Text{std::move(message)}};
    }
    static Error ber_encode(std::string message) {
        return {Kind::BerEncode, Text{std::move(message)}};
    }
    static Error ber_decode(std::string message) {
        return {Kind::BerDecode, Text{std::move(message)}};
    }
    // Kinds with no data carry Empty, so the variant still holds an alternative that defaulted
    // equality can compare.
    static Error timeout() { return {Kind::Timeout, Empty{}}; }
    // The whole error_code is stored, so equality compares its category as well as its value.
    static Error transport(std::error_code code) { return {Kind::Transport, code}; }
    static Error response_error(std::int32_t status, std::int32_t index) {
        return {Kind::ResponseError, StatusAt{status, index}};
    }
    static Error invalid_set_value(std::uint64_t position, std::string first, std::string second) {
        return {Kind::InvalidSetValue, SetValue{position, std::move(first), std::move(second)}};
    }
    static Error message_too_large(std::uint64_t length, std::uint64_t maximum) {
        return {Kind::MessageTooLarge, Sizes{length, maximum}};
    }
    static Error authentication() { return {Kind::Authentication, Empty{}}; }
    static Error privacy(std::string message) { return {Kind::Privacy, Text{std::move(message)}}; }
    static Error notification_rejected(std::string message) {
        return {Kind::NotificationRejected, Text{std::move(message)}};
    }
    // Both report() overloads use Kind::Report. The OID is absent here and present in the next
    // overload, and message() prints it in parentheses when set.
    static Error report(UsmReportKind kind) { return {Kind::Report, ReportOf{kind, std::nullopt}}; }
    static Error report(UsmReportKind kind, Oid oid) {
        return {Kind::Report, ReportOf{kind, std::move(oid)}};
    }
    static Error response_mismatch() { return {Kind::ResponseMismatch, Empty{}}; }
    static Error non_increasing_oid(Oid previous, Oid received) {
        return {Kind::NonIncreasingOid, OidPair{std::move(previous), std::move(received)}};
    }
    static Error traversal_exceeded(std::string name, std::uint64_t value) {
        return {Kind::TraversalExceeded, Limit{std::move(name), value}};
    }
    static Error worker_stopped() { return {Kind::WorkerStopped, Empty{}}; }

    // Out of line: inlined, the payload's destruction swells every error path and makes g++ 12
    // warn about payload alternatives that cannot be active.
    Error(const Error&);
    Error(Error&&) noexcept;
    Error& operator=(const Error&);
    Error& operator=(Error&&) noexcept;
    ~Error();

    Kind kind() const { return kind_; }
    // The payload text of the kinds that carry one (Config, InvalidOid, BerEncode, BerDecode,
    // Privacy, NotificationRejected); empty otherwise.
    std::string_view detail() const;
    // The fixed display text.
    std::string message() const;

    // Defaulted equality needs every payload alternative to be comparable, which is why each
    // struct below defaults its own operator==.
    friend bool operator==(const Error&, const Error&) = default;

private:
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Unsupported {
        SnmpVersion version;
        std::string operation;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct StatusAt {
        std::int32_t status;
        std::int32_t index;
        friend bool operator==(const StatusAt&, const StatusAt&) = default;
    };
    // message() prints position first, then first in parentheses, then second.
    struct SetValue {
        std::uint64_t position;
        std::string first;
        std::string second;
        friend bool operator==(const SetValue&, const SetValue&) = default;
    };
    struct Sizes {
        std::uint64_t length;
        std::uint64_t maximum;
        friend bool operator==(const Sizes&, const Sizes&) = default;
    };
    struct ReportOf {
        UsmReportKind kind;
        std::optional<Oid> oid;
        friend bool operator==(const ReportOf&, const ReportOf&) = default;
    };
    struct OidPair {
        Oid previous;
        Oid received;
        friend bool operator==(const OidPair&, const OidPair&) = default;
    };
    struct Limit {
        std::string name;
        std::uint64_t value;
        friend bool operator==(const Limit&, const Limit&) = default;
    };
    using Payload = std::variant<Empty, Text, Unsupported, std::error_code, StatusAt, SetValue,
                                 Sizes, ReportOf, OidPair, Limit>;

    // Private, so only the factories above can choose a kind, which keeps kind and payload
    // consistent.
    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

} // namespace quarvel::snmp::error

namespace quarvel::snmp {
using error::Error;

// The result of a protocol-library operation.
template <typename T>
using Result = std::expected<T, Error>;
} // namespace quarvel::snmp

// Lets fmt::format take an Error directly. It formats message() through the inherited string_view
// formatter, so width and alignment specs apply to the text.
template <>
struct fmt::formatter<quarvel::snmp::error::Error> : fmt::formatter<std::string_view> {
    auto format(const quarvel::snmp::error::Error& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};

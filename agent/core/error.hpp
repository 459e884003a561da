#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "agent/core/managed_object_error.hpp"
#include "mib/error.hpp"
#include "snmp/error.hpp"

namespace quarvel::agent::error {

// An I/O failure: an operating-system error code, or a text of the agent's own for data it
// refuses to read or write (kind InvalidData) and for other failures such as a poisoned lock.
class IoError {
public:
    enum class Kind : std::uint8_t { Os, InvalidData, Other };

    static IoError os(std::error_code code) { return {Kind::Os, code, code.message()}; }
    static IoError last_os_error();
    static IoError invalid_data(std::string text) {
        return {Kind::InvalidData, {}, std::move(text)};
    }
    static IoError other(std::string text) { return {Kind::Other, {}, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The operating-system code of kind Os; empty otherwise.
    std::error_code code() const { return code_; }
    const std::string& message() const { return message_; }

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    IoError(Kind kind, std::error_code code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}

    Kind kind_;
    std::error_code code_;
    std::string message_;
};

// The agent's top-level error, returned by configuration loading, start-up and serving. The kind
// numbers are fixed; every kind renders a fixed text (message()). Errors of the libraries below
// are wrapped unchanged and display their own text.
class Error {
public:
    enum class Kind : std::uint8_t {
        Config = 0,
        Xml = 1,
        Mib = 2,
        Io = 3,
        Snmp = 4,
        ManagedObject = 5,
        Notification = 6,
    };

    // The one conversion of the libraries' errors: each is wrapped unchanged, so QUARVEL_TRY passes
    // them on to a caller that returns this error.
    Error(::quarvel::mib::MibError error) : Error(Kind::Mib, std::move(error)) {}
    Error(::quarvel::snmp::Error error) : Error(Kind::Snmp, std::move(error)) {}
    Error(ManagedObjectError error) : Error(Kind::ManagedObject, std::move(error)) {}

    static Error config(std::string text) { return {Kind::Config, Text{std::move(text)}}; }
    static Error xml(std::string text) { return {Kind::Xml, Text{std::move(text)}}; }
    static Error mib(::quarvel::mib::MibError error) { return Error(std::move(error)); }
    static Error io(IoError error) { return {Kind::Io, std::move(error)}; }
    static Error snmp(::quarvel::snmp::Error error) { return Error(std::move(error)); }
    static Error managed_object(ManagedObjectError error) { return Error(std::move(error)); }
    static Error notification(std::string text) {
        return {Kind::Notification, Text{std::move(text)}};
    }

    Kind kind() const { return kind_; }
    // The payload text of Config, Xml and Notification; empty otherwise.
    std::string_view detail() const;
    // The wrapped error of kind Mib, Io, Snmp or ManagedObject; null for the other kinds.
    const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
    const ::quarvel::snmp::Error* snmp_error() const {
        return std::get_if<::quarvel::snmp::Error>(&payload_);
    }
    const ::quarvel::mib::MibError* mib_error() const {
        return std::get_if<::quarvel::mib::MibError>(&payload_);
    }
    const ManagedObjectError* managed_object_error() const {
        return std::get_if<ManagedObjectError>(&payload_);
    }
    // The fixed display text.
    std::string message() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    using Payload = std::variant<Text, IoError, ::quarvel::snmp::Error, ::quarvel::mib::MibError,
                                 ManagedObjectError>;

    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

} // namespace quarvel::agent::error

namespace quarvel::agent {
using error::Error;
using error::IoError;

// The result of an agent operation.
template <typename T>
using Result = std::expected<T, Error>;
} // namespace quarvel::agent

template <>
struct fmt::formatter<quarvel::agent::error::Error> : fmt::formatter<std::string_view> {
    auto format(const quarvel::agent::error::Error& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};

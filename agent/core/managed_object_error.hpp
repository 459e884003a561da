#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "snmp/pdu.hpp"

namespace quarvel::agent {

// The error of every provider, of the registry, of table schemas and of the platform helpers.
// Each kind renders a fixed English text and maps to one SNMP error status.
class ManagedObjectError {
public:
    enum class Kind : std::uint8_t {
        Schema,
        RegistrationConflict,
        InvalidValue,
        NotWritable,
        ResourceUnavailable,
        OperationFailed,
        LimitExceeded,
        SetFailed,
    };

    static ManagedObjectError schema(std::string text) { return {Kind::Schema, std::move(text)}; }
    static ManagedObjectError registration_conflict(std::string text) {
        return {Kind::RegistrationConflict, std::move(text)};
    }
    static ManagedObjectError invalid_value(std::string text) {
        return {Kind::InvalidValue, std::move(text)};
    }
    static ManagedObjectError not_writable() { return {Kind::NotWritable, {}}; }
    static ManagedObjectError resource_unavailable() { return {Kind::ResourceUnavailable, {}}; }
    static ManagedObjectError operation_failed() { return {Kind::OperationFailed, {}}; }
    static ManagedObjectError limit_exceeded(std::string text) {
        return {Kind::LimitExceeded, std::move(text)};
    }
    // `index` is the 1-based position of the failing binding.
    static ManagedObjectError set_failed(std::string message, snmp::ErrorStatus status,
                                         std::uint32_t index) {
        ManagedObjectError error{Kind::SetFailed, std::move(message)};
        error.status_ = status;
        error.index_ = index;
        return error;
    }

    Kind kind() const { return kind_; }
    // The payload text (for SetFailed, its message); empty for the kinds without one.
    const std::string& detail() const { return text_; }
    // SetFailed only: the 1-based binding position; 0 for every other kind.
    std::uint32_t set_index() const { return index_; }
    snmp::ErrorStatus error_status() const;
    std::string to_string() const;

    friend bool operator==(const ManagedObjectError&, const ManagedObjectError&) = default;

private:
    ManagedObjectError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    snmp::ErrorStatus status_ = snmp::ErrorStatus::NoError;
    std::uint32_t index_ = 0;
};

std::ostream& operator<<(std::ostream& out, const ManagedObjectError& error);

template <typename T>
using ManagedResult = std::expected<T, ManagedObjectError>;

} // namespace quarvel::agent

template <>
struct fmt::formatter<quarvel::agent::ManagedObjectError> : fmt::formatter<std::string_view> {
    auto format(const quarvel::agent::ManagedObjectError& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};

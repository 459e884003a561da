/*
 * Maps each managed-object error kind to the SNMP error status a response carries and to its
 * display text. SetFailed reports the status and binding index it was built with. The stream
 * operator prints the same text as to_string().
 */
#include "agent/core/managed_object_error.hpp"

namespace quarvel::agent {

snmp::ErrorStatus ManagedObjectError::error_status() const {
    switch (kind_) {
    case Kind::InvalidValue:
        return snmp::ErrorStatus::WrongValue;
    case Kind::NotWritable:
        return snmp::ErrorStatus::NotWritable;
    case Kind::ResourceUnavailable:
    // Both kinds answer resourceUnavailable; only their texts tell them apart.
    case Kind::LimitExceeded:
        return snmp::ErrorStatus::ResourceUnavailable;
    case Kind::SetFailed:
        // Returns the status given to set_failed() unchanged.
        return status_;
    case Kind::Schema:
    case Kind::RegistrationConflict:
    case Kind::OperationFailed:
        break;
    }
    // Schema, RegistrationConflict, OperationFailed and any value outside the enumerators all
    // answer GenErr.
    return snmp::ErrorStatus::GenErr;
}

std::string ManagedObjectError::to_string() const {
    switch (kind_) {
    case Kind::Schema:
        return fmt::format("managed-object schema error: {}", text_);
    case Kind::RegistrationConflict:
        return fmt::format("managed-object registration conflict: {}", text_);
    case Kind::InvalidValue:
        return fmt::format("managed-object value is invalid: {}", text_);
    case Kind::NotWritable:
        return "managed object is not writable";
    case Kind::ResourceUnavailable:
        return "managed-object resource is unavailable";
    case Kind::OperationFailed:
        return "managed-object operation failed";
    case Kind::LimitExceeded:
        return fmt::format("managed-object limit exceeded: {}", text_);
    case Kind::SetFailed:
        // For set_failed("x", CommitFailed, 2) this gives "managed-object SET failed with
        // commitFailed at variable binding 2: x".
        return fmt::format("managed-object SET failed with {} at variable binding {}: {}",
                           status_.to_string(), index_, text_);
    }
    return "managed-object operation failed";
}

std::ostream& operator<<(std::ostream& out, const ManagedObjectError& error) {
    return out << error.to_string();
}

} // namespace quarvel::agent

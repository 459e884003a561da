/*
 * Renders the agent's top-level errors as text. Config, Xml, Io and Notification put a fixed
 * prefix before their payload text. Mib, Snmp and ManagedObject show the wrapped library error's
 * own message. The stream operator prints that same text.
 */
#include "agent/core/error.hpp"

#include <cerrno>

namespace quarvel::agent::error {

IoError IoError::last_os_error() {
    // errno is read when this is called, so call it straight after the failing system call, before
    // anything else can change errno.
    return os(std::error_code(errno, std::system_category()));
}

std::string_view Error::detail() const {
    if (const auto* text = std::get_if<Text>(&payload_)) {
        return text->text;
    }
    return {};
}

std::string Error::message() const {
    switch (kind_) {
    case Kind::Config:
        return fmt::format("invalid agent configuration: {}", detail());
    case Kind::Xml:
        return fmt::format("agent configuration XML is invalid: {}", detail());
    case Kind::Mib:
        // These three kinds add no prefix; the dereference depends on the payload matching the
        // kind, which the header's constructors keep.
        return mib_error()->message();
    case Kind::Io:
        return fmt::format("agent I/O failed: {}", io_error()->message());
    case Kind::Snmp:
        return snmp_error()->message();
    case Kind::ManagedObject:
        return managed_object_error()->to_string();
    case Kind::Notification:
        return fmt::format("notification delivery failed: {}", detail());
    }
    // Reached only for a kind value outside the enumerators, giving an empty text.
    return {};
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.message();
}

} // namespace quarvel::agent::error

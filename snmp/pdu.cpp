/*
 * Gives protocol versions, PDU kinds and error-status values their display names and the PDU kinds
 * their BER tags, and prints a whole Pdu. The name and tag tables are indexed by the enumerator's
 * position, so they must stay in PduType order.
 */
#include "snmp/pdu.hpp"

#include <array>

#include <fmt/format.h>

namespace quarvel::snmp {

std::string_view version_name(SnmpVersion version) {
    switch (version) {
    case SnmpVersion::V1:
        return "V1";
    case SnmpVersion::V2c:
        return "V2c";
    case SnmpVersion::V3:
        return "V3";
    }
    // This line is reached only for a value outside the three enumerators, such as one cast from a
    // wire number.
    return "V?";
}

std::string_view pdu_type_name(PduType type) {
    static constexpr std::array<std::string_view, 8> names = {
        "Get", "GetNext", "Set", "GetBulk", "Response", "Inform", "V2Trap", "Report"};
    // The table is indexed by enumerator position, Get through Report.
    return names[static_cast<std::size_t>(type)];
}

std::uint8_t pdu_tag(PduType type) {
    // The tags follow PduType order, not tag order. Set takes 0xA3 and Response takes 0xA2, even
    // though Response comes after GetBulk in the enum.
    static constexpr std::array<std::uint8_t, 8> tags = {0xA0, 0xA1, 0xA3, 0xA5,
                                                         0xA2, 0xA6, 0xA7, 0xA8};
    return tags[static_cast<std::size_t>(type)];
}

std::string ErrorStatus::to_string() const {
    static constexpr std::array<std::string_view, 19> names = {
        "noError",          "tooBig",        "noSuchName",        "badValue",
        "readOnly",         "genErr",        "noAccess",          "wrongType",
        "wrongLength",      "wrongEncoding", "wrongValue",        "noCreation",
        "inconsistentValue", "resourceUnavailable", "commitFailed", "undoFailed",
        "authorizationError", "notWritable", "inconsistentName"};
    // is_named covers 0 through 18, which matches the 19 names exactly. Any other number, such as
    // 19 or -1, prints as "unknownStatus(19)" or "unknownStatus(-1)".
    if (is_named()) {
        return std::string(names[static_cast<std::size_t>(value_)]);
    }
    return fmt::format("unknownStatus({})", value_);
}

std::ostream& operator<<(std::ostream& out, ErrorStatus status) { return out << status.to_string(); }

std::ostream& operator<<(std::ostream& out, const Pdu& pdu) {
    out << pdu_type_name(pdu.pdu_type) << "{request_id=" << pdu.request_id
        << ", error_status=" << pdu.error_status << ", error_index=" << pdu.error_index
        << ", varbinds=[";
    for (std::size_t i = 0; i < pdu.varbinds.size(); ++i) {
        // A separator is written before every varbind except the first, so three bindings print as
        // "a, b, c".
        out << (i ? ", " : "") << pdu.varbinds[i];
    }
    return out << "]}";
}

} // namespace quarvel::snmp

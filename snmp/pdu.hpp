#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/value.hpp"

namespace quarvel::snmp {

// Protocol version; the numeric value is the wire version number.
enum class SnmpVersion : std::uint8_t { V1 = 0, V2c = 1, V3 = 3 };

// "V1", "V2c" or "V3".
std::string_view version_name(SnmpVersion version);

// PDU kinds. The SNMPv1 Trap-PDU (tag 0xA4) has no kind: the PDU decoder refuses it.
enum class PduType : std::uint8_t { Get, GetNext, Set, GetBulk, Response, Inform, V2Trap, Report };

std::string_view pdu_type_name(PduType type);
std::uint8_t pdu_tag(PduType type);

// The PDU record. For GetBulk, error_status carries non-repeaters and error_index carries
// max-repetitions.
struct Pdu {
    std::vector<VarBind> varbinds;
    std::int32_t request_id = 0;
    std::int32_t error_status = 0;
    std::int32_t error_index = 0;
    PduType pdu_type = PduType::Get;

    friend bool operator==(const Pdu&, const Pdu&) = default;
};

std::ostream& operator<<(std::ostream& out, const Pdu& pdu);

// SNMP error-status values; any number outside 0..18 is carried as itself and shows as
// "unknownStatus(n)".
class ErrorStatus {
public:
    enum Named : std::int32_t {
        NoError = 0,
        TooBig = 1,
        NoSuchName = 2,
        BadValue = 3,
        ReadOnly = 4,
        GenErr = 5,
        NoAccess = 6,
        WrongType = 7,
        WrongLength = 8,
        WrongEncoding = 9,
        WrongValue = 10,
        NoCreation = 11,
        InconsistentValue = 12,
        ResourceUnavailable = 13,
        CommitFailed = 14,
        UndoFailed = 15,
        AuthorizationError = 16,
        NotWritable = 17,
        InconsistentName = 18,
    };

    constexpr ErrorStatus(Named named) : value_(named) {}
    static constexpr ErrorStatus from_i32(std::int32_t value) { return ErrorStatus(value); }

    constexpr std::int32_t value() const { return value_; }
    constexpr bool is_named() const { return value_ >= 0 && value_ <= 18; }
    std::string to_string() const;

    friend constexpr bool operator==(ErrorStatus, ErrorStatus) = default;

private:
    explicit constexpr ErrorStatus(std::int32_t value) : value_(value) {}
    std::int32_t value_;
};

std::ostream& operator<<(std::ostream& out, ErrorStatus status);

// A community string: owned octets.
class Community {
public:
    Community() = default;
    explicit Community(Bytes octets) : octets_(std::move(octets)) {}
    static Community from(std::string_view text) { return Community(Bytes(text.begin(), text.end())); }

    const Bytes& octets() const { return octets_; }
    friend bool operator==(const Community&, const Community&) = default;

private:
    Bytes octets_;
};

} // namespace quarvel::snmp

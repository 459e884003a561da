/*
 * Maps each USM Report kind to the usmStats counter OID that its Report binds.
 */
#include "snmp/usm_report.hpp"

namespace quarvel::snmp {

Oid report_oid(UsmReportKind kind) {
    // usmStats (RFC 3414): .1.3.6.1.6.3.15.1.1.{n}.0; Other shares decryptionErrors.
    Oid::Arc arc = 6;
    switch (kind) {
    case UsmReportKind::UnsupportedSecurityLevel:
        arc = 1;
        break;
    case UsmReportKind::NotInTimeWindow:
        arc = 2;
        break;
    case UsmReportKind::UnknownUser:
        arc = 3;
        break;
    case UsmReportKind::UnknownEngineId:
        arc = 4;
        break;
    case UsmReportKind::WrongDigest:
        arc = 5;
        break;
    case UsmReportKind::DecryptionError:
    case UsmReportKind::Other:
        break;
    }
    return Oid{1, 3, 6, 1, 6, 3, 15, 1, 1, arc, 0};
}

} // namespace quarvel::snmp

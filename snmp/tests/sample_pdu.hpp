#pragma once

#include "snmp/pdu.hpp"

namespace quarvel::snmp::testing_pdu {

// A request of `type` for sysDescr.0, with request ID 4242.
inline Pdu get_pdu(PduType type = PduType::Get) {
    Pdu pdu;
    pdu.pdu_type = type;
    pdu.request_id = 4242;
    pdu.varbinds.push_back(VarBind{Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::null()});
    return pdu;
}

} // namespace quarvel::snmp::testing_pdu

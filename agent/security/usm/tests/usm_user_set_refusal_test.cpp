// Every refusal of a usmUserTable SET carries its message, its error status and the position of
// the binding among those handed to the provider, and leaves the store unchanged.

#include <gtest/gtest.h>

#include "agent/security/usm/tests/usm_user_table_fixture.hpp"

namespace quarvel::agent::usm {
namespace {

using namespace testing;
using snmp::ErrorStatus;

// Wraps an OID as a SET value for the clone-from and protocol columns.
snmp::Value oid_value(snmp::Oid oid) {
    return snmp::Value::object_identifier(std::move(oid));
}

// One SET expected to be refused: the bindings in request order, plus the exact message, error
// status and position that the refusal must carry.
struct RefusalCase {
    // Readable case name, also turned into the test's parameter suffix.
    const char* name;
    std::vector<snmp::VarBind> bindings;
    const char* message;
    ErrorStatus status;
    // Counts bindings from 1: "stale spin lock before the rows" expects 2, the spin-lock binding
    // that comes second.
    std::uint32_t position;
    // A USM request by admin unless a case overrides it with another user or a non-USM context.
    RequestContext context = usm_context("admin");
};

// An authenticated user without privacy. Cases use it to try switching to SHA-1 auth and to try
// adding privacy to a user that has none.
snmp::AgentUsmUser md5_user(std::string name) {
    return {snmp::UsmCredentials::authenticated(std::move(name), snmp::UsmAuthProtocol::HmacMd5,
                                                snmp::SecretBytes::from_text("md5-password"))};
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Each case starts from a new table, so no case sees another's changes.
TEST_P(Refusals, NameMessageStatusAndPosition) {
    // sleeper is a clone of admin put notInService, so cases can name a row that exists but is not
    // active.
    auto sleeper = clone("sleeper", "admin");
    sleeper.status = RowStatus::not_in_service;
    UsmTable table({priv_user("admin", "admin-password"), md5_user("md5"), plain_user("guest"),
                    plain_user(" padded")},
                   {clone("copy", "admin"), sleeper});
    // Copies the whole state so the last check proves the refusal left the store unchanged.
    const auto before = *table.store->current();
    const auto& c = GetParam();
    // The refusal is compared whole against the expected status, position and message, so a
    // mismatch in any one fails.
    const auto error = table.refusal(c.context, c.bindings);
    EXPECT_EQ(error, set_error(c.status, c.position, c.message));
    EXPECT_EQ(*table.store->current(), before);
}

// Forty 'k' octets; the own-key cases use it where the refusal comes from the requester or the row
// state.
const auto key40 = octets(std::string(40, 'k'));
// An engine id different from the fixture's, so clone-from names a row under another engine.
const auto other_engine = snmp::Bytes{1, 2, 3, 4, 5};

// An empty context stands for a non-USM request in the own-key case.
RequestContext v2c() {
    return RequestContext{};
}

// Cases run column by column, usually a wrong-type value first, then values refused outright, then
// inconsistent ones. Different values can share one message: storage type 5 gets the same refusal
// as 3 without a file, and status 0, 3 and 7 all give "invalid RowStatus transition". "clone-from
// a row of the same SET" fails at 2 because row "a" from the first binding is not active when "b"
// names it.
INSTANTIATE_TEST_SUITE_P(
    UsmUserTable, Refusals,
    ::testing::Values(
        RefusalCase{"spin lock not a number",
                    {bind(spin_lock_oid, octets(std::string("x")))},
                    "spin lock requires Integer32",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{
            "stale spin lock before the rows",
            {bind(instance(3, "admin"), octets(std::string("x"))), bind(spin_lock_oid, number(5))},
            "spin lock changed",
            ErrorStatus::InconsistentValue,
            2},
        RefusalCase{"second spin lock binding",
                    {bind(spin_lock_oid, number(0)), bind(spin_lock_oid, number(0))},
                    "spin lock changed",
                    ErrorStatus::InconsistentValue,
                    2},
        RefusalCase{"name of 33 octets",
                    {bind(instance(11, std::string(33, 'a')), octets(std::string()))},
                    "invalid USM row instance",
                    ErrorStatus::NoCreation,
                    1},
        RefusalCase{"security name",
                    {bind(instance(3, "admin"), octets(std::string("x")))},
                    "security name is read-only",
                    ErrorStatus::NotWritable,
                    1},
        RefusalCase{"clone-from not an OID",
                    {bind(instance(4, "new"), number(1))},
                    "clone-from requires an OID",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"clone-from another engine",
                    {bind(instance(4, "new"), oid_value(instance(3, "admin", other_engine)))},
                    "clone-from row does not exist",
                    ErrorStatus::InconsistentName,
                    1},
        RefusalCase{"clone-from another column",
                    {bind(instance(4, "new"), oid_value(instance(4, "admin")))},
                    "clone-from row does not exist",
                    ErrorStatus::InconsistentName,
                    1},
        RefusalCase{"clone-from not in service",
                    {bind(instance(4, "new"), oid_value(instance(3, "sleeper")))},
                    "clone-from row is not active",
                    ErrorStatus::InconsistentName,
                    1},
        RefusalCase{"clone-from unknown user",
                    {bind(instance(4, "new"), oid_value(instance(3, "nobody")))},
                    "clone-from row is not active",
                    ErrorStatus::InconsistentName,
                    1},
        RefusalCase{"clone-from a row of the same SET",
                    {bind(instance(4, "a"), oid_value(instance(3, "admin"))),
                     bind(instance(4, "b"), oid_value(instance(3, "a")))},
                    "clone-from row is not active",
                    ErrorStatus::InconsistentName,
                    2},
        // The managed block would name " padded" as cloneFrom, which the loader trims.
        RefusalCase{"clone-from a source whose name the file trims",
                    {bind(instance(4, "new"), oid_value(instance(3, " padded"))),
                     bind(instance(13, "new"), number(4))},
                    "clone source does not read back unchanged from the configuration file",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"new user name the file cannot hold",
                    {bind(instance(13, "a\x01"), number(5))},
                    "user name holds characters the configuration file cannot hold",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"auth protocol not an OID",
                    {bind(instance(5, "admin"), number(1))},
                    "auth protocol requires an OID",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"auth protocol unknown",
                    {bind(instance(5, "admin"), oid_value({1, 3, 6, 1, 6, 3, 10, 1, 1, 8}))},
                    "unsupported auth protocol",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"auth protocol changed",
                    {bind(instance(5, "md5"), oid_value(sha1))},
                    "auth protocol can only be disabled or inherited by cloning",
                    ErrorStatus::InconsistentValue,
                    1},
        RefusalCase{"auth disabled while privacy stays",
                    {bind(instance(5, "admin"), oid_value(no_auth))},
                    "auth protocol can only be disabled or inherited by cloning",
                    ErrorStatus::InconsistentValue,
                    1},
        RefusalCase{"auth protocol given to a keyless user",
                    {bind(instance(5, "guest"), oid_value(sha1))},
                    "auth protocol can only be disabled or inherited by cloning",
                    ErrorStatus::InconsistentValue,
                    1},
        RefusalCase{"privacy protocol not an OID",
                    {bind(instance(8, "admin"), octets(std::string()))},
                    "privacy protocol requires an OID",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"privacy protocol unknown",
                    {bind(instance(8, "admin"), oid_value({1, 3, 6, 1, 6, 3, 10, 1, 2, 5}))},
                    "unsupported privacy protocol",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"privacy protocol changed",
                    {bind(instance(8, "admin"), oid_value(des))},
                    "privacy protocol can only be disabled or inherited by cloning",
                    ErrorStatus::InconsistentValue,
                    1},
        RefusalCase{"privacy given to a user without",
                    {bind(instance(8, "md5"), oid_value(aes128))},
                    "privacy protocol can only be disabled or inherited by cloning",
                    ErrorStatus::InconsistentValue,
                    1},
        RefusalCase{"auth key change not octets",
                    {bind(instance(6, "admin"), number(1))},
                    "auth key change requires octets",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"auth key change of the wrong length",
                    {bind(instance(6, "admin"), octets(std::string(39, 'k')))},
                    "invalid auth key-change length",
                    ErrorStatus::WrongLength,
                    1},
        RefusalCase{"privacy key change not octets",
                    {bind(instance(9, "admin"), number(1))},
                    "privacy key change requires octets",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"privacy key change of the wrong length",
                    {bind(instance(9, "admin"), octets(std::string(31, 'k')))},
                    "invalid privacy key-change length",
                    ErrorStatus::WrongLength,
                    1},
        RefusalCase{"own key change by another user",
                    {bind(instance(7, "admin"), key40)},
                    "own-key column requires the indexed user",
                    ErrorStatus::NoAccess,
                    1,
                    usm_context("guest")},
        RefusalCase{"own key change without USM",
                    {bind(instance(10, "admin"), key40)},
                    "own-key column requires USM",
                    ErrorStatus::NoAccess,
                    1,
                    v2c()},
        RefusalCase{"own auth key change of a row not in service",
                    {bind(instance(7, "sleeper"), key40)},
                    "own auth key can only change on an active row",
                    ErrorStatus::InconsistentValue,
                    1,
                    usm_context("sleeper")},
        RefusalCase{"own privacy key change of a row not in service",
                    {bind(instance(10, "sleeper"), octets(std::string(32, 'k')))},
                    "own privacy key can only change on an active row",
                    ErrorStatus::InconsistentValue,
                    1,
                    usm_context("sleeper")},
        RefusalCase{"public not octets",
                    {bind(instance(11, "admin"), number(1))},
                    "public value requires octets",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"public of 33 octets",
                    {bind(instance(11, "admin"), octets(std::string(33, 'p')))},
                    "public value exceeds 32 octets",
                    ErrorStatus::WrongLength,
                    1},
        RefusalCase{"storage type not a number",
                    {bind(instance(12, "copy"), octets(std::string()))},
                    "storage type requires Integer32",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"storage type of a configured user",
                    {bind(instance(12, "admin"), number(2))},
                    "permanent configured rows cannot change storage type",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"nonVolatile without a file",
                    {bind(instance(12, "copy"), number(3))},
                    "dynamic rows require file-backed configuration for non-volatile storage",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"storage type out of range",
                    {bind(instance(12, "copy"), number(5))},
                    "dynamic rows require file-backed configuration for non-volatile storage",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"status not a number",
                    {bind(instance(13, "admin"), octets(std::string()))},
                    "row status requires Integer32",
                    ErrorStatus::WrongType,
                    1},
        RefusalCase{"status notReady",
                    {bind(instance(13, "admin"), number(3))},
                    "invalid RowStatus transition",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"status above range",
                    {bind(instance(13, "admin"), number(7))},
                    "invalid RowStatus transition",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"status below range",
                    {bind(instance(13, "admin"), number(0))},
                    "invalid RowStatus transition",
                    ErrorStatus::WrongValue,
                    1},
        RefusalCase{"new row without a status",
                    {bind(instance(11, "new"), octets(std::string("p")))},
                    "new row requires createAndGo or createAndWait",
                    ErrorStatus::NoCreation,
                    1},
        RefusalCase{"new row made active",
                    {bind(instance(13, "new"), number(1))},
                    "new row requires createAndGo or createAndWait",
                    ErrorStatus::NoCreation,
                    1},
        // The public binding is processed first, so its position is the row's.
        RefusalCase{"createAndGo without a clone",
                    {bind(instance(13, "new"), number(4)),
                     bind(instance(11, "new"), octets(std::string("p")))},
                    "row is not ready",
                    ErrorStatus::InconsistentValue,
                    2},
        RefusalCase{"destroy a configured user",
                    {bind(instance(13, "admin"), number(6))},
                    "permanent configured rows cannot be destroyed through usmUserTable",
                    ErrorStatus::InconsistentValue,
                    1}),
    [](const auto& info) {
        // Parameter names may hold only letters, digits and underscores.
        std::string name = info.param.name;
        // Each other character becomes '_', e.g. "spin lock not a number" becomes
        // "spin_lock_not_a_number".
        std::ranges::replace_if(
            name, [](char c) { return !std::isalnum(c); }, '_');
        // The case names differ, so the suffixes stay unique.
        return name;
    });

} // namespace
} // namespace quarvel::agent::usm

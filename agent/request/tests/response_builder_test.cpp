/*
 * Tests building responses for Get, GetNext, GetBulk and Set against a registry holding two fake
 * providers. The fixture gives system_ two scalars and table_ one column of 100 rows, then
 * registers both. `answer` sends Set through execute_set and set_response, and every other type
 * through response_for on a registry snapshot with a packet size cap. Expected responses keep the
 * request id and, on error, echo the request bindings with a 1-based error index. The version
 * decides the mapping: v1 gets NoSuchName, GenErr, BadValue or ReadOnly, while v2c and v3 get
 * exception values and finer statuses.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/request/response_builder.hpp"

namespace quarvel::agent::request {
namespace {

using mib::BaseSyntax;
using snmp::ErrorStatus;
using snmp::Oid;
using snmp::PduType;
using snmp::SnmpVersion;
using snmp::Value;
using snmp::VarBind;
using namespace testing;

const Oid sys_descr{1, 3, 6, 1, 2, 1, 1, 1};
const Oid sys_contact{1, 3, 6, 1, 2, 1, 1, 4};
const Oid column_a{1, 3, 6, 1, 4, 1, 99, 1, 1, 2};
const Oid unclaimed{1, 3, 6, 1, 2, 1, 1, 9, 0};
// Row n of column A holds the integer n, which lets expected bindings be built with `row(n)`.
constexpr std::uint32_t rows = 100;
// sysDescr.0, sysContact.0 and the rows of column A.
constexpr std::size_t instance_count = rows + 2;

std::vector<VarBind> names(std::initializer_list<Oid> oids) {
    std::vector<VarBind> out;
    for (const auto& oid : oids) {
        out.push_back({oid, Value::null()});
    }
    return out;
}

// The request id is always 4711. non_repeaters and max_repetitions default to 0 and matter only
// for GetBulk.
snmp::AgentRequest request(SnmpVersion version, PduType type, std::vector<VarBind> bindings,
                           std::int32_t non_repeaters = 0, std::int32_t max_repetitions = 0) {
    snmp::AgentRequest out;
    out.version = version;
    out.pdu = {std::move(bindings), 4711, non_repeaters, max_repetitions, type};
    return out;
}

// Builds a Response that keeps the request's id and stores the status as its number.
snmp::Pdu expected(const snmp::AgentRequest& request, ErrorStatus status, std::int32_t index,
                   std::vector<VarBind> bindings) {
    return {std::move(bindings), request.pdu.request_id, status.value(), index, PduType::Response};
}

// Two providers: A serves two scalars (sysContact writable), B one writable column with `rows`
// rows whose value is the row number.
class ResponseBuilder : public ::testing::Test {
protected:
    // The last limit is the traversal budget. The SmallBudget fixture lowers it to 10; the other
    // limits stay fixed.
    explicit ResponseBuilder(std::size_t traversal_limit = 1000000)
        : registry_{mib::MibRegistry{}, RegistryLimits{10, 100, 1000, 10000, traversal_limit}} {
        system_->set_instances({sys_descr.appended(0), sys_contact.appended(0)});
        system_->set(sys_descr.appended(0), Value::octet_string("box"));
        system_->set(sys_contact.appended(0), Value::octet_string("me"));
        std::vector<Oid> instances;
        for (std::uint32_t row = 1; row <= rows; ++row) {
            instances.push_back(column_a.appended(row));
            table_->set(column_a.appended(row), Value::integer(static_cast<std::int32_t>(row)));
        }
        table_->set_instances(instances);
        const auto text = make_syntax(BaseSyntax::OctetString, "DisplayString");
        EXPECT_TRUE(registry_.register_claims(
            system_, {scalar(sys_descr, text), scalar(sys_contact, text, true)}));
        EXPECT_TRUE(registry_.register_claims(
            table_, {column(column_a, make_syntax(BaseSyntax::Integer, "Integer32"), true)}));
    }

    // Sets go through execute_set so that failures prepared on table_ take effect. Reads use a
    // snapshot of the registry, capped at max_packet_size.
    snmp::Pdu answer(const snmp::AgentRequest& request, std::size_t max_packet_size = 32768) {
        if (request.pdu.pdu_type == PduType::Set) {
            return set_response(request, registry_.execute_set(context_, request.pdu.varbinds));
        }
        return response_for(request, context_, *registry_.snapshot(context_), max_packet_size);
    }

    ManagedObjectRegistry registry_;
    std::shared_ptr<FakeProvider> system_ = std::make_shared<FakeProvider>("A");
    std::shared_ptr<FakeProvider> table_ = std::make_shared<FakeProvider>("B");
    RequestContext context_;
};

const VarBind descr{sys_descr.appended(0), Value::octet_string("box")};
const VarBind contact{sys_contact.appended(0), Value::octet_string("me")};
VarBind row(std::uint32_t n) {
    return {column_a.appended(n), Value::integer(static_cast<std::int32_t>(n))};
}

// In v1, one missing instance fails the whole request with NoSuchName at index 2 and echoes the
// bindings. In v2c the found value is kept. The missing row of a claimed column becomes
// noSuchInstance, and the unclaimed OID becomes noSuchObject.
TEST_F(ResponseBuilder, GetAnswersExceptionsOrNoSuchName) {
    const auto missing_row = column_a.appended(rows + 1);
    const auto v1 =
        request(SnmpVersion::V1, PduType::Get, names({sys_descr.appended(0), missing_row}));
    EXPECT_EQ(answer(v1), expected(v1, ErrorStatus::NoSuchName, 2, v1.pdu.varbinds));

    const auto v2 = request(SnmpVersion::V2c, PduType::Get,
                            names({sys_descr.appended(0), missing_row, unclaimed}));
    EXPECT_EQ(answer(v2), expected(v2, ErrorStatus::NoError, 0,
                                   {descr,
                                    {missing_row, Value::no_such_instance()},
                                    {unclaimed, Value::no_such_object()}}));
}

// The table provider fails reads. v1 answers GenErr and v3 ResourceUnavailable, both at index 2,
// the column binding. The sysDescr value already read is dropped, and the request bindings are
// echoed.
TEST_F(ResponseBuilder, ReadFailuresMapPerVersionAndDiscardEarlierResults) {
    table_->fail_get(ManagedObjectError::resource_unavailable());
    for (auto type : {PduType::Get, PduType::GetNext}) {
        const auto bindings = names({sys_descr.appended(0), column_a.appended(1)});
        const auto v1 = request(SnmpVersion::V1, type, bindings);
        EXPECT_EQ(answer(v1), expected(v1, ErrorStatus::GenErr, 2, bindings));
        const auto v3 = request(SnmpVersion::V3, type, bindings);
        EXPECT_EQ(answer(v3), expected(v3, ErrorStatus::ResourceUnavailable, 2, bindings));
    }
}

// The position passed is zero-based, so position 1 reports index 2. Each listed error maps to its
// v2c status; limit_exceeded also maps to ResourceUnavailable, and set_failed carries its own
// status. v1 gets GenErr for every kind listed.
TEST(ProviderError, StatusPerKindIndexAndBindings) {
    const auto bindings = names({sys_descr, sys_contact});
    struct Case {
        ManagedObjectError error;
        ErrorStatus status;
    };
    const Case cases[] = {
        {ManagedObjectError::invalid_value("x"), ErrorStatus::WrongValue},
        {ManagedObjectError::not_writable(), ErrorStatus::NotWritable},
        {ManagedObjectError::resource_unavailable(), ErrorStatus::ResourceUnavailable},
        {ManagedObjectError::limit_exceeded("x"), ErrorStatus::ResourceUnavailable},
        {ManagedObjectError::set_failed("x", ErrorStatus::NoCreation, 1), ErrorStatus::NoCreation},
        {ManagedObjectError::schema("x"), ErrorStatus::GenErr},
        {ManagedObjectError::registration_conflict("x"), ErrorStatus::GenErr},
        {ManagedObjectError::operation_failed(), ErrorStatus::GenErr},
    };
    for (const auto& c : cases) {
        const auto v2 = provider_error(SnmpVersion::V2c, c.error, 1, bindings);
        EXPECT_EQ(v2.status, c.status) << c.error;
        EXPECT_EQ(v2.index, 2);
        EXPECT_EQ(v2.bindings, bindings);
        EXPECT_EQ(provider_error(SnmpVersion::V1, c.error, 0, bindings).status,
                  ErrorStatus::GenErr);
    }
}

// GetNext from the last row has no successor. v1 answers NoSuchName at index 2. v2c answers
// endOfMibView under the requested name, while sysDescr still advances to sysDescr.0.
TEST_F(ResponseBuilder, GetNextPastTheEnd) {
    const auto last = column_a.appended(rows);
    const auto v1 = request(SnmpVersion::V1, PduType::GetNext, names({sys_descr, last}));
    EXPECT_EQ(answer(v1), expected(v1, ErrorStatus::NoSuchName, 2, v1.pdu.varbinds));
    const auto v2 = request(SnmpVersion::V2c, PduType::GetNext, names({sys_descr, last}));
    EXPECT_EQ(answer(v2),
              expected(v2, ErrorStatus::NoError, 0, {descr, {last, Value::end_of_mib_view()}}));
}

// GetBulk in v1, Inform, Response, Report and V2Trap all come back as GenErr at index 0 through
// `answer`. Of these, is_answered is false for Response, Report and V2Trap only.
TEST_F(ResponseBuilder, UnservedPduTypesAnswerGenErrAndOnlyRequestTypesAreAnswered) {
    struct Case {
        SnmpVersion version;
        PduType type;
        bool answered;
    };
    const Case cases[] = {
        {SnmpVersion::V1, PduType::GetBulk, true},    {SnmpVersion::V2c, PduType::Inform, true},
        {SnmpVersion::V2c, PduType::Response, false}, {SnmpVersion::V3, PduType::Report, false},
        {SnmpVersion::V2c, PduType::V2Trap, false},
    };
    for (const auto& c : cases) {
        const auto r = request(c.version, c.type, names({sys_descr, sys_contact}), 0, 5);
        EXPECT_EQ(answer(r), expected(r, ErrorStatus::GenErr, 0, r.pdu.varbinds));
        EXPECT_EQ(is_answered(c.type), c.answered) << snmp::pdu_type_name(c.type);
    }
    for (auto type : {PduType::Get, PduType::GetNext, PduType::Set, PduType::GetBulk}) {
        EXPECT_TRUE(is_answered(type));
    }
}

// Negative non-repeaters count as 0, so both bindings repeat for 2 rounds: descr, row1, then
// contact, row2. Non-repeaters above N=3 make all three bindings non-repeaters, with no rounds.
// Negative or zero max-repetitions leave only the non-repeater. Starting from rows 98 and 100,
// round 1 gives row99 and end(last), round 2 gives row100 and end(last), and round 3 ends both,
// each endOfMibView named by its last name. A 24-byte cap cuts the answer to three bindings, and a
// 7-byte cap still keeps one.
TEST_F(ResponseBuilder, GetBulkClampsRepeatsAndCaps) {
    const auto end = [](const Oid& oid) {
        return VarBind{oid, Value::end_of_mib_view()};
    };
    const auto last = column_a.appended(rows);
    struct Case {
        const char* name;
        std::vector<VarBind> bindings;
        std::int32_t non_repeaters;
        std::int32_t max_repetitions;
        std::size_t max_packet_size;
        std::vector<VarBind> results;
    };
    const Case cases[] = {
        {"negative non-repeaters: all repeat",
         names({sys_descr, column_a}),
         -5,
         2,
         32768,
         {descr, row(1), contact, row(2)}},
        {"non-repeaters above N: no round",
         names({sys_descr, sys_contact, last}),
         10,
         5,
         32768,
         {descr, contact, end(last)}},
        {"negative max-repetitions: non-repeaters only",
         names({sys_descr, column_a}),
         1,
         -1,
         32768,
         {descr}},
        {"zero max-repetitions", names({sys_descr, column_a}), 1, 0, 32768, {descr}},
        {"ended repeater repeats endOfMibView until all ended",
         names({column_a.appended(98), last}),
         0,
         10,
         32768,
         {row(99), end(last), row(100), end(last), end(row(100).name), end(last)}},
        {"cap cuts a round short",
         names({sys_descr, sys_descr}),
         0,
         5,
         24,
         {descr, descr, contact}},
        {"cap of at least one", names({sys_descr}), 0, 5, 7, {descr}},
    };
    for (const auto& c : cases) {
        const auto r = request(SnmpVersion::V2c, PduType::GetBulk, c.bindings, c.non_repeaters,
                               c.max_repetitions);
        EXPECT_EQ(answer(r, c.max_packet_size), expected(r, ErrorStatus::NoError, 0, c.results))
            << c.name;
    }
}

TEST_F(ResponseBuilder, GetBulkWalkStopsAtEndOfMibViewOrAtTheCap) {
    // A walk from 1.3 returns all 102 instances plus one endOfMibView named after the last row,
    // 103 bindings in all.
    const auto r = request(SnmpVersion::V2c, PduType::GetBulk, names({Oid{1, 3}}), 0, 1000000);
    const auto walked = answer(r);
    EXPECT_EQ(walked.error_status, 0);
    ASSERT_EQ(walked.varbinds.size(), instance_count + 1);
    EXPECT_EQ(walked.varbinds.back(), (VarBind{row(rows).name, Value::end_of_mib_view()}));
    EXPECT_EQ(walked.varbinds[instance_count - 1], row(rows));

    // A 484-byte cap trims the same walk to 60 bindings, still without an error.
    const auto capped = answer(r, 484);
    EXPECT_EQ(capped.error_status, 0);
    EXPECT_EQ(capped.varbinds.size(), 60u);
}

// A traversal budget of 10 steps, far fewer than the 102 instances.
class SmallBudget : public ResponseBuilder {
protected:
    SmallBudget() : ResponseBuilder(10) {}
};

// The sysDescr non-repeater fits, but walking from 1.3 for 50 repetitions exhausts the budget. The
// error lands at index 2, the walked binding, with the bindings echoed.
TEST_F(SmallBudget, ExhaustedBudgetIsResourceUnavailableAtTheWalkedBinding) {
    const auto bulk =
        request(SnmpVersion::V2c, PduType::GetBulk, names({sys_descr, Oid{1, 3}}), 1, 50);
    EXPECT_EQ(answer(bulk), expected(bulk, ErrorStatus::ResourceUnavailable, 2, bulk.pdu.varbinds));
    // One budget for the whole request: each binding alone fits, all together do not.
    std::vector<VarBind> many(12, VarBind{Oid{1, 3}, Value::null()});
    const auto next = request(SnmpVersion::V2c, PduType::GetNext, many);
    const auto got = answer(next);
    EXPECT_EQ(got.error_status, ErrorStatus(ErrorStatus::ResourceUnavailable).value());
    // The budget runs out partway through the 12 bindings, so the error points past the first one.
    EXPECT_GT(got.error_index, 1);
    EXPECT_EQ(got.varbinds, many);
}

// A successful Set echoes the request's own values (the new sysContact text and row 3's value) in
// both v1 and v2c.
TEST_F(ResponseBuilder, SetSuccessEchoesTheBindings) {
    const std::vector<VarBind> bindings = {{sys_contact.appended(0), Value::octet_string("you")},
                                           {column_a.appended(3), Value::integer(1)}};
    for (auto version : {SnmpVersion::V1, SnmpVersion::V2c}) {
        const auto r = request(version, PduType::Set, bindings);
        EXPECT_EQ(answer(r), expected(r, ErrorStatus::NoError, 0, bindings));
    }
}

// Each case gives the v2c status, the v1 status and the 1-based index. An unclaimed OID at binding
// 2 gives NoCreation or NoSuchName. An empty Set gives WrongValue or BadValue at index 1 even with
// no bindings. A provider's set_failed supplies its own index, here 3. Other provider errors point
// at the first binding of that provider's group, here 2.
TEST_F(ResponseBuilder, SetRefusalsMapPerVersion) {
    const VarBind read_only{sys_descr.appended(0), Value::octet_string("x")};
    const VarBind writable{sys_contact.appended(0), Value::octet_string("x")};
    const VarBind in_table{column_a.appended(1), Value::integer(1)};
    const VarBind wrong_type{column_a.appended(1), Value::octet_string("x")};
    struct Case {
        const char* name;
        std::vector<VarBind> bindings;
        std::optional<ManagedObjectError> table_refusal;
        ErrorStatus v2;
        ErrorStatus v1;
        std::int32_t index;
    };
    const Case cases[] = {
        {"read-only object", {read_only}, {}, ErrorStatus::NotWritable, ErrorStatus::ReadOnly, 1},
        {"unmanaged object",
         {writable, {unclaimed, Value::integer(1)}},
         {},
         ErrorStatus::NoCreation,
         ErrorStatus::NoSuchName,
         2},
        {"wrong syntax", {wrong_type}, {}, ErrorStatus::WrongType, ErrorStatus::BadValue, 1},
        {"empty SET", {}, {}, ErrorStatus::WrongValue, ErrorStatus::BadValue, 1},
        {"provider wrongType at binding 3",
         {in_table, in_table, in_table},
         ManagedObjectError::set_failed("bad", ErrorStatus::WrongType, 3),
         ErrorStatus::WrongType,
         ErrorStatus::BadValue,
         3},
        {"provider error points at its group's first binding",
         {writable, in_table, in_table},
         ManagedObjectError::resource_unavailable(),
         ErrorStatus::ResourceUnavailable,
         ErrorStatus::GenErr,
         2},
        {"provider not writable",
         {writable, in_table},
         ManagedObjectError::not_writable(),
         ErrorStatus::NotWritable,
         ErrorStatus::ReadOnly,
         2},
        {"provider invalid value",
         {in_table},
         ManagedObjectError::invalid_value("x"),
         ErrorStatus::WrongValue,
         ErrorStatus::BadValue,
         1},
    };
    for (const auto& c : cases) {
        // Assigned in every case, so a case with `{}` clears any refusal left by the previous
        // case.
        table_->failures.prepare = c.table_refusal;
        for (auto [version, status] :
             {std::pair{SnmpVersion::V2c, c.v2}, {SnmpVersion::V1, c.v1}}) {
            const auto r = request(version, PduType::Set, c.bindings);
            EXPECT_EQ(answer(r), expected(r, status, c.index, c.bindings)) << c.name;
        }
    }
}

// Each pair is a status number carried by set_failed and the v1 status it must become. Unlisted or
// negative numbers such as -1 fall to GenErr in the table. v2c returns the carried status
// unchanged, and both versions report index 1.
TEST_F(ResponseBuilder, CarriedSetStatusesThroughTheSnmpv1Table) {
    const std::pair<std::int32_t, ErrorStatus> v1_of[] = {
        {0, ErrorStatus::GenErr},      {2, ErrorStatus::GenErr},    {5, ErrorStatus::GenErr},
        {6, ErrorStatus::NoSuchName},  {7, ErrorStatus::BadValue},  {8, ErrorStatus::BadValue},
        {9, ErrorStatus::BadValue},    {10, ErrorStatus::BadValue}, {11, ErrorStatus::NoSuchName},
        {12, ErrorStatus::BadValue},   {13, ErrorStatus::GenErr},   {14, ErrorStatus::GenErr},
        {15, ErrorStatus::GenErr},     {16, ErrorStatus::GenErr},   {17, ErrorStatus::ReadOnly},
        {18, ErrorStatus::NoSuchName}, {19, ErrorStatus::GenErr},   {-1, ErrorStatus::GenErr},
    };
    const std::vector<VarBind> bindings = {{column_a.appended(1), Value::integer(1)}};
    for (const auto& [carried, v1] : v1_of) {
        const auto status = ErrorStatus::from_i32(carried);
        table_->failures.prepare = ManagedObjectError::set_failed("refused", status, 1);
        const auto r1 = request(SnmpVersion::V1, PduType::Set, bindings);
        EXPECT_EQ(answer(r1), expected(r1, v1, 1, bindings)) << carried;
        const auto r2 = request(SnmpVersion::V2c, PduType::Set, bindings);
        EXPECT_EQ(answer(r2), expected(r2, status, 1, bindings)) << carried;
    }
}

// The table's commit fails. v2c reports CommitFailed and v1 GenErr, both at index 2, the table's
// binding.
TEST_F(ResponseBuilder, FailedCommitIsCommitFailedOrGenErr) {
    table_->failures.commit = true;
    const std::vector<VarBind> bindings = {{sys_contact.appended(0), Value::octet_string("x")},
                                           {column_a.appended(1), Value::integer(1)}};
    const auto r2 = request(SnmpVersion::V2c, PduType::Set, bindings);
    EXPECT_EQ(answer(r2), expected(r2, ErrorStatus::CommitFailed, 2, bindings));
    const auto r1 = request(SnmpVersion::V1, PduType::Set, bindings);
    EXPECT_EQ(answer(r1), expected(r1, ErrorStatus::GenErr, 2, bindings));
}

// response_error builds a Response with the given status and index while keeping the request id
// and bindings.
TEST(ResponseError, KeepsRequestIdAndBindings) {
    const auto r = request(SnmpVersion::V2c, PduType::GetNext, names({sys_descr}));
    EXPECT_EQ(response_error(r.pdu, ErrorStatus::TooBig, 0),
              expected(r, ErrorStatus::TooBig, 0, r.pdu.varbinds));
}

} // namespace
} // namespace quarvel::agent::request

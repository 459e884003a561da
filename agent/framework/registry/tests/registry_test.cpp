/*
 * Exercises ManagedObjectRegistry through two FakeProviders that share one Journal: A serves two
 * system scalars and B serves a two-column table. Registration cases check the refusal texts,
 * limits, ownership and provider ids. Read cases take a snapshot per request and check GET
 * outcomes, walk order, access decisions, candidate budgets and log lines. SET cases check
 * validation order, grouping per provider, rollback order, and how a failure's index maps back to
 * the request's bindings.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"

namespace quarvel::agent {
namespace {

using mib::BaseSyntax;
using snmp::ErrorStatus;
using snmp::Oid;
using snmp::Value;
using namespace testing;

const Oid sys{1, 3, 6, 1, 2, 1, 1};
const Oid sys_descr = sys.appended(1);
const Oid sys_contact = sys.appended(4);
const Oid column_a{1, 3, 6, 1, 4, 1, 99, 1, 1, 2};
const Oid column_b{1, 3, 6, 1, 4, 1, 99, 1, 1, 3};
// Values longer than 4 bytes break this syntax. GetOutcomes uses this with "too long", which is 8
// bytes.
const auto display = make_syntax(BaseSyntax::OctetString, "DisplayString", "(SIZE (0..4))");
// Only 1..10 fits, so the out_of_range SET case uses 11.
const auto small = make_syntax(BaseSyntax::Integer, "Integer32", "(1..10)");

class Registry : public ::testing::Test {
protected:
    // column_a.2 is listed as an instance but has no value, making it an absent instance. column_b
    // has a single row, column_b.1.
    void SetUp() override {
        // The peer address reappears in the expected log lines of FailedReadsAreLoggedOnce.
        context_.peer = *SocketAddress::from_ip_text("192.0.2.7", 40000);
        system_->set_instances({sys_descr.appended(0), sys_contact.appended(0)});
        system_->set(sys_descr.appended(0), Value::octet_string("box"));
        system_->set(sys_contact.appended(0), Value::octet_string("me"));
        table_->set_instances({column_a.appended(1), column_a.appended(2), column_b.appended(1)});
        table_->set(column_a.appended(1), Value::integer(5));
        table_->set(column_a.appended(2), std::nullopt);
        table_->set(column_b.appended(1), Value::octet_string("x"));
    }
    // A registers first and gets provider id 0, then B gets id 1. sys_contact and both columns are
    // writable, and sys_descr is read-only.
    void register_both() {
        ASSERT_TRUE(registry_.register_claims(
            system_, {scalar(sys_descr, display), scalar(sys_contact, display, true)}));
        ASSERT_TRUE(registry_.register_claims(
            table_, {column(column_a, small, true), column(column_b, display, true)}));
    }
    // Each call takes a new snapshot, so it sees the latest publication and makes a new access
    // decision.
    AgentIndexSnapshot snapshot() const { return *registry_.snapshot(context_); }

    Journal journal_;
    // Going by the other cases, the first limit is the number of providers and the last is the
    // traversal candidate budget. WalkSkipsAbsentInstancesAndEndsAtTheEnd relies on that budget
    // being 100.
    ManagedObjectRegistry registry_{mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100}};
    std::shared_ptr<FakeProvider> system_ = std::make_shared<FakeProvider>("A", &journal_);
    std::shared_ptr<FakeProvider> table_ = std::make_shared<FakeProvider>("B", &journal_);
    RequestContext context_;
};

// Refuses every OID listed, for reads and writes.
struct Refuse : AccessPolicy, AccessDecision, std::enable_shared_from_this<Refuse> {
    std::vector<Oid> refused;
    std::shared_ptr<const AccessDecision> decide(const RequestContext&) const override {
        return shared_from_this();
    }
    bool allows(const Oid& oid, AccessKind) const override {
        return std::ranges::find(refused, oid) == refused.end();
    }
};

// Counts the requests it decides for; allows everything.
struct CountDecisions : AccessPolicy {
    // Counts calls to decide. A snapshot or SET that decides once per request adds exactly one.
    mutable int decisions = 0;
    std::shared_ptr<const AccessDecision> decide(const RequestContext& context) const override {
        ++decisions;
        return AllowAll().decide(context);
    }
};

// ---- registration -----------------------------------------------------------------------------

TEST_F(Registry, RegistrationRefusalsWithTheirTexts) {
    const auto other = std::make_shared<FakeProvider>("C");
    struct Case {
        std::vector<Oid> instances;
        std::string_view error;
    };
    // The cases, in order: a bare object OID with no instance suffix, a scalar instance with an
    // extra arc, the same instance listed twice, and an index of 2147483648, one past the
    // Integer32 maximum of 2147483647.
    const Case cases[] = {
        {{sys_descr},
         "managed-object schema error: undeclared or invalid instance OID "
         ".1.3.6.1.2.1.1.1"},
        {{sys_descr.appended({0, 1})},
         "managed-object schema error: undeclared or invalid "
         "instance OID .1.3.6.1.2.1.1.1.0.1"},
        {{sys_descr.appended(0), sys_descr.appended(0)},
         "managed-object registration conflict: duplicate instance OID .1.3.6.1.2.1.1.1.0"},
        {{column_a.appended(2147483648u)},
         "managed-object schema error: undeclared or invalid "
         "instance OID .1.3.6.1.4.1.99.1.1.2.2147483648"},
    };
    for (const auto& c : cases) {
        other->set_instances(c.instances);
        const auto got =
            registry_.register_claims(other, {scalar(sys_descr, display), column(column_a, small)});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), c.error);
    }
    // The instances are cleared so that only the read error remains. The error is returned
    // unchanged rather than turned into a schema error.
    other->set_instances({});
    other->fail_instances(ManagedObjectError::resource_unavailable());
    EXPECT_EQ(registry_.register_claims(other, {scalar(sys_descr, display)}).error(),
              ManagedObjectError::resource_unavailable());
}

// Ownership is per object: C claiming sys_contact collides with A, and A's instance still reads as
// Found afterwards.
TEST_F(Registry, SecondOwnerOfAnObjectIsRefusedAndTheFirstKeepsItsInstances) {
    register_both();
    const auto intruder = std::make_shared<FakeProvider>("C");
    const auto got = registry_.register_claims(intruder, {scalar(sys_contact, display)});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "managed-object registration conflict: object "
                                       ".1.3.6.1.2.1.1.4 is already owned by provider 0");
    EXPECT_TRUE(
        std::holds_alternative<outcome::Found>(snapshot().get(context_, sys_contact.appended(0))));
}

// With a provider limit of 1 and A already registered, B is refused. B's single instance read
// shows the instances were fetched before the limit was checked.
TEST_F(Registry, ProviderLimitIsCheckedAfterReadingInstances) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{1, 100, 100, 1000, 100});
    ASSERT_TRUE(registry.register_claims(
        system_, {scalar(sys_descr, display), scalar(sys_contact, display)}));
    const auto got =
        registry.register_claims(table_, {column(column_a, small), column(column_b, display)});
    EXPECT_EQ(got.error().to_string(), "managed-object limit exceeded: provider limit 1 reached");
    EXPECT_EQ(table_->instance_calls(), 1);
}

TEST_F(Registry, InstanceLimitsRefuseAndKeepThePublishedIndex) {
    // B's 2 rows plus A's 1 instance reach the shared limit of 3, so C's one instance exceeds it.
    // Refreshing B to 3 rows gives a total of 4, which trips the shared limit. Refreshing B to 4
    // rows trips B's own limit of 3, and that is the error reported.
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 3, 3, 100});
    table_->set_instances({column_a.appended(1), column_a.appended(2)});
    auto handle = registry.register_claims(table_, {column(column_a, small)});
    ASSERT_TRUE(handle);
    system_->set_instances({sys_descr.appended(0)});
    ASSERT_TRUE(registry.register_claims(system_, {scalar(sys_descr, display)}));
    const auto third = std::make_shared<FakeProvider>("C");
    third->set_instances({sys_contact.appended(0)});
    EXPECT_EQ(registry.register_claims(third, {scalar(sys_contact, display)}).error().to_string(),
              "managed-object limit exceeded: managed instance limit 3 exceeded by provider C");

    table_->set_instances({column_a.appended(1), column_a.appended(2), column_a.appended(3)});
    EXPECT_EQ(handle->refresh_instances().error().to_string(),
              "managed-object limit exceeded: managed instance limit 3 exceeded by provider B");
    table_->set_instances(
        {column_a.appended(1), column_a.appended(2), column_a.appended(3), column_a.appended(4)});
    EXPECT_EQ(handle->refresh_instances().error().to_string(),
              "managed-object limit exceeded: provider instance limit 3 exceeded by provider B");
    // Both refresh refusals leave the earlier publication in place: B still serves rows 1 and 2,
    // and not row 3.
    const auto snap = *registry.snapshot(context_);
    EXPECT_TRUE(
        std::holds_alternative<outcome::NoSuchInstance>(snap.get(context_, column_a.appended(3))));
    EXPECT_TRUE(std::holds_alternative<outcome::Found>(snap.get(context_, column_a.appended(1))));

    third->set_instances({});
    auto fourth = registry.register_claims(third, {scalar(sys_contact, display)});
    ASSERT_TRUE(fourth);
    // The ids run B 0, A 1, C's failed attempt 2, then 3, so a refused registration still uses up
    // an id.
    EXPECT_EQ(fourth->provider_id(), 3u) << "the failed registration used id 2";
}

// In a two-index column, column_a.5.0 is the row with the indexes 5 and 0. A scalar claimed at
// column_a.5 has the same instance, column_a.5.0.
TEST_F(Registry, AnInstanceOfTwoProvidersIsRefused) {
    // A two-index column and a scalar nested under it can both name .5.0.
    const auto nested = column_a.appended(5);
    table_->set_instances({nested.appended(0)});
    ASSERT_TRUE(registry_.register_claims(table_, {column(column_a, small, false, 2)}));
    system_->set_instances({nested.appended(0)});
    const auto got = registry_.register_claims(system_, {scalar(nested, small)});
    EXPECT_EQ(got.error().to_string(),
              "managed-object registration conflict: instance .1.3.6.1.4.1.99.1.1.2.5.0 is "
              "published by providers 0 and 1");
}

TEST_F(Registry, RefreshRepublishesCopyOnWrite) {
    table_->set_instances({column_a.appended(1)});
    auto handle = registry_.register_claims(table_, {column(column_a, small)});
    ASSERT_TRUE(handle);
    // Holds the publication from before the refresh, to show that the refresh leaves it unchanged.
    const auto before = snapshot();
    table_->set_instances({column_a.appended(7)});
    table_->set(column_a.appended(7), Value::integer(7));
    ASSERT_TRUE(handle->refresh_instances());
    // Both walks share this budget. Each walk uses one candidate here, so 10 is enough.
    std::size_t budget = 10;
    const auto old_walk = before.get_next_with_budget(context_, column_a, budget);
    const auto new_walk = snapshot().get_next_with_budget(context_, column_a, budget);
    EXPECT_EQ(std::get<outcome::Found>(old_walk).binding.name, column_a.appended(1));
    EXPECT_EQ(std::get<outcome::Found>(new_walk).binding.name, column_a.appended(7));
    // A refresh to an OID outside B's claims is refused with the same schema error as at
    // registration.
    table_->set_instances({sys_descr.appended(0)});
    EXPECT_EQ(handle->refresh_instances().error().to_string(),
              "managed-object schema error: undeclared or invalid instance OID "
              ".1.3.6.1.2.1.1.1.0");
}

// ---- GET and GETNEXT --------------------------------------------------------------------------

TEST_F(Registry, GetOutcomes) {
    register_both();
    system_->set(sys_contact.appended(0), Value::octet_string("too long"));
    struct Case {
        Oid oid;
        // Going by the other cases, 0 is Found, 1 NoSuchInstance, 2 NoSuchObject and 3 Failed.
        std::size_t outcome; // index in GetOutcome
    };
    // The cases cover: a scalar object without .0, a non-object prefix, an extra arc after .0, a
    // row with no value, an unlisted row, an OID outside every claim, and an 8-byte value that
    // breaks SIZE (0..4).
    const Case cases[] = {
        {sys_descr.appended(0), 0},
        {sys_descr, 1},
        {sys, 2},
        {sys_descr.appended({0, 7}), 1},
        {column_a.appended(2), 1},
        {column_a.appended(9), 1},
        {Oid{1, 3, 6, 1, 4, 1, 98}, 2},
        {sys_contact.appended(0), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapshot().get(context_, c.oid).index(), c.outcome) << c.oid;
    }
    EXPECT_EQ(std::get<outcome::Found>(snapshot().get(context_, sys_descr.appended(0))).binding,
              (snmp::VarBind{sys_descr.appended(0), Value::octet_string("box")}));
}

// The refusal turns into NoSuchObject, and zero get calls show the policy is checked before the
// provider is read.
TEST_F(Registry, RefusedReadIsNoSuchObjectWithoutAskingTheProvider) {
    register_both();
    auto policy = std::make_shared<Refuse>();
    policy->refused = {column_a.appended(1)};
    ASSERT_TRUE(registry_.set_mandatory_access_policy(policy));
    EXPECT_TRUE(std::holds_alternative<outcome::NoSuchObject>(
        snapshot().get(context_, column_a.appended(1))));
    EXPECT_EQ(table_->get_calls(), 0);
}

// One snapshot serves a whole walk plus a GET with a single decision. The walk finds 4 instances
// because column_a.2 has no value. The SET then adds exactly one more decision for its two
// bindings.
TEST_F(Registry, AccessIsDecidedOncePerRequest) {
    register_both();
    auto policy = std::make_shared<CountDecisions>();
    ASSERT_TRUE(registry_.set_mandatory_access_policy(policy));
    const auto snap = snapshot();
    std::size_t budget = 10;
    int found = 0;
    // A default Oid starts the walk before every managed instance.
    for (Oid at;; ++found) {
        const auto next = snap.get_next_with_budget(context_, at, budget);
        const auto* hit = std::get_if<outcome::Found>(&next);
        if (hit == nullptr) {
            break;
        }
        at = hit->binding.name;
    }
    EXPECT_EQ(found, 4);
    EXPECT_TRUE(std::holds_alternative<outcome::Found>(snap.get(context_, sys_descr.appended(0))));
    EXPECT_EQ(policy->decisions, 1);
    const snmp::VarBind bindings[] = {{column_a.appended(1), Value::integer(5)},
                                      {column_a.appended(2), Value::integer(6)}};
    ASSERT_TRUE(registry_.execute_set(context_, bindings));
    EXPECT_EQ(policy->decisions, 2);
}

// Three failing reads produce exactly three log lines: a value of the wrong type through GET, the
// same value reached by a walk, and a read error from B.
TEST_F(Registry, FailedReadsAreLoggedOnce) {
    const LogCapture log;
    register_both();
    system_->set(sys_contact.appended(0), Value::integer(1));
    const auto got = snapshot().get(context_, sys_contact.appended(0));
    EXPECT_EQ(std::get<outcome::Failed>(got).error.to_string(),
              "managed-object value is invalid: expected OctetString, received INTEGER");
    std::size_t budget = 10;
    // Walking from sys_descr.0 reaches sys_contact.0, which fails. The walk returns Failed instead
    // of skipping the instance, and the log line names that instance as candidate_oid.
    const auto walked = snapshot().get_next_with_budget(context_, sys_descr.appended(0), budget);
    EXPECT_TRUE(std::holds_alternative<outcome::Failed>(walked));
    table_->fail_get(ManagedObjectError::resource_unavailable());
    EXPECT_EQ(std::get<outcome::Failed>(snapshot().get(context_, column_a.appended(1))).error,
              ManagedObjectError::resource_unavailable());

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "WARN  quarvel_snmp_agent::managed_object - managed-object read failed: "
              "operation=get peer=192.0.2.7:40000 requested_oid=.1.3.6.1.2.1.1.4.0 provider=A "
              "response_status=wrongValue error=managed-object value is invalid: expected "
              "OctetString, received INTEGER");
    EXPECT_EQ(lines[1],
              "WARN  quarvel_snmp_agent::managed_object - managed-object read failed: "
              "operation=traversal peer=192.0.2.7:40000 requested_oid=.1.3.6.1.2.1.1.1.0 "
              "provider=A response_status=wrongValue error=managed-object value is invalid: "
              "expected OctetString, received INTEGER candidate_oid=.1.3.6.1.2.1.1.4.0");
    EXPECT_TRUE(lines[2].find("response_status=resourceUnavailable") != std::string::npos);
}

TEST_F(Registry, WalkSkipsAbsentInstancesAndEndsAtTheEnd) {
    register_both();
    const auto snap = snapshot();
    std::vector<Oid> walked;
    std::size_t budget = snap.traversal_candidate_limit();
    Oid at;
    for (;;) {
        // The walk starts from the default Oid, before every instance. column_a.2 has no value, so
        // it is skipped rather than returned.
        const auto next = snap.get_next_with_budget(context_, at, budget);
        if (!std::holds_alternative<outcome::Found>(next)) {
            EXPECT_TRUE(std::holds_alternative<outcome::EndOfMibView>(next));
            break;
        }
        at = std::get<outcome::Found>(next).binding.name;
        walked.push_back(at);
    }
    EXPECT_EQ(walked, (std::vector<Oid>{sys_descr.appended(0), sys_contact.appended(0),
                                        column_a.appended(1), column_b.appended(1)}));
    // The 4 found instances plus the absent column_a.2 make 5 candidates, so the budget of 100
    // falls to 95.
    EXPECT_EQ(budget, 100u - 5u) << "the absent instance costs a candidate too";
    // Reaching the end of the view needs no candidates, so even a budget of zero returns
    // EndOfMibView after the last instance.
    std::size_t empty = 0;
    EXPECT_TRUE(std::holds_alternative<outcome::EndOfMibView>(
        snap.get_next_with_budget(context_, column_b.appended(1), empty)));
}

// With a budget of 3, the four refused rows use up the candidates before the allowed row 5 is
// reached. The walk fails and names the limit instead of skipping ahead.
TEST_F(Registry, BudgetCountsRefusedCandidatesAndNamesTheLimit) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 3});
    table_->set_instances({column_a.appended(1), column_a.appended(2), column_a.appended(3),
                           column_a.appended(4), column_a.appended(5)});
    table_->set(column_a.appended(5), Value::integer(5));
    ASSERT_TRUE(registry.register_claims(table_, {column(column_a, small)}));
    auto policy = std::make_shared<Refuse>();
    policy->refused = {column_a.appended(1), column_a.appended(2), column_a.appended(3),
                       column_a.appended(4)};
    ASSERT_TRUE(registry.set_mandatory_access_policy(policy));
    const auto snap = *registry.snapshot(context_);
    std::size_t budget = snap.traversal_candidate_limit();
    const auto next = snap.get_next_with_budget(context_, column_a, budget);
    EXPECT_EQ(std::get<outcome::Failed>(next).error.to_string(),
              "managed-object limit exceeded: traversal candidate limit 3 exceeded");
}

// ---- SET --------------------------------------------------------------------------------------

struct SetCase {
    std::string_view label;
    std::vector<snmp::VarBind> bindings;
    std::string_view message;
    ErrorStatus status;
    // The 1-based position, in the request, of the binding the error names.
    std::uint32_t index;
    friend void PrintTo(const SetCase& c, std::ostream* out) { *out << c.label; }
};

class SetValidation : public Registry, public ::testing::WithParamInterface<SetCase> {};

// Refusing column_b.9, an unlisted row of a writable column, lets the policy case reach the access
// check. Each case names the first bad binding in request order, and no prepare is reached.
TEST_P(SetValidation, RefusesTheFirstBadBindingInOrder) {
    register_both();
    auto policy = std::make_shared<Refuse>();
    policy->refused = {column_b.appended(9)};
    ASSERT_TRUE(registry_.set_mandatory_access_policy(policy));
    const auto& c = GetParam();
    const auto got = registry_.execute_set(context_, c.bindings);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              ManagedObjectError::set_failed(std::string(c.message), c.status, c.index));
    EXPECT_TRUE(table_->prepared().empty());
}

const snmp::VarBind good{column_a.appended(1), Value::integer(3)};

// unmanaged and read_only sit behind good bindings, so their index is 2 and 3. Putting an integer
// into the DisplayString column, or a null, is WrongType, while 11 in 1..10 is WrongValue.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetValidation,
    ::testing::Values(
        SetCase{"empty", {}, "SET requires at least one assignment", ErrorStatus::WrongValue, 1},
        SetCase{"unmanaged",
                {good, {Oid{1, 3, 6, 1, 9}, Value::integer(1)}},
                "object instance is not managed",
                ErrorStatus::NoCreation,
                2},
        SetCase{"bad_suffix",
                {{column_a.appended({1, 2}), Value::integer(1)}},
                "object instance is not managed",
                ErrorStatus::NoCreation,
                1},
        SetCase{"read_only",
                {good, good, {sys_descr.appended(0), Value::octet_string("x")}},
                "object is not writable",
                ErrorStatus::NotWritable,
                3},
        SetCase{"policy",
                {{column_b.appended(9), Value::octet_string("x")}},
                "write access is denied",
                ErrorStatus::NoAccess,
                1},
        SetCase{"wrong_type",
                {{column_b.appended(1), Value::integer(1)}},
                "value does not match the MIB syntax",
                ErrorStatus::WrongType,
                1},
        SetCase{"null",
                {{column_a.appended(1), Value::null()}},
                "value does not match the MIB syntax",
                ErrorStatus::WrongType,
                1},
        SetCase{"out_of_range",
                {{column_a.appended(1), Value::integer(11)}},
                "value does not match the MIB syntax",
                ErrorStatus::WrongValue,
                1}),
    [](const auto& info) { return std::string(info.param.label); });

// B's bindings 1 and 3 reach one prepare together, and B goes first because its binding appears
// first. column_b.4 is not yet listed but is accepted into the writable column. All commits run
// before any after_commit, with the groups in the same order.
TEST_F(Registry, GroupsPerProviderInOrderOfFirstAppearance) {
    register_both();
    const std::vector<snmp::VarBind> bindings{
        {column_a.appended(1), Value::integer(1)},
        {sys_contact.appended(0), Value::octet_string("a")},
        {column_b.appended(4), Value::octet_string("new")},
    };
    ASSERT_TRUE(registry_.execute_set(context_, bindings));
    EXPECT_EQ(table_->prepared(),
              (std::vector<std::vector<snmp::VarBind>>{{bindings[0], bindings[2]}}));
    EXPECT_EQ(journal_.calls, (std::vector<std::string>{"B.commit", "A.commit", "B.after_commit",
                                                        "A.after_commit"}));
}

struct FailureCase {
    std::string_view label;
    // B owns bindings 1 and 3, so an error naming its group points at binding 1. A's group points
    // at binding 2.
    FakeProvider::Failures first;  // provider B (bindings 1 and 3)
    FakeProvider::Failures second; // provider A (binding 2)
    std::vector<std::string> calls;
    std::string_view message;
    ErrorStatus status;
    std::uint32_t index;
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }
};

class SetFailures : public Registry, public ::testing::WithParamInterface<FailureCase> {};

// Committed groups are undone in reverse order, and the group whose own step failed is not undone.
// The reported index is that of the group whose step failed first, even when the failure that is
// reported is a later undo.
TEST_P(SetFailures, UndoInReverseAndReportTheFailingGroup) {
    register_both();
    const auto& c = GetParam();
    table_->failures = c.first;
    system_->failures = c.second;
    const std::vector<snmp::VarBind> bindings{
        {column_a.appended(1), Value::integer(1)},
        {sys_contact.appended(0), Value::octet_string("a")},
        {column_b.appended(1), Value::octet_string("b")},
    };
    const auto got = registry_.execute_set(context_, bindings);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              ManagedObjectError::set_failed(std::string(c.message), c.status, c.index));
    EXPECT_EQ(journal_.calls, c.calls);
}

// In after_commit_undo_fails, B's after_commit fails, so A's after_commit never runs. A is undone
// first, and A's undo fails, so B is never undone. The error still names binding 1, which is B's.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFailures,
    ::testing::Values(FailureCase{"second_commit",
                                  {},
                                  {.commit = true},
                                  {"B.commit", "A.commit", "B.undo"},
                                  "a prepared provider could not commit",
                                  ErrorStatus::CommitFailed,
                                  2},
                      FailureCase{"first_commit",
                                  {.commit = true},
                                  {},
                                  {"B.commit"},
                                  "a prepared provider could not commit",
                                  ErrorStatus::CommitFailed,
                                  1},
                      FailureCase{"undo_fails",
                                  {.undo = true},
                                  {.commit = true},
                                  {"B.commit", "A.commit", "B.undo"},
                                  "a committed provider could not be rolled back",
                                  ErrorStatus::UndoFailed,
                                  2},
                      FailureCase{"second_after_commit",
                                  {},
                                  {.after_commit = true},
                                  {"B.commit", "A.commit", "B.after_commit", "A.after_commit",
                                   "A.undo", "B.undo"},
                                  "a provider post-commit action could not be completed",
                                  ErrorStatus::CommitFailed,
                                  2},
                      FailureCase{"after_commit_undo_fails",
                                  {.after_commit = true},
                                  {.undo = true},
                                  {"B.commit", "A.commit", "B.after_commit", "A.undo"},
                                  "a committed provider could not be rolled back",
                                  ErrorStatus::UndoFailed,
                                  1}),
    [](const auto& info) { return std::string(info.param.label); });

// B's group holds bindings 2 and 5 of the request. A prepare error's index is read as a 1-based
// position within that group.
TEST_F(Registry, PrepareFailurePointsAtTheBindingItNames) {
    register_both();
    const std::vector<snmp::VarBind> bindings{
        {sys_contact.appended(0), Value::octet_string("a")},
        {column_a.appended(1), Value::integer(1)},
        {sys_contact.appended(0), Value::octet_string("b")},
        {sys_contact.appended(0), Value::octet_string("c")},
        {column_a.appended(2), Value::integer(2)},
    };
    // Index 2 maps to the group's second binding, request position 5. Indexes 0, 1 and 3 all map
    // to the group's first binding, position 2.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{2, 5}, {0, 2}, {3, 2}, {1, 2}};
    for (const auto& [k, expected] : cases) {
        const auto error = ManagedObjectError::set_failed("m", ErrorStatus::WrongValue, k);
        table_->failures.prepare = error;
        const auto got = registry_.execute_set(context_, bindings);
        EXPECT_EQ(got.error(), ManagedObjectError::set_failed(error.to_string(),
                                                              ErrorStatus::WrongValue, expected))
            << k;
    }
    // A prepare error that has no set status takes its own status and text, and points at the
    // group's first binding.
    table_->failures.prepare = ManagedObjectError::not_writable();
    EXPECT_EQ(registry_.execute_set(context_, bindings).error(),
              ManagedObjectError::set_failed("managed object is not writable",
                                             ErrorStatus::NotWritable, 2));
    EXPECT_TRUE(journal_.calls.empty()) << "nothing is committed when a prepare fails";
}

} // namespace
} // namespace quarvel::agent

/*
 * Checks access decisions against one fixed VACM state. A table of cases varies the user, security
 * model and level, context and object, and access_allowed decides each one on a fresh copy of
 * base_state. The cases follow the selection chain in order: security name to group, then the best
 * qualifying access row for the context and level, then that row's view for the access kind.
 * Within that view, the longest active matching family decides. A separate test checks that
 * VacmAccessPolicy reads whatever state the store holds at the moment of the call.
 */
#include <gtest/gtest.h>

#include "agent/security/vacm/tests/oid_text.hpp"
#include "agent/security/vacm/vacm_access.hpp"
#include "agent/security/vacm/vacm_store.hpp"

namespace quarvel::agent::vacm {
namespace {

using testing::oid;

// Groups: "ops" for user alice, "none" mapping for bob (no group), carol's mapping inactive.
VacmState base_state() {
    using enum StorageType;
    using enum RowStatus;
    VacmState state;
    state.security_to_group[{3, "alice"}] = {"ops", permanent, active, true};
    // bob's mapping is active but names no group, so his requests are refused just as an unknown
    // user's are.
    state.security_to_group[{3, "bob"}] = {std::nullopt, non_volatile, active, false};
    // carol's mapping is not in service, so it is ignored even though it names ops.
    state.security_to_group[{3, "carol"}] = {"ops", non_volatile, not_in_service, false};
    state.security_to_group[{3, "dave"}] = {"writers", non_volatile, active, false};
    // Model 0, longer prefix, higher level: loses to any qualifying model-3 row.
    state.access[{"ops", "ops-east", 0, 3}] = {"all", "all", "", 2, non_volatile, active, false};
    // Prefix row (match 2) for contexts starting with ops, from noAuthNoPriv up, reading view
    // system; for alice in ops-east it wins over the model-0 row, so 1.3.6.1.2.1.1.1.0 is refused
    // although view all would allow it.
    state.access[{"ops", "ops", 3, 1}] = {"system", "", "", 2, non_volatile, active, false};
    // Exact match (1): admits context x only, and only from authNoPriv up, so xy is refused.
    state.access[{"ops", "x", 3, 2}] = {"all", "", "", 1, non_volatile, active, false};
    // Exact empty prefix at authPriv: admits only the empty context, reads through masked and
    // writes through system.
    state.access[{"ops", "", 3, 3}] = {"masked", "system", "", 1, non_volatile, active, false};
    // Context match 7 is neither exact nor prefix, so this row never qualifies, even for context
    // bad.
    state.access[{"ops", "bad", 3, 1}] = {"all", "all", "", 7, non_volatile, active, false};
    // Prefix match with an empty prefix admits every context for dave; the empty read and notify
    // views refuse those kinds, while writes go through view all.
    state.access[{"writers", "", 3, 1}] = {"", "all", "", 2, non_volatile, active, false};
    state.view_families[{"all", oid("1")}] = {{}, non_volatile, active, true, false};
    state.view_families[{"system", oid("1.3.6.1")}] = {{}, non_volatile, active, true, false};
    state.view_families[{"system", oid("1.3.6.1.2.1")}] = {{}, non_volatile, active, false, false};
    // This longer family is not in service and is skipped, so objects under it stay excluded by
    // 1.3.6.1.2.1.
    state.view_families[{"system", oid("1.3.6.1.2.1.1")}] = {
        {}, non_volatile, not_in_service, true, false};
    state.view_families[{"masked", oid("1.3.6.1")}] = {
        {true, true, false, true}, non_volatile, active, true, false};
    state.view_families[{"masked", oid("2.3.6.1")}] = {{false}, non_volatile, active, true, false};
    return state;
}

struct AccessCase {
    const char* name;
    std::optional<std::string> user;
    std::uint32_t model;
    snmp::SecurityLevel level;
    const char* context;
    const char* object;
    AccessKind kind;
    bool allowed;
};

constexpr auto no_auth = snmp::SecurityLevel::NoAuthNoPriv;
constexpr auto auth = snmp::SecurityLevel::AuthNoPriv;
constexpr auto priv = snmp::SecurityLevel::AuthPriv;
constexpr auto read = AccessKind::Read;
constexpr auto write = AccessKind::Write;

// Requests without a security name take the community path: they pass except writes under
// 1.3.6.1.6.3.16 or 1.3.6.1.6.3.15 as tested, and the neighbouring 1.3.6.1.6.3.17 stays writable.
const AccessCase access_cases[] = {
    {"community request allowed anywhere", std::nullopt, 2, no_auth, "", "2.2", read, true},
    {"community write outside the security tables", std::nullopt, 2, no_auth, "",
     "1.3.6.1.2.1.1.4.0", write, true},
    {"community read of a vacm table", std::nullopt, 1, no_auth, "", "1.3.6.1.6.3.16.1.2.1.3", read,
     true},
    {"community write of a vacm table", std::nullopt, 2, no_auth, "", "1.3.6.1.6.3.16.1.4.1.9",
     write, false},
    {"community write of the vacm spin lock", std::nullopt, 1, no_auth, "",
     "1.3.6.1.6.3.16.1.5.1.0", write, false},
    {"community write of usmUserTable", std::nullopt, 2, no_auth, "", "1.3.6.1.6.3.15.1.2.2.1.4",
     write, false},
    {"community write next to the security tables", std::nullopt, 2, no_auth, "",
     "1.3.6.1.6.3.17.1", write, true},
    {"non-usm model refused", "alice", 2, priv, "ops", "1.3.6.1", read, false},
    {"unknown user refused", "zed", 3, priv, "ops", "1.3.6.1", read, false},
    {"mapping without group refused", "bob", 3, priv, "ops", "1.3.6.1", read, false},
    {"inactive mapping refused", "carol", 3, priv, "ops", "1.3.6.1", read, false},
    {"model 3 beats model 0 longer prefix", "alice", 3, priv, "ops-east", "1.3.6.1.4.1", read,
     true},
    {"model 3 row uses its own view", "alice", 3, priv, "ops-east", "1.3.6.1.2.1.1.1.0", read,
     false},
    {"prefix does not admit shorter context", "alice", 3, no_auth, "op", "1.3.6.1.4", read, false},
    {"exact one-letter prefix admits its context", "alice", 3, auth, "x", "1.9", read, true},
    {"exact one-letter prefix refuses longer", "alice", 3, auth, "xy", "1.9", read, false},
    {"level above request ignored", "alice", 3, no_auth, "", "1.3.6.1", read, false},
    {"exact empty prefix admits empty context", "alice", 3, priv, "", "1.3.7.1.2", read, true},
    {"exact context beats longer level", "alice", 3, priv, "ops", "1.3.6.1.4", read, true},
    {"unknown context match never qualifies", "alice", 3, priv, "bad", "1.3.6.1", read, false},
    {"mask clear position matches any arc", "alice", 3, priv, "", "1.3.99.1", read, true},
    {"mask set position must match", "alice", 3, priv, "", "1.3.6.2", read, false},
    {"positions past mask must match", "alice", 3, priv, "", "2.3.6.1", read, true},
    {"positions past mask mismatch", "alice", 3, priv, "", "0.3.6.2", read, false},
    {"object shorter than every subtree", "alice", 3, priv, "", "1.3", read, false},
    {"longest family excluded", "alice", 3, priv, "", "1.3.6.1.2.1.1.1.0", write, false},
    {"shorter family included", "alice", 3, priv, "", "1.3.6.1.4.1", write, true},
    {"empty read view refuses get", "dave", 3, no_auth, "any", "1.3", read, false},
    {"write view still decides set", "dave", 3, no_auth, "any", "1.3", write, true},
    {"notify view empty", "dave", 3, no_auth, "any", "1.3", AccessKind::Notify, false},
};

class AccessDecision : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessDecision, Decides) {
    const auto& c = GetParam();
    RequestContext context;
    context.security_name = c.user;
    context.security_model = c.model;
    context.security_level = c.level;
    std::string_view name(c.context);
    // The context name is filled from the C string's characters by iterator range.
    context.context_name.assign(name.begin(), name.end());
    // The case name is streamed on failure because every row of the table runs under one
    // parameterized test name.
    EXPECT_EQ(access_allowed(base_state(), context, oid(c.object), c.kind), c.allowed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, AccessDecision, ::testing::ValuesIn(access_cases));

TEST(VacmAccessPolicy, ReadsTheStoresCurrentState) {
    auto store = VacmStore::create({}, {}, {}, nullptr);
    ASSERT_TRUE(store);
    VacmAccessPolicy policy(*store);
    RequestContext context;
    context.security_name = "alice";
    context.security_model = 3;
    context.security_level = priv;
    // The store was created from empty inputs, so alice has no mapping and is refused until
    // base_state is installed.
    EXPECT_FALSE(policy.allows(context, oid("1.3.6.1.4.1"), read));
    {
        const support::MutexLock lock((*store)->commit_lock());
        (*store)->replace_state(base_state());
    }
    EXPECT_TRUE(policy.allows(context, oid("1.3.6.1.4.1"), read));
    // A default context has no security name, so it follows the community path: reading the spin
    // lock is allowed and writing it is refused.
    const RequestContext community;
    EXPECT_TRUE(policy.allows(community, oid("1.3.6.1.6.3.16.1.5.1.0"), read));
    EXPECT_FALSE(policy.allows(community, oid("1.3.6.1.6.3.16.1.5.1.0"), write));
}

} // namespace
} // namespace quarvel::agent::vacm

/*
 * Exercises UsmUserStore built from configured users plus persisted clone records: which users are
 * active, what rows a snapshot holds, how clones are replayed on their sources with accumulated
 * key changes, which inputs make create fail, how authorized and UserAccessPolicy decide access,
 * and how rollback numbers versions. Each test builds its own store through make_store or
 * UsmUserStore::create. Tests that swap the whole state call replace_state while holding
 * commit_lock. Material looked up earlier stays usable after the state it came from has been
 * replaced.
 */
#include <gtest/gtest.h>

#include "agent/security/usm/tests/usm_user_fixture.hpp"
#include "agent/security/usm/usm_user_access.hpp"
#include "agent/security/usm/usm_user_store.hpp"

namespace quarvel::agent::usm {
namespace {

using namespace testing;

// Material is compared with EXPECT_TRUE so that a failure never prints key octets.
snmp::AgentUsmSecurityMaterial material_of(const snmp::AgentUsmUser& user) {
    return snmp::AgentUsmSecurityMaterial::from_credentials(user.credentials, engine_id).value();
}

// apply is passed straight to create; with false the access map is not consulted, as
// AccessIsIgnoredWhileVacmDecides shows.
std::shared_ptr<UsmUserStore> make_store(std::vector<snmp::AgentUsmUser> users,
                                         std::vector<config::PersistedUsmUser> persisted,
                                         const UserAccessMap& access = {}, bool apply = false) {
    return UsmUserStore::create(engine_id, users, access, persisted, nullptr, apply).value();
}

TEST(UsmUserStore, ActiveUserFindsConfiguredAndClonedActiveUsers) {
    // A notInService clone exists as a row but must not be found as an active user.
    auto sleeper = clone("sleeper", "admin");
    sleeper.status = RowStatus::not_in_service;
    auto store = make_store({priv_user("admin", "admin-password"), plain_user("guest")},
                            {clone("copy", "admin"), sleeper});
    auto expected = material_of(priv_user("admin", "admin-password"));
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"admin", true},    {"copy", true},    {"guest", true},
                 {"sleeper", false}, {"nobody", false}, {"admi", false}};
    // "admi" shows that lookup uses the exact name, not a prefix; "sleeper" exists but is
    // inactive; "nobody" does not exist at all.
    for (const auto& c : cases) {
        EXPECT_EQ(store->active_user(c.name) != nullptr, c.found) << c.name;
    }
    // The clone carries exactly its source's keys.
    EXPECT_TRUE(*store->active_user("copy") == expected);
    // guest is active but has no keys.
    EXPECT_FALSE(store->active_user("guest")->keys.has_value());

    // Only active users are listed, in the order admin, copy, guest; the inactive clone is left
    // out.
    auto users = store->active_users();
    std::vector<std::string> names;
    for (const auto& [name, material] : users) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "copy", "guest"}));
}

// A request keeps the material it was handed while the user is removed or rekeyed meanwhile.
TEST(UsmUserStore, HandedOutMaterialOutlivesTheStateItCameFrom) {
    auto store = make_store({priv_user("admin", "admin-password")}, {});
    // The handle is taken before the state is emptied.
    const auto held = store->active_user("admin");
    ASSERT_TRUE(held);
    {
        const support::MutexLock lock(store->commit_lock());
        store->replace_state(UsmUserState{});
    }
    // Emptying the state removes admin from lookups but not from the handle already held.
    EXPECT_FALSE(store->active_user("admin"));
    EXPECT_TRUE(*held == material_of(priv_user("admin", "admin-password")));
}

TEST(UsmUserStore, RowsCarryStorageTypesAndClonePersistence) {
    auto copy = clone("copy", "admin");
    copy.usm_user_public = {1, 2};
    // A freshly built store is at version 0.
    auto state = make_store({auth_user("admin", "admin-password")}, {copy})->snapshot().value();
    EXPECT_EQ(state.version, 0U);
    const auto& admin = state.users.at("admin");
    // Configured users are permanent and carry no clone record, while persisted clones are
    // non_volatile and keep theirs.
    EXPECT_EQ(admin.storage_type, StorageType::permanent);
    EXPECT_FALSE(admin.clone_persistence.has_value());
    const auto& row = state.users.at("copy");
    EXPECT_EQ(row.storage_type, StorageType::non_volatile);
    EXPECT_EQ(row.public_octets, (snmp::Bytes{1, 2}));
    EXPECT_TRUE(row.cloned && row.auth_key_ready && row.priv_key_ready);
    ASSERT_TRUE(row.clone_persistence.has_value());
    EXPECT_EQ(row.clone_persistence->source, "admin");
}

TEST(UsmUserStore, ReplaysCloneOfCloneAfterItsSourceAndAccumulatesChanges) {
    // grandchild is listed before its own source child, yet create must replay child first for the
    // keys to come out right.
    auto grandchild = clone("grandchild", "child");
    grandchild.auth_key_changes = {key_change(40, 0x22)};
    auto child = clone("child", "root");
    child.auth_key_changes = {key_change(40, 0x11)};
    child.priv_key_changes = {key_change(32, 0x33)};
    auto root = priv_user("root", "new-root-password");
    auto state = make_store({root}, {grandchild, child})->snapshot().value();

    // The expected material applies the same changes in order: child's auth and privacy changes on
    // root's keys, then grandchild's auth change on top of that.
    auto expected = material_of(root);
    ASSERT_TRUE(expected.apply_auth_key_change(key_change(40, 0x11).bytes()));
    ASSERT_TRUE(expected.apply_privacy_key_change(key_change(32, 0x33).bytes()));
    EXPECT_TRUE(state.users.at("child").security == expected);
    ASSERT_TRUE(expected.apply_auth_key_change(key_change(40, 0x22).bytes()));
    EXPECT_TRUE(state.users.at("grandchild").security == expected);

    // grandchild's record points at root and holds both auth changes and child's privacy change,
    // so it can be rebuilt from root alone.
    const auto& persistence = *state.users.at("grandchild").clone_persistence;
    EXPECT_EQ(persistence.source, "root");
    EXPECT_EQ(persistence.auth_key_changes.size(), 2U);
    EXPECT_EQ(persistence.priv_key_changes.size(), 1U);
}

TEST(UsmUserStore, BothDisabledFlagsReplayAUserWithoutKeys) {
    auto open = clone("open", "admin");
    open.auth_disabled = true;
    open.priv_disabled = true;
    auto store = make_store({priv_user("admin", "admin-password")}, {open});
    // With both protocols disabled, the replayed clone of a keyed user has no keys.
    EXPECT_FALSE(store->active_user("open")->keys.has_value());
}

// One input that create must refuse, with the exact error compared by ==.
struct BuildErrorCase {
    const char* name;
    std::vector<snmp::AgentUsmUser> users;
    std::vector<config::PersistedUsmUser> persisted;
    ManagedObjectError error;
};

// Replaces any auth changes with a single change whose length is size; 40 fits the keys used here,
// 39 does not.
config::PersistedUsmUser with_auth_change(config::PersistedUsmUser user, std::size_t size) {
    user.auth_key_changes = {key_change(size, 1)};
    return user;
}

config::PersistedUsmUser with_priv_change(config::PersistedUsmUser user, std::size_t size) {
    user.priv_key_changes = {key_change(size, 1)};
    return user;
}

config::PersistedUsmUser auth_disabled(config::PersistedUsmUser user) {
    user.auth_disabled = true;
    return user;
}

TEST(UsmUserStore, BuildFailures) {
    auto invalid = ManagedObjectError::invalid_value;
    auto conflict = ManagedObjectError::registration_conflict;
    // Refused inputs: a 33-character name, a configured name given twice, a persisted name reusing
    // a configured one, clone sources that loop or point at themselves, an auth change of 39
    // octets instead of 40, an auth change on a keyless source, a privacy change on a source
    // without privacy, and auth disabled while privacy stays on.
    const BuildErrorCase cases[] = {
        {"name too long",
         {plain_user(std::string(33, 'u'))},
         {},
         invalid("invalid configured USM user")},
        {"duplicate configured",
         {plain_user("a"), auth_user("a", "password-1")},
         {},
         conflict("duplicate configured USM user")},
        {"persisted named like configured",
         {plain_user("a"), plain_user("b")},
         {clone("b", "a")},
         conflict("duplicate persisted USM user")},
        {"cycle",
         {plain_user("a")},
         {clone("x", "y"), clone("y", "x")},
         invalid("persisted USM clone has a missing or cyclic clone source")},
        {"self source",
         {plain_user("a")},
         {clone("x", "x")},
         invalid("persisted USM clone has a missing or cyclic clone source")},
        {"auth key change of wrong length",
         {priv_user("a", "password-1")},
         {with_auth_change(clone("x", "a"), 39)},
         invalid("persisted USM authentication key change is invalid")},
        {"auth key change without keys",
         {plain_user("a")},
         {with_auth_change(clone("x", "a"), 40)},
         invalid("persisted USM authentication key change is invalid")},
        {"privacy key change without privacy",
         {auth_user("a", "password-1")},
         {with_priv_change(clone("x", "a"), 32)},
         invalid("persisted USM privacy key change is invalid")},
        {"auth disabled while privacy is on",
         {priv_user("a", "password-1")},
         {auth_disabled(clone("x", "a"))},
         invalid("persisted USM authentication state is invalid")},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh create with no access map and apply false.
        auto store = UsmUserStore::create(engine_id, c.users, {}, c.persisted, nullptr, false);
        ASSERT_FALSE(store) << c.name;
        EXPECT_EQ(store.error(), c.error) << c.name;
    }
}

// One authorization question (user, context name and kind) with the expected answer.
struct AuthorizedCase {
    const char* name;
    const char* user;
    const char* context;
    AccessKind kind;
    bool allowed;
};

const AuthorizedCase authorized_cases[] = {
    {"write-only group refused read", "writer", "ops", AccessKind::Read, false},
    {"write-only group allowed write", "writer", "ops", AccessKind::Write, true},
    {"user without group refused", "loner", "", AccessKind::Read, false},
    {"prefix admits longer context", "reader", "ops-east", AccessKind::Read, true},
    {"prefix refuses shorter context", "reader", "op", AccessKind::Read, false},
    {"read-only group refused write", "reader", "ops", AccessKind::Write, false},
    {"exact empty admits empty", "exact", "", AccessKind::Read, true},
    {"exact empty refuses other", "exact", "a", AccessKind::Read, false},
    {"notify never allowed", "exact", "", AccessKind::Notify, false},
    {"inactive user refused", "sleeper", "ops", AccessKind::Write, false},
    {"cloned user takes its own access", "copy", "", AccessKind::Read, true},
    {"unknown user refused", "nobody", "", AccessKind::Read, false},
};

// Entries by user name; loner has none, while its clone copy has its own entry and is judged by
// that.
UserAccessMap user_access() {
    return {
        {"writer", {"w", "ops", true, false, true}}, {"reader", {"r", "ops", false, true, false}},
        {"exact", {"e", "", true, true, false}},     {"sleeper", {"w", "ops", true, true, true}},
        {"copy", {"e", "", true, true, false}},
    };
}

class Authorized : public ::testing::TestWithParam<AuthorizedCase> {};

TEST_P(Authorized, Decides) {
    const auto& c = GetParam();
    // sleeper has its own entry granting write, yet is notInService, so every request for it is
    // refused.
    auto sleeper = clone("sleeper", "writer");
    sleeper.status = RowStatus::not_in_service;
    auto store = make_store(
        {plain_user("writer"), plain_user("reader"), plain_user("loner"), plain_user("exact")},
        {sleeper, clone("copy", "loner")}, user_access(), true);
    std::string_view context(c.context);
    // The context name goes in as octets, e.g. "ops" becomes {'o','p','s'}.
    snmp::Bytes name(context.begin(), context.end());
    EXPECT_EQ(store->authorized(c.user, name, c.kind), c.allowed) << c.name;
    // The same rules as an access policy: the request as a whole and every object alike.
    RequestContext request;
    // Model 3 sends the request to the per-user rules; models 1 and 2 are left open, as the next
    // test shows.
    request.security_model = 3;
    request.security_name = c.user;
    request.context_name = name;
    const auto decision = UserAccessPolicy(store).decide(request);
    EXPECT_EQ(decision->admits(c.kind), c.allowed) << c.name;
    // An arbitrary object gets the same answer as the request as a whole.
    EXPECT_EQ(decision->allows(snmp::Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, c.kind), c.allowed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Authorized, ::testing::ValuesIn(authorized_cases));

TEST(UserAccessPolicy, LeavesCommunityRequestsToTheCommunityLists) {
    const UserAccessPolicy policy(make_store({plain_user("writer")}, {}, user_access(), true));
    // Models 1 and 2 are the community-based SNMPv1 and SNMPv2c models.
    for (const std::uint32_t model : {1u, 2u}) {
        RequestContext request;
        request.security_model = model;
        const auto decision = policy.decide(request);
        for (const auto kind : {AccessKind::Read, AccessKind::Write}) {
            EXPECT_TRUE(decision->admits(kind)) << model;
            EXPECT_TRUE(decision->allows(snmp::Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, kind)) << model;
        }
    }
}

TEST(UsmUserStore, AccessIsIgnoredWhileVacmDecides) {
    auto store = make_store({plain_user("writer")}, {}, user_access(), false);
    // writer has a write entry for "ops", but with apply false authorized still answers false.
    EXPECT_FALSE(store->authorized("writer", snmp::Bytes{'o', 'p', 's'}, AccessKind::Write));
}

TEST(UsmUserStore, RollbackInstallsPreviousStateWithBasePlusTwo) {
    auto store = make_store({plain_user("a")}, {});
    auto previous = store->snapshot().value();
    {
        const support::MutexLock lock(store->commit_lock());
        store->replace_state(UsmUserState{});
        // The previous state is reinstalled with version base + 2: base 3 gives version 5.
        ASSERT_TRUE(store->rollback_after_failed_replace(previous, 3));
    }
    EXPECT_EQ(store->current()->version, 5U);
    EXPECT_TRUE(store->active_user("a"));
}

} // namespace
} // namespace quarvel::agent::usm

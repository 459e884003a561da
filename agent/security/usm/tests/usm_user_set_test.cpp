// usmUserTable SETs through the registry: cloning, activation, key changes, switching protocols
// off, the spin lock, the version check, and undo after a later provider fails.

#include <limits>

#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/security/usm/tests/usm_user_table_fixture.hpp"
#include "snmp/usm_hash.hpp"

namespace quarvel::agent::usm {
namespace {

using namespace testing;

// Clone-from value: the column-3 instance of the named row, e.g. points_at("admin") is
// column_oid(3) followed by the engine and "admin" index.
snmp::Value points_at(std::string_view name) {
    return snmp::Value::object_identifier(instance(3, name));
}

// admin has both keys and an access entry for the empty context, which allows read and write;
// guest has neither keys nor an access entry.
UsmTable admin_table() {
    return UsmTable({priv_user("admin", "admin-password"), plain_user("guest")}, {}, nullptr,
                    {{"admin", {"admins", "", false, true, true}}});
}

// The manager's side of an RFC 3414 KeyChange with one digest (keys no longer than it).
snmp::Bytes key_change_value(const snmp::SecretBytes& old_key, const snmp::SecretBytes& new_key) {
    // A fixed fill instead of random octets keeps the value reproducible; its length equals the
    // new key's, as the single-digest form requires.
    snmp::Bytes random(new_key.size(), 0x5c);
    snmp::usm::Digest digest(snmp::UsmAuthProtocol::HmacSha1);
    digest.update(old_key.bytes());
    digest.update(random);
    // The mask is the digest over the old key and then the random octets; one digest covers at
    // most one digest's length of key.
    const auto mask = digest.finish();
    // Result is random followed by new key XOR mask, twice the key length: a 20-octet SHA-1 key
    // gives 40 octets, a 16-octet AES-128 key gives 32.
    snmp::Bytes value = random;
    for (std::size_t i = 0; i < new_key.size(); ++i) {
        value.push_back(new_key.bytes()[i] ^ mask.bytes()[i]);
    }
    return value;
}

// The same kind of user but with new passwords; its derived material is what the key changes must
// reach.
snmp::AgentUsmUser rekeyed_user(std::string name) {
    auto user = snmp::AgentUsmUser{
        snmp::UsmCredentials::authenticated(std::move(name), snmp::UsmAuthProtocol::HmacSha1,
                                            snmp::SecretBytes::from_text("new-auth-password"))};
    user.credentials = std::move(user.credentials)
                           .with_privacy(snmp::UsmPrivProtocol::Aes128,
                                         snmp::SecretBytes::from_text("new-priv-password"));
    return user;
}

TEST(UsmUserSet, CloneWithCreateAndGoCopiesKeysAndAccess) {
    auto table = admin_table();
    // createAndGo (4) together with clone-from in one SET creates the row, copies admin's keys and
    // access, and makes it active in the same commit.
    ASSERT_TRUE(table.set(usm_context("admin"), {bind(instance(13, "new"), number(4)),
                                                 bind(instance(4, "new"), points_at("admin"))}));
    const auto row = table.row("new");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, RowStatus::active);
    EXPECT_EQ(row->storage_type, StorageType::volatile_storage);
    EXPECT_TRUE(row->security == material_of(priv_user("admin", "admin-password")));
    EXPECT_EQ(row->access, table.row("admin")->access);
    // A cloned row records its source and, so far, no key changes: enough to rebuild it from the
    // source's keys.
    ASSERT_TRUE(row->clone_persistence);
    EXPECT_EQ(row->clone_persistence->source, "admin");
    EXPECT_TRUE(row->clone_persistence->auth_key_changes.empty());
    // The clone inherited admin's write access for the empty context.
    EXPECT_TRUE(table.store->authorized("new", {}, AccessKind::Write));
    // One successful SET raises the state version from 0 to 1.
    EXPECT_EQ(table.store->current()->version, 1U);
    // The registry serves the new row at once.
    auto snapshot = table.registry.snapshot({}).value();
    auto status = snapshot.get(RequestContext{}, instance(13, "new"));
    ASSERT_TRUE(std::holds_alternative<outcome::Found>(status));
    // Status 1 is active.
    EXPECT_EQ(std::get<outcome::Found>(status).binding.value, number(1));
}

TEST(UsmUserSet, CloneOfACloneKeepsTheRootAsSource) {
    auto table = admin_table();
    // Binding order inside a SET does not matter; here clone-from comes before the status.
    ASSERT_TRUE(table.set(usm_context("admin"), {bind(instance(4, "one"), points_at("admin")),
                                                 bind(instance(13, "one"), number(4))}));
    ASSERT_TRUE(table.set(usm_context("admin"), {bind(instance(4, "two"), points_at("one")),
                                                 bind(instance(13, "two"), number(4))}));
    // two was cloned from one, but the recorded source is admin, the root of the chain.
    EXPECT_EQ(table.row("two")->clone_persistence->source, "admin");
}

TEST(UsmUserSet, CreateAndWaitThenCloneThenActivate) {
    auto table = admin_table();
    const auto admin = usm_context("admin");
    // Each step is a separate SET, and the status is checked after each one.
    struct Step {
        std::vector<snmp::VarBind> bindings;
        RowStatus status;
    } steps[] = {
        {{bind(instance(13, "w"), number(5))}, RowStatus::not_ready},
        // A row without keys accepts any key change and ignores it.
        {{bind(instance(6, "w"), octets(std::string(7, 'k')))}, RowStatus::not_ready},
        {{bind(instance(4, "w"), points_at("admin"))}, RowStatus::not_in_service},
        {{bind(instance(13, "w"), number(1))}, RowStatus::active},
        {{bind(instance(13, "w"), number(5))}, RowStatus::not_in_service},
        {{bind(instance(13, "w"), number(4))}, RowStatus::active},
    };
    // Trace: createAndWait (5) gives a keyless notReady row; the ignored key change keeps it
    // notReady; clone-from supplies keys, so notInService; active (1) activates it; createAndWait
    // on the existing row puts it back to notInService; createAndGo (4) activates it again.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_TRUE(table.set(admin, steps[i].bindings)) << i;
        EXPECT_EQ(table.row("w")->status, steps[i].status) << i;
    }
    // The keys came from the clone, not from the ignored key change.
    EXPECT_FALSE(table.row("w")->security.keys == std::nullopt);
}

TEST(UsmUserSet, ActivatingAnUnclonedRowIsRefusedThroughTheRegistry) {
    auto table = admin_table();
    // w now exists as notReady, with no clone source and no keys.
    ASSERT_TRUE(table.set(usm_context("admin"), {bind(instance(13, "w"), number(5))}));
    // The harmless binding to guest comes first, so the refusal's index must point past it.
    auto refused = table.set(usm_context("admin"), {bind(instance(11, "guest"), octets("x")),
                                                    bind(instance(13, "w"), number(1))});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_status(), snmp::ErrorStatus::InconsistentValue);
    // set_index is 1-based: 2 is the status binding for w.
    EXPECT_EQ(refused.error().set_index(), 2U);
    EXPECT_TRUE(refused.error().detail().ends_with("row is not ready"));
    // The whole SET is refused, so guest's public octets from the first binding never land.
    EXPECT_EQ(table.row("guest")->public_octets, snmp::Bytes{});
}

TEST(UsmUserSet, KeyChangesGiveTheNewPasswordsKeys) {
    struct Case {
        const char* name;
        std::uint32_t auth_column;
        std::uint32_t priv_column;
        const char* requester;
    } cases[] = {
        {"administrator's columns", 6, 9, "admin"},
        {"own columns of the user itself", 7, 10, "new"},
    };
    // A fresh table per case, so each key change is computed against the clone's original keys.
    for (const auto& c : cases) {
        auto table = admin_table();
        ASSERT_TRUE(table.set(usm_context("admin"), {bind(instance(4, "new"), points_at("admin")),
                                                     bind(instance(13, "new"), number(4))}));
        // The clone holds admin's keys, so the change values are built from these.
        const auto old_keys = *table.row("new")->security.keys;
        const auto new_keys = *material_of(rekeyed_user("new")).keys;
        const auto auth_change = key_change_value(old_keys.auth_key, new_keys.auth_key);
        const auto priv_change = key_change_value(old_keys.priv_key, new_keys.priv_key);
        // For the own-key columns the requester is the row's own user.
        ASSERT_TRUE(table.set(usm_context(c.requester),
                              {bind(instance(c.auth_column, "new"), octets(auth_change)),
                               bind(instance(c.priv_column, "new"), octets(priv_change))}))
            << c.name;
        const auto material = table.store->active_user("new");
        ASSERT_TRUE(material) << c.name;
        // After both changes the active material equals that derived from the new passwords.
        EXPECT_TRUE(*material == material_of(rekeyed_user("new"))) << c.name;
        const auto row = table.row("new");
        const auto& persistence = *row->clone_persistence;
        ASSERT_EQ(persistence.auth_key_changes.size(), 1U) << c.name;
        // The persisted record keeps the exact KeyChange octets, so a later replay can apply them
        // to the source's keys.
        EXPECT_TRUE(persistence.auth_key_changes[0] == snmp::SecretBytes(auth_change)) << c.name;
        EXPECT_EQ(persistence.priv_key_changes.size(), 1U) << c.name;
    }
}

TEST(UsmUserSet, SwitchingBothProtocolsOffInEitherOrder) {
    // Column 5 is the auth protocol and 8 the privacy protocol; auth cannot be off while privacy
    // is on, so both orders only pass if the SET is judged by its final combination.
    const std::vector<std::uint32_t> orders[] = {{5, 8}, {8, 5}};
    for (const auto& order : orders) {
        auto table = admin_table();
        ASSERT_TRUE(table.set(usm_context("admin"), {bind(instance(4, "new"), points_at("admin")),
                                                     bind(instance(13, "new"), number(4))}));
        std::vector<snmp::VarBind> bindings;
        for (const auto column : order) {
            bindings.push_back(bind(instance(column, "new"), snmp::Value::object_identifier(
                                                                 column == 5 ? no_auth : no_priv)));
        }
        ASSERT_TRUE(table.set(usm_context("admin"), bindings)) << order[0];
        const auto row = table.row("new");
        // Both keys are dropped, and both disabled flags are kept for replay.
        EXPECT_FALSE(row->security.keys.has_value()) << order[0];
        EXPECT_TRUE(row->clone_persistence->auth_disabled && row->clone_persistence->priv_disabled);
    }
}

TEST(UsmUserSet, ChangesThatKeepRowsAsTheyAre) {
    auto table = admin_table();
    const auto admin = usm_context("admin");
    const auto sha1_aes = material_of(priv_user("admin", "admin-password"));
    struct Case {
        const char* name;
        std::vector<snmp::VarBind> bindings;
    } cases[] = {
        {"clone-from on a configured user", {bind(instance(4, "admin"), points_at("guest"))}},
        {"own protocols",
         {bind(instance(5, "admin"), snmp::Value(snmp::Oid{1, 3, 6, 1, 6, 3, 10, 1, 1, 3})),
          bind(instance(8, "admin"), snmp::Value(snmp::Oid{1, 3, 6, 1, 6, 3, 10, 1, 2, 4}))}},
        {"createAndGo on an active user", {bind(instance(13, "admin"), number(4))}},
        {"destroy of a user that does not exist", {bind(instance(13, "nobody"), number(6))}},
        {"created then destroyed in one SET",
         {bind(instance(11, "brief"), octets("x")), bind(instance(13, "brief"), number(6))}},
    };
    // One table runs every case, so each must leave both users unchanged: clone-from on a
    // configured row, admin's own protocol OIDs (equal to the fixture's sha1 and aes128),
    // createAndGo on an active row and destroy of a missing row are accepted without effect, and a
    // row created and destroyed in the same SET never appears.
    for (const auto& c : cases) {
        ASSERT_TRUE(table.set(admin, c.bindings)) << c.name;
        EXPECT_EQ(table.store->current()->users.size(), 2U) << c.name;
        EXPECT_EQ(table.row("admin")->status, RowStatus::active) << c.name;
        EXPECT_TRUE(table.row("admin")->security == sha1_aes) << c.name;
    }
}

TEST(UsmUserSet, PublicStatusAndStorageOfExistingRows) {
    auto table = admin_table();
    const auto admin = usm_context("admin");
    ASSERT_TRUE(table.set(
        admin, {bind(instance(4, "new"), points_at("admin")), bind(instance(13, "new"), number(4)),
                bind(instance(11, "new"), octets("pub")), bind(instance(12, "new"), number(2))}));
    EXPECT_EQ(table.row("new")->public_octets, (snmp::Bytes{'p', 'u', 'b'}));
    // An empty string clears the octets.
    ASSERT_TRUE(table.set(admin, {bind(instance(11, "new"), octets(""))}));
    EXPECT_EQ(table.row("new")->public_octets, snmp::Bytes{});

    // notInService (2) takes admin out of active_user lookups but keeps the row; active (1) brings
    // it back.
    ASSERT_TRUE(table.set(admin, {bind(instance(13, "admin"), number(2))}));
    EXPECT_FALSE(table.store->active_user("admin"));
    ASSERT_TRUE(table.set(admin, {bind(instance(13, "admin"), number(1))}));
    EXPECT_TRUE(table.store->active_user("admin"));

    // destroy (6) removes the row from the state.
    ASSERT_TRUE(table.set(admin, {bind(instance(13, "new"), number(6))}));
    EXPECT_FALSE(table.row("new"));
}

TEST(UsmUserSet, SpinLockAdvancesAndWraps) {
    auto table = admin_table();
    // A SET carrying the current value 0 advances the lock to 1.
    ASSERT_TRUE(table.set(usm_context("admin"), {bind(spin_lock_oid, number(0))}));
    EXPECT_EQ(table.store->current()->spin_lock, 1);
    auto state = *table.store->current();
    // Force the lock to the int32 maximum; replace_state is called while holding commit_lock.
    state.spin_lock = std::numeric_limits<std::int32_t>::max();
    {
        const support::MutexLock lock(table.store->commit_lock());
        table.store->replace_state(state);
    }
    // A matching maximum wraps the lock to 0, and the other binding in the same SET still commits.
    ASSERT_TRUE(table.set(usm_context("admin"),
                          {bind(instance(11, "guest"), octets("g")),
                           bind(spin_lock_oid, number(std::numeric_limits<std::int32_t>::max()))}));
    EXPECT_EQ(table.store->current()->spin_lock, 0);
    EXPECT_EQ(table.row("guest")->public_octets, snmp::Bytes{'g'});
}

TEST(UsmUserSet, CommitRefusedWhenTheStoreChangedSincePrepare) {
    auto table = admin_table();
    const auto admin = usm_context("admin");
    const std::vector<snmp::VarBind> first{bind(instance(11, "guest"), octets("1"))};
    const std::vector<snmp::VarBind> second{bind(instance(11, "guest"), octets("2"))};
    // Both sets are prepared against the same state, at version 0.
    auto a = table.provider->prepare_set(admin, first).value();
    auto b = table.provider->prepare_set(admin, second).value();
    ASSERT_TRUE(a->commit());
    // a has committed and raised the version, so b finds the store changed since its prepare and
    // is refused rather than overwriting a's value.
    EXPECT_EQ(b->commit(), std::unexpected(ManagedObjectError::resource_unavailable()));
    EXPECT_EQ(table.row("guest")->public_octets, snmp::Bytes{'1'});
    // Undo of a set that never committed changes nothing.
    ASSERT_TRUE(b->undo());
    // Only a's commit counted.
    EXPECT_EQ(table.store->current()->version, 1U);
}

TEST(UsmUserSet, UndoneWhenALaterProviderFailsToCommit) {
    auto table = admin_table();
    // A second provider in the same registry whose commit always fails.
    ASSERT_TRUE(table.registry.register_provider(std::make_shared<FailingProvider>()));
    const auto before = *table.store->current();
    // The SET spans both providers; the USM change commits, then the failing commit makes the
    // registry undo it.
    auto result =
        table.set(usm_context("admin"), {bind(instance(4, "new"), points_at("admin")),
                                         bind(instance(13, "new"), number(4)),
                                         bind(FailingProvider::instance_oid(), number(1))});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_status(), snmp::ErrorStatus::CommitFailed);
    EXPECT_FALSE(table.row("new"));
    // The users map is back to exactly its state before the SET.
    EXPECT_EQ(table.store->current()->users, before.users);
    // Committed as version 1, undone as version 2.
    EXPECT_EQ(table.store->current()->version, 2U);
    // The registry's index follows the undo: the removed row no longer has an instance.
    auto snapshot = table.registry.snapshot({}).value();
    EXPECT_TRUE(std::holds_alternative<outcome::NoSuchInstance>(
        snapshot.get(RequestContext{}, instance(13, "new"))));
}

} // namespace
} // namespace quarvel::agent::usm

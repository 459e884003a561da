/*
 * Exercises SET handling on the VACM tables through the store and provider from the table fixture,
 * backed either by a fresh agent configuration file or by none. prepare_set checks every binding
 * and builds the next state without touching the store. commit installs that state with a higher
 * version and writes the managed block of the file, and undo installs the earlier rows again.
 * Table cases cover creation, changes to existing rows, and RowStatus, value and instance
 * refusals; the tests after them cover status sequences, spin-lock wrap, stale commits, failed
 * persistence and rollback inside a registry SET.
 */
#include <limits>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/security/vacm/tests/plain_config.hpp"
#include "agent/security/vacm/tests/vacm_table_fixture.hpp"
#include "agent/security/vacm/vacm_managed_rows.hpp"
#include "agent/security/vacm/vacm_row_rules.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {
namespace {

using namespace testing;
using snmp::ErrorStatus;
using snmp::Value;

// Expected file text: the managed block placed just before the closing tag of plain_file's layout.
std::string file_with_block(const std::string& block) {
    return "<SnmpAgent>\n  <properties />\n" + block + "</SnmpAgent>\n";
}

// The fixture store, backed by a fresh configuration file or by none.
struct Fixture {
    // dir is declared before store, so it is already built when this initializer writes agent.xml
    // into it; reordering the members would use it unconstructed.
    explicit Fixture(bool file_backed)
        : store(fixture_store(
              file_backed ? config::AgentConfigFile::create(dir.write("agent.xml", plain_file))
                          : nullptr)),
          provider(fixture_provider(store)) {}

    // Prepares and commits in one call; a refused preparation comes back as the result and nothing
    // is committed.
    ManagedResult<void> set(std::vector<snmp::VarBind> bindings) {
        QUARVEL_TRY_ASSIGN(auto prepared, provider->prepare_set({}, bindings));
        return prepared->commit();
    }
    // Reads one instance; nullopt means the instance is absent, which is how destroyed rows,
    // never-created rows and unset columns show.
    std::optional<Value> read(const snmp::Oid& oid) const { return provider->get({}, oid).value(); }

    TempDir dir;
    std::shared_ptr<VacmStore> store;
    std::shared_ptr<VacmTableProvider> provider;
};

struct Failure {
    std::string message;
    ErrorStatus status;
    // 1-based position of the blamed binding, which follows the provider's processing order and
    // not the request order.
    std::uint32_t index;
};

using Reads = std::vector<std::pair<snmp::Oid, std::optional<Value>>>;

struct SetCase {
    const char* name;
    bool file_backed;
    std::vector<snmp::VarBind> bindings;
    std::optional<Failure> failure; // none: the SET commits and `reads` hold
    Reads reads = {};
    // Prints only the case name, so gtest output does not dump the bindings.
    friend void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }
};

class VacmSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(VacmSet, AppliesOrRefusesTheBindings) {
    const auto& c = GetParam();
    Fixture fixture(c.file_backed);
    // Copy of the state before the SET: neither a refused nor a successful prepare may change the
    // store.
    const auto before = *fixture.store->current();
    auto prepared = fixture.provider->prepare_set({}, c.bindings);
    if (c.failure) {
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), ManagedObjectError::set_failed(
                                        c.failure->message, c.failure->status, c.failure->index));
        EXPECT_EQ(*fixture.store->current(), before);
        return;
    }
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(*fixture.store->current(), before);
    // Only commit installs the prepared state; the reads then check just the columns the case
    // names.
    ASSERT_TRUE((*prepared)->commit());
    for (const auto& [oid, value] : c.reads) {
        EXPECT_EQ(fixture.read(oid), value) << oid.to_string();
    }
}

std::optional<Value> number(std::int32_t value) {
    return Value::integer(value);
}
std::optional<Value> octets(std::string_view value) {
    return Value::octet_string(value);
}

// 33 octets, one past the 32 the cases below allow for view names and context prefixes.
const std::string long_view(33, 'v');
const std::string long_prefix(33, 'p');

// The index defaults to 1, the first binding.
Failure refused(std::string message, ErrorStatus status, std::uint32_t index = 1) {
    return {std::move(message), status, index};
}
// Shared by every case whose OID does not parse as a writable VACM instance; all are NoCreation on
// binding 1.
const Failure invalid_instance = refused("invalid VACM row instance", ErrorStatus::NoCreation);
// Group names that would change when loaded back from the file are refused with WrongValue rather
// than stored.
const Failure trimmed_on_load = refused(
    "group name does not read back unchanged from the configuration file", ErrorStatus::WrongValue);

// Status values follow SNMPv2-TC RowStatus (1 active, 2 notInService, 3 notReady, 4 createAndGo, 5
// createAndWait, 6 destroy), and storage follows StorageType (2 volatile, 3 nonVolatile, 4
// permanent). A new row reads nonVolatile with a file and volatile without one, and a requested
// volatile storage column on a new access row still reads 3 with a file.
INSTANTIATE_TEST_SUITE_P(
    Creation, VacmSet,
    ::testing::Values(
        SetCase{"CreateAndGoWithGroupInOneSet",
                true,
                {integer(mapping(5, 3, "carol"), 4), text(mapping(3, 3, "carol"), "ops")},
                std::nullopt,
                {{mapping(3, 3, "carol"), octets("ops")},
                 {mapping(4, 3, "carol"), number(3)},
                 {mapping(5, 3, "carol"), number(1)}}},
        SetCase{"GroupNameWithInnerBlankIsKept",
                true,
                {integer(mapping(5, 3, "carol"), 4), text(mapping(3, 3, "carol"), "o p")},
                std::nullopt,
                {{mapping(3, 3, "carol"), octets("o p")}}},
        SetCase{"NewRowWithoutFileIsVolatile",
                false,
                {integer(mapping(5, 2, "carol"), 4), text(mapping(3, 2, "carol"), "ops")},
                std::nullopt,
                {{mapping(4, 2, "carol"), number(2)}, {mapping(5, 2, "carol"), number(1)}}},
        SetCase{"CreateAndWaitWithoutGroupIsNotReady",
                true,
                {integer(mapping(5, 3, "carol"), 5)},
                std::nullopt,
                {{mapping(3, 3, "carol"), std::nullopt}, {mapping(5, 3, "carol"), number(3)}}},
        SetCase{"CreateAndWaitWithGroupIsNotInService",
                true,
                {integer(mapping(5, 3, "carol"), 5), text(mapping(3, 3, "carol"), "ops")},
                std::nullopt,
                {{mapping(5, 3, "carol"), number(2)}}},
        SetCase{"DestroyOfMissingRowCreatesNothing",
                true,
                {integer(mapping(5, 3, "zed"), 6), text(mapping(3, 3, "zed"), "ops")},
                std::nullopt,
                {{mapping(3, 3, "zed"), std::nullopt}, {mapping(5, 3, "zed"), std::nullopt}}},
        SetCase{"DestroyRemovesManagedRow",
                true,
                {integer(mapping(5, 3, "bob"), 6)},
                std::nullopt,
                {{mapping(4, 3, "bob"), std::nullopt}, {mapping(5, 3, "bob"), std::nullopt}}},
        SetCase{"AccessRowCreateAndGo",
                true,
                {integer(access(9, "g", "ctx", 0, 1), 4), integer(access(4, "g", "ctx", 0, 1), 2),
                 text(access(5, "g", "ctx", 0, 1), "all"), integer(access(8, "g", "ctx", 0, 1), 2)},
                std::nullopt,
                {{access(4, "g", "ctx", 0, 1), number(2)},
                 {access(5, "g", "ctx", 0, 1), octets("all")},
                 {access(6, "g", "ctx", 0, 1), octets("")},
                 {access(8, "g", "ctx", 0, 1), number(3)},
                 {access(9, "g", "ctx", 0, 1), number(1)}}},
        SetCase{"ViewCreateAndGoReadsTheMaskBack",
                true,
                {integer(view(6, "w", subtree_v), 4),
                 {view(3, "w", subtree_v), Value::octet_string(snmp::Bytes{0xFF, 0x80})},
                 integer(view(4, "w", subtree_v), 2)},
                std::nullopt,
                {{view(3, "w", subtree_v), Value::octet_string(snmp::Bytes{0xFF, 0x80})},
                 {view(4, "w", subtree_v), number(2)},
                 {view(6, "w", subtree_v), number(1)}}},
        SetCase{"ViewDefaultsToIncludedWithEmptyMask",
                false,
                {integer(view(6, "w", {2}), 4)},
                std::nullopt,
                {{view(3, "w", {2}), octets("")}, {view(4, "w", {2}), number(1)}}},
        SetCase{"SpinLockAdvances",
                true,
                {integer(spin_lock, 0)},
                std::nullopt,
                {{spin_lock, number(1)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// bob starts notReady without a group. A group makes his row notInService, and ActiveOnceReady
// shows the group column is applied before the status in the same SET. notInService can be
// requested even while he is not ready.
INSTANTIATE_TEST_SUITE_P(ExistingRows, VacmSet,
                         ::testing::Values(SetCase{"GroupNameMakesNotReadyRowNotInService",
                                                   true,
                                                   {text(mapping(3, 3, "bob"), "ops")},
                                                   std::nullopt,
                                                   {{mapping(5, 3, "bob"), number(2)}}},
                                           SetCase{"ActiveOnceReady",
                                                   true,
                                                   {integer(mapping(5, 3, "bob"), 1),
                                                    text(mapping(3, 3, "bob"), "ops")},
                                                   std::nullopt,
                                                   {{mapping(5, 3, "bob"), number(1)}}},
                                           SetCase{"NotInServiceWhetherReadyOrNot",
                                                   true,
                                                   {integer(mapping(5, 3, "bob"), 2)},
                                                   std::nullopt,
                                                   {{mapping(5, 3, "bob"), number(2)}}},
                                           SetCase{"VolatileStoredAsNonVolatileWithFile",
                                                   true,
                                                   {integer(view(5, "v", subtree_v), 2)},
                                                   std::nullopt,
                                                   {{view(5, "v", subtree_v), number(3)}}},
                                           SetCase{"VolatileWithoutFile",
                                                   false,
                                                   {integer(view(5, "v", subtree_v), 2)},
                                                   std::nullopt,
                                                   {{view(5, "v", subtree_v), number(2)}}},
                                           SetCase{"NotReadyRowStaysWithoutStatusOrGroup",
                                                   true,
                                                   {integer(mapping(4, 3, "bob"), 3)},
                                                   std::nullopt,
                                                   {{mapping(5, 3, "bob"), number(3)}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// New rows need createAndGo or createAndWait, notReady and values outside 1 to 6 are WrongValue,
// and permanent rows refuse columns and destroy alike. In
// CreateAndGoNotReadyNamesFirstBindingProcessed the storage binding at position 2 is blamed,
// because columns are handled before the status.
INSTANTIATE_TEST_SUITE_P(
    RowStatusRefusals, VacmSet,
    ::testing::Values(
        SetCase{"NewMappingWithoutStatus",
                true,
                {text(mapping(3, 3, "carol"), "ops")},
                refused("new VACM mapping requires createAndGo or createAndWait",
                        ErrorStatus::NoCreation)},
        SetCase{"NewAccessRowWithActive",
                true,
                {integer(access(9, "g", "", 3, 1), 1)},
                refused("new VACM access row requires createAndGo or createAndWait",
                        ErrorStatus::NoCreation)},
        SetCase{"NewViewWithoutStatus",
                true,
                {integer(view(4, "w", subtree_v), 1)},
                refused("new VACM view family requires createAndGo or createAndWait",
                        ErrorStatus::NoCreation)},
        SetCase{"CreateAndGoNotReadyNamesFirstBindingProcessed",
                true,
                {integer(mapping(5, 3, "carol"), 4), integer(mapping(4, 3, "carol"), 2)},
                refused("VACM row is not ready", ErrorStatus::InconsistentValue, 2)},
        SetCase{"CreateAndGoOnExistingReadyRow",
                true,
                {integer(mapping(5, 3, "bob"), 4), text(mapping(3, 3, "bob"), "ops")},
                refused("create status is invalid for an existing row",
                        ErrorStatus::InconsistentValue, 2)},
        SetCase{"CreateAndGoOnExistingNotReadyRow",
                true,
                {integer(mapping(5, 3, "bob"), 4)},
                refused("VACM row is not ready", ErrorStatus::InconsistentValue)},
        SetCase{"CreateAndWaitOnExistingRow",
                true,
                {integer(view(6, "v", subtree_v), 5)},
                refused("create status is invalid for an existing row",
                        ErrorStatus::InconsistentValue)},
        SetCase{"ActiveOnNotReadyRow",
                true,
                {integer(mapping(5, 3, "bob"), 1)},
                refused("VACM row is not ready", ErrorStatus::InconsistentValue)},
        SetCase{"NotReadyCannotBeRequested",
                true,
                {integer(mapping(5, 3, "bob"), 3)},
                refused("invalid RowStatus value", ErrorStatus::WrongValue)},
        SetCase{"StatusOutOfRange",
                true,
                {integer(mapping(5, 3, "bob"), 7)},
                refused("invalid RowStatus value", ErrorStatus::WrongValue)},
        SetCase{"StatusZero",
                true,
                {integer(mapping(5, 3, "bob"), 0)},
                refused("invalid RowStatus value", ErrorStatus::WrongValue)},
        SetCase{"StatusLowestInteger",
                true,
                {integer(mapping(5, 3, "bob"), std::numeric_limits<std::int32_t>::min())},
                refused("invalid RowStatus value", ErrorStatus::WrongValue)},
        SetCase{"StatusNotInteger",
                true,
                {text(mapping(5, 3, "bob"), "x")},
                refused("row status requires Integer32", ErrorStatus::WrongType)},
        SetCase{"PermanentMappingColumn",
                true,
                {text(mapping(3, 3, "alice"), "x")},
                refused("permanent VACM mapping cannot be modified", ErrorStatus::NotWritable)},
        SetCase{"PermanentMappingDestroy",
                true,
                {integer(mapping(5, 3, "alice"), 6)},
                refused("permanent VACM mapping cannot be modified", ErrorStatus::NotWritable)},
        SetCase{"PermanentAccessRow",
                true,
                {text(access(7, "ops", "", 3, 3), "all")},
                refused("permanent VACM access row cannot be modified", ErrorStatus::NotWritable)},
        SetCase{
            "PermanentViewFamily",
            true,
            {integer(view(4, "all", {1}), 2)},
            refused("permanent VACM view family cannot be modified", ErrorStatus::NotWritable)}),
    [](const auto& info) { return std::string(info.param.name); });

// The spin lock is checked first: in the opening case binding 1 is an invalid instance, yet
// binding 2's spin-lock mismatch is what gets reported. A second spin-lock binding in one SET is
// refused even with the same value. Without a file, both nonVolatile (3) and other (1) draw the
// non-volatile message, and with a file permanent (4) and 5 are refused.
INSTANTIATE_TEST_SUITE_P(
    ValueRefusals, VacmSet,
    ::testing::Values(
        SetCase{"SpinLockIsCheckedBeforeAnyOtherBinding",
                true,
                {text(mapping(3, 0, "x"), "g"), integer(spin_lock, 7)},
                refused("VACM view spin lock changed", ErrorStatus::InconsistentValue, 2)},
        SetCase{"SecondSpinLockBinding",
                true,
                {integer(spin_lock, 0), integer(spin_lock, 0)},
                refused("VACM view spin lock changed", ErrorStatus::InconsistentValue, 2)},
        SetCase{"SpinLockNotInteger",
                true,
                {text(spin_lock, "0")},
                refused("VACM view spin lock requires Integer32", ErrorStatus::WrongType)},
        SetCase{"MaskOfSeventeenOctets",
                true,
                {text(view(3, "v", subtree_v), std::string(17, '\xff'))},
                refused("view-family mask cannot exceed 16 octets", ErrorStatus::WrongLength)},
        SetCase{"MaskNotOctets",
                true,
                {integer(view(3, "v", subtree_v), 1)},
                refused("view-family mask requires an OCTET STRING", ErrorStatus::WrongType)},
        SetCase{"ViewTypeValue",
                true,
                {integer(view(4, "v", subtree_v), 3)},
                refused("view-family type must be included or excluded", ErrorStatus::WrongValue)},
        SetCase{"ViewTypeNotInteger",
                true,
                {text(view(4, "v", subtree_v), "1")},
                refused("view-family type requires Integer32", ErrorStatus::WrongType)},
        SetCase{"ContextMatchValue",
                true,
                {integer(access(4, "g", "", 3, 1), 3)},
                refused("context match must be exact or prefix", ErrorStatus::WrongValue)},
        SetCase{"ContextMatchNotInteger",
                true,
                {text(access(4, "g", "", 3, 1), "1")},
                refused("context match requires Integer32", ErrorStatus::WrongType)},
        SetCase{"NonVolatileWithoutFile",
                false,
                {integer(mapping(4, 3, "bob"), 3)},
                refused("non-volatile VACM storage requires file-backed configuration",
                        ErrorStatus::WrongValue)},
        SetCase{"PermanentStorageRequested",
                true,
                {integer(mapping(4, 3, "bob"), 4)},
                refused("file-backed VACM rows support volatile or non-volatile storage",
                        ErrorStatus::WrongValue)},
        SetCase{"StorageOutOfRange",
                true,
                {integer(mapping(4, 3, "bob"), 5)},
                refused("file-backed VACM rows support volatile or non-volatile storage",
                        ErrorStatus::WrongValue)},
        SetCase{"StorageOutOfRangeWithoutFile",
                false,
                {integer(mapping(4, 3, "bob"), 1)},
                refused("non-volatile VACM storage requires file-backed configuration",
                        ErrorStatus::WrongValue)},
        SetCase{"StorageNotInteger",
                true,
                {text(mapping(4, 3, "bob"), "3")},
                refused("storage type requires Integer32", ErrorStatus::WrongType)},
        SetCase{"EmptyGroupName",
                true,
                {text(mapping(3, 3, "bob"), "")},
                refused("group name has an invalid length", ErrorStatus::WrongLength)},
        SetCase{"ReadViewOf33Octets",
                true,
                {text(access(5, "g", "", 3, 1), long_view)},
                refused("read view has an invalid length", ErrorStatus::WrongLength)},
        SetCase{"WriteViewNotUtf8",
                true,
                {text(access(6, "g", "", 3, 1), "\xff")},
                refused("write view must contain valid UTF-8", ErrorStatus::WrongEncoding)},
        SetCase{"NotifyViewNotOctets",
                true,
                {integer(access(7, "g", "", 3, 1), 1)},
                refused("notify view requires an OCTET STRING", ErrorStatus::WrongType)},
        SetCase{"GroupNameWithControlCharacter",
                true,
                {text(mapping(3, 3, "bob"), "a\x01")},
                refused("group name holds characters the configuration file cannot hold",
                        ErrorStatus::WrongValue)},
        // The loader trims groupName: these would come back as other names, or as none.
        SetCase{"GroupNameOfOneBlank", true, {text(mapping(3, 3, "bob"), " ")}, trimmed_on_load},
        SetCase{"GroupNameOfNoBreakSpace",
                true,
                {text(mapping(3, 3, "bob"), "\xc2\xa0")},
                trimmed_on_load},
        SetCase{"GroupNameWithTrailingBlank",
                true,
                {text(mapping(3, 3, "bob"), "ops ")},
                trimmed_on_load},
        SetCase{"GroupNameWithLeadingTab",
                true,
                {text(mapping(3, 3, "bob"), "\tops")},
                trimmed_on_load},
        SetCase{"GroupNameWithIdeographicSpace",
                true,
                {text(mapping(3, 3, "bob"), "ops\xe3\x80\x80")},
                trimmed_on_load},
        SetCase{"SecurityNameWithControlCharacter",
                false,
                {integer(mapping(5, 3, "a\x02"), 5)},
                refused("security name holds characters the configuration file cannot hold",
                        ErrorStatus::WrongValue)},
        SetCase{"ColumnsBeforeStatusWhateverTheRequestOrder",
                true,
                {text(mapping(5, 3, "bob"), "x"), text(mapping(3, 3, "bob"), "")},
                refused("group name has an invalid length", ErrorStatus::WrongLength, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Copy of oid with one more arc, used to build an instance OID with a trailing arc.
snmp::Oid with_arc(snmp::Oid oid, std::uint32_t arc) {
    oid.push_back(arc);
    return oid;
}

// Copy of oid with its last arc replaced; oid must not be empty, or size() - 1 would wrap.
snmp::Oid replaced_last(snmp::Oid oid, std::uint32_t arc) {
    oid.resize(oid.size() - 1);
    oid.push_back(arc);
    return oid;
}

// Each OID fails instance parsing. In AccessLevelFour the level index is 4, past authPriv's 3.
// Model 0 is refused for a mapping, though AccessRowCreateAndGo accepts it for an access row.
// NameShorterThanItsLength declares a 4-octet name after column 5 and model 3 but supplies one
// arc. IndexColumn targets column 1, and the subtree {3, 1} starts with an arc above 2.
INSTANTIATE_TEST_SUITE_P(
    Instances, VacmSet,
    ::testing::Values(
        SetCase{"AccessLevelFour", true, {integer(access(9, "g", "", 3, 4), 4)}, invalid_instance},
        SetCase{"ContextPrefixOf33Octets",
                true,
                {integer(access(9, "g", long_prefix, 3, 1), 4)},
                invalid_instance},
        SetCase{"SecurityModelZero", true, {integer(mapping(5, 0, "u"), 4)}, invalid_instance},
        SetCase{"EmptySecurityName", true, {integer(mapping(5, 3, ""), 4)}, invalid_instance},
        SetCase{"NameNotUtf8", true, {integer(mapping(5, 3, "\xc3"), 4)}, invalid_instance},
        SetCase{"NameArcAbove255",
                true,
                {integer(replaced_last(mapping(5, 3, "u"), 256), 4)},
                invalid_instance},
        SetCase{
            "TrailingArc", true, {integer(with_arc(mapping(5, 3, "u"), 1), 4)}, invalid_instance},
        SetCase{"NameShorterThanItsLength",
                true,
                {integer(snmp::Oid{1, 3, 6, 1, 6, 3, 16, 1, 2, 1, 5, 3, 4, 117}, 4)},
                invalid_instance},
        SetCase{"IndexColumn", true, {integer(mapping(1, 3, "u"), 3)}, invalid_instance},
        SetCase{
            "SubtreeWithInvalidRoot", true, {integer(view(6, "w", {3, 1}), 4)}, invalid_instance},
        SetCase{"EmptySubtree", true, {integer(view(6, "w", {}), 4)}, invalid_instance},
        SetCase{"OutsideTheTables", true, {integer(spin_lock.appended(1), 0)}, invalid_instance}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VacmSetRowStatus, WaitingRowBecomesReadyThenActiveThenGone) {
    Fixture fixture(true);
    const auto status = mapping(5, 3, "carol");
    // Each step commits one SET and names the status expected afterwards; nullopt means the row is
    // gone.
    const struct {
        std::vector<snmp::VarBind> bindings;
        std::optional<Value> status;
    } steps[] = {
        {{integer(status, 5)}, number(3)}, {{text(mapping(3, 3, "carol"), "ops")}, number(2)},
        {{integer(status, 1)}, number(1)}, {{integer(status, 2)}, number(2)},
        {{integer(status, 1)}, number(1)}, {{integer(status, 6)}, std::nullopt},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(fixture.set(step.bindings));
        EXPECT_EQ(fixture.read(status), step.status);
    }
}

TEST(VacmSetSpinLock, WrapsToZeroAfterTheLargestValue) {
    Fixture fixture(false);
    auto state = *fixture.store->current();
    state.spin_lock = std::numeric_limits<std::int32_t>::max();
    {
        // The state is replaced directly, under the commit lock as every replace_state call here
        // is.
        const support::MutexLock lock(fixture.store->commit_lock());
        fixture.store->replace_state(state);
    }
    ASSERT_TRUE(fixture.set({integer(spin_lock, std::numeric_limits<std::int32_t>::max())}));
    // A SET presenting INT32_MAX matches, and the advanced value wraps to 0 instead of going
    // negative.
    EXPECT_EQ(fixture.read(spin_lock), number(0));
}

TEST(VacmSetStorage, PermanentRowKeepsItsStorageType) {
    // A row already stored permanent refuses any requested storage type, here nonVolatile (3),
    // with NotWritable even when file-backed.
    const auto got = requested_storage(StorageType::permanent, Value::integer(3), true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "permanent VACM storage cannot be changed");
    EXPECT_EQ(got.error().status, ErrorStatus::NotWritable);
}

// createAndGo for carol with group ops in one SET, reused by the commit tests.
const std::vector<snmp::VarBind> create_carol{integer(mapping(5, 3, "carol"), 4),
                                              text(mapping(3, 3, "carol"), "ops")};
// The line carol's row takes in the managed block after a file-backed commit: nonVolatile storage,
// active status.
const char* const carol_line =
    "  <vacmSecurityToGroup securityModel=\"3\" securityName=\"carol\" groupName=\"ops\" "
    "storageType=\"nonVolatile\" status=\"active\" />\n";

TEST(VacmSetCommit, PersistsTheNewStateAndUndoPutsThePreviousBack) {
    Fixture fixture(true);
    const auto before = *fixture.store->current();
    auto prepared = fixture.provider->prepare_set({}, create_carol).value();
    // Undo before commit has nothing to restore, succeeds, and leaves the file as written.
    ASSERT_TRUE(prepared->undo()); // nothing committed yet: nothing to do
    EXPECT_EQ(fixture.dir.read("agent.xml"), plain_file);

    ASSERT_TRUE(prepared->commit());
    EXPECT_EQ(fixture.store->current()->version, 1U);
    const auto committed = fixture.dir.read("agent.xml");
    // The file keeps plain_file's layout, with the managed block for the new state placed before
    // the closing tag.
    EXPECT_EQ(committed, file_with_block(managed_rows(*fixture.store->current()).text()));
    EXPECT_NE(committed.find(carol_line), std::string::npos);

    // Undo installs the earlier rows as a new state, so the version moves on to 2 instead of going
    // back; only the version differs from before.
    ASSERT_TRUE(prepared->undo());
    auto after = *fixture.store->current();
    EXPECT_EQ(after.version, 2U);
    after.version = before.version;
    EXPECT_EQ(after, before);
    // The file now holds the managed block of the earlier state, not the original plain text.
    EXPECT_EQ(fixture.dir.read("agent.xml"), file_with_block(managed_rows(before).text()));
}

TEST(VacmSetCommit, RefusesWhenTheStoreChangedSincePrepare) {
    Fixture fixture(true);
    // Both preparations start from the same state.
    auto first = fixture.provider->prepare_set({}, create_carol).value();
    const std::vector<snmp::VarBind> destroy_bob{integer(mapping(5, 3, "bob"), 6)};
    auto second = fixture.provider->prepare_set({}, destroy_bob).value();
    ASSERT_TRUE(first->commit());
    // The first commit changed the store, so the second preparation is stale and its commit is
    // refused; bob stays notReady (3) and the version stays at 1.
    EXPECT_EQ(second->commit().error(), ManagedObjectError::resource_unavailable());
    EXPECT_EQ(fixture.read(mapping(5, 3, "carol")), number(1));
    EXPECT_EQ(fixture.read(mapping(5, 3, "bob")), number(3));
    EXPECT_EQ(fixture.store->current()->version, 1U);
}

TEST(VacmSetCommit, FailedPersistenceRollsBackWithVersionAdvancedByTwo) {
    Fixture fixture(true);
    // A file holding only the managed block's begin marker with no matching end, into which the
    // commit cannot persist.
    const auto lone =
        "<SnmpAgent>\n  " + std::string(config::managed_vacm.begin) + "\n</SnmpAgent>\n";
    fixture.dir.write("agent.xml", lone);
    const auto before = *fixture.store->current();
    // The new state is installed and then rolled back when persistence fails: the version goes to
    // 1, then 2, and the rows equal the earlier ones.
    EXPECT_EQ(fixture.set(create_carol).error(), ManagedObjectError::resource_unavailable());
    auto after = *fixture.store->current();
    EXPECT_EQ(after.version, 2U);
    after.version = before.version;
    EXPECT_EQ(after, before);
    // The failed write leaves the file exactly as it was.
    EXPECT_EQ(fixture.dir.read("agent.xml"), lone);
}

TEST(VacmSetCommit, RefusedInstanceRefreshRollsBackBeforeTheFileIsWritten) {
    Fixture fixture(true);
    // The provider's present instance count becomes the registry's third limit, so registering
    // carol's new instances on commit exceeds it.
    const auto instances = fixture.provider->instance_oids().value().size();
    ManagedObjectRegistry registry(agent::testing::load_mibs(),
                                   {16, 4096, instances, 1000000, 1000000});
    fixture.provider->set_registration(registry.register_provider(fixture.provider).value());
    const auto before = *fixture.store->current();
    auto prepared = fixture.provider->prepare_set({}, create_carol).value();
    // The refusal comes before the file is written: the rows roll back at version 2, the file
    // stays plain, and the prepared SET counts as not committed.
    const auto got = prepared->commit();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ManagedObjectError::Kind::LimitExceeded);
    auto after = *fixture.store->current();
    EXPECT_EQ(after.version, 2U);
    after.version = before.version;
    EXPECT_EQ(after, before);
    EXPECT_EQ(fixture.dir.read("agent.xml"), plain_file);
    EXPECT_TRUE(prepared->undo()); // not committed: nothing to undo
    EXPECT_EQ(fixture.store->current()->version, 2U);
}

// The VACM provider and a later provider of the same SET, registered in one registry.
class VacmSetInRegistry : public ::testing::TestWithParam<bool> {};

TEST_P(VacmSetInRegistry, IsUndoneWhenALaterProviderFailsToCommit) {
    const bool later_fails = GetParam();
    Fixture fixture(true);
    ManagedObjectRegistry registry(agent::testing::load_mibs(),
                                   {16, 4096, 250000, 1000000, 1000000});
    auto handle = registry.register_provider(fixture.provider);
    ASSERT_TRUE(handle) << handle.error();
    fixture.provider->set_registration(std::move(*handle));
    // Writes the configured rows first, so the file compared after a failed SET is the one the
    // provider itself produced.
    ASSERT_TRUE(fixture.provider->persist_configured_state());
    const auto persisted = fixture.dir.read("agent.xml");

    // A scalar outside the VACM tables, served by a fake provider whose commit can be made to
    // fail.
    const snmp::Oid later{1, 3, 6, 1, 4, 1, 99999, 77};
    auto fake = std::make_shared<agent::testing::FakeProvider>("later");
    fake->set_instances({later.appended(0)});
    fake->failures.commit = later_fails;
    ASSERT_TRUE(registry.register_claims(
        fake,
        {agent::testing::scalar(
            later, agent::testing::make_syntax(mib::BaseSyntax::Integer, "Integer32"), true)}));

    // carol's bindings plus one for the fake scalar, all executed as a single registry SET.
    auto bindings = create_carol;
    bindings.push_back(integer(later.appended(0), 1));
    const auto result = registry.execute_set({}, bindings);
    const auto carol = registry.snapshot({}).value().get({}, mapping(5, 3, "carol"));
    if (!later_fails) {
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(std::holds_alternative<outcome::Found>(carol));
        EXPECT_NE(fixture.dir.read("agent.xml").find(carol_line), std::string::npos);
        return;
    }
    // When the fake's commit fails, the registry reports CommitFailed and the VACM change is
    // undone: carol is absent from the registry snapshot and from the provider, and the file
    // matches what was persisted before.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_status(), ErrorStatus::CommitFailed);
    EXPECT_TRUE(std::holds_alternative<outcome::NoSuchInstance>(carol));
    EXPECT_EQ(fixture.read(mapping(5, 3, "carol")), std::nullopt);
    EXPECT_EQ(fixture.dir.read("agent.xml"), persisted);
}

INSTANTIATE_TEST_SUITE_P(LaterProvider, VacmSetInRegistry, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fails" : "Commits"; });

} // namespace
} // namespace quarvel::agent::vacm

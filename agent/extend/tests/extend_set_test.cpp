/*
 * Tests how SET requests on the extension table are prepared, committed, undone and run, using the
 * shared Fixture. Each test sends bindings through `prepare`, or through `set` for the whole
 * sequence, and then inspects the store's rows, the configuration file and the trigger queue. A
 * refused prepare must report the message, the SNMP error status and the 1-based position of the
 * blamed binding, and it must leave the store as it was. Run outputs are stored against a row's
 * epoch, so a changed definition makes older results stale.
 */
#include <gtest/gtest.h>

#include "agent/extend/extend_command.hpp"
#include "agent/extend/tests/extend_fixture.hpp"
#include "agent/runtime/runtime.hpp"

namespace quarvel::agent::extend {
namespace {

using namespace ::testing;
using fixture::Fixture;
using fixture::integer;
using fixture::plain_file;
using fixture::text;
using snmp::ErrorStatus;

// Short names for the extension table's columns, used as the first argument of `text` and
// `integer` to build a binding for a token.
constexpr auto command = column::command;
constexpr auto args = column::args;
constexpr auto input = column::input;
constexpr auto cache_time = column::cache_time;
constexpr auto exec_type = column::exec_type;
constexpr auto run_type = column::run_type;
constexpr auto storage = column::storage;
constexpr auto status = column::status;

// The error a refused SET must report. `index` is the 1-based position of the blamed binding: a
// valid binding followed by a bad one gives index 2.
struct Refusal {
    std::string message;
    ErrorStatus status;
    std::uint32_t index;
};

// One refused request. `file_backed` chooses a fixture with a configuration file, which the
// storage cases depend on.
struct RefusalCase {
    const char* name;
    bool file_backed;
    std::vector<snmp::VarBind> bindings;
    Refusal refusal;
    // Makes gtest print only the case's name instead of dumping the bindings' bytes.
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class ExtendSetRefusal : public TestWithParam<RefusalCase> {};

// A refusal must be all or nothing, so the store's state from before the prepare is compared with
// the state after it.
TEST_P(ExtendSetRefusal, FailsWithStatusAndPositionAndChangesNothing) {
    const auto& c = GetParam();
    Fixture fixture(c.file_backed, 3);
    // Taken before the prepare so that any partial change the failing prepare left behind would
    // show as a difference.
    const auto before = fixture.store->current();
    const auto prepared = fixture.prepare(c.bindings);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(),
              ManagedObjectError::set_failed(c.refusal.message, c.refusal.status, c.refusal.index));
    EXPECT_EQ(fixture.store->current(), before);
}

// Addresses the output table instead of the config table, so the request is refused with
// NotWritable.
const snmp::VarBind output_binding{indexed_oid(output1_entry, column::output_line, "m"),
                                   snmp::Value::octet_string("x")};
// An OID that the extension table refuses to decode as an instance, which leads to the "invalid
// extension instance" NoCreation error.
const snmp::VarBind bad_oid{snmp::Oid{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 2, 1, 2, 5, 1},
                            snmp::Value::octet_string("x")};

// Where the fault is in a later binding, the earlier bindings are valid, so the index also proves
// their position is counted. A destroy of a missing row fails exactly like a new row with no
// create status. A run-command is refused even when the same set has just made the row active and
// run-on-set. An empty command on an active row the file holds gives WrongValue, whereas
// createAndGo without a command gives InconsistentValue.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ExtendSetRefusal,
    Values(
        RefusalCase{"undecodable instance",
                    false,
                    {text(command, "m", "/bin/x"), bad_oid},
                    {"invalid extension instance", ErrorStatus::NoCreation, 2}},
        RefusalCase{"output is read-only",
                    false,
                    {text(command, "m", "/bin/x"), output_binding},
                    {"output is read-only", ErrorStatus::NotWritable, 2}},
        RefusalCase{
            "token not UTF-8",
            false,
            {integer(status, "\xff", 4)},
            {"extension token must contain 1 through 255 UTF-8 bytes", ErrorStatus::NoCreation, 1}},
        RefusalCase{"token XML cannot hold",
                    false,
                    {integer(status, "a\x01", 5)},
                    {"extension token holds characters the configuration file cannot hold",
                     ErrorStatus::WrongValue, 1}},
        RefusalCase{"new row without a create status",
                    false,
                    {text(command, "new", "/bin/x")},
                    {"new extension rows require createAndGo or createAndWait",
                     ErrorStatus::NoCreation, 1}},
        RefusalCase{"destroy of a missing row",
                    false,
                    {integer(status, "new", 6)},
                    {"new extension rows require createAndGo or createAndWait",
                     ErrorStatus::NoCreation, 1}},
        RefusalCase{"row limit",
                    false,
                    {integer(status, "n1", 5), integer(status, "n2", 5)},
                    {"extension row limit reached", ErrorStatus::ResourceUnavailable, 2}},
        RefusalCase{
            "permanent row",
            false,
            {integer(status, "perm", 6)},
            {"permanent XML extension rows cannot be modified", ErrorStatus::NotWritable, 1}},
        RefusalCase{"command not a string",
                    false,
                    {integer(command, "m", 1)},
                    {"command must be an OCTET STRING", ErrorStatus::WrongType, 1}},
        RefusalCase{"args too long",
                    false,
                    {text(args, "m", std::string(256, 'a'))},
                    {"args exceeds 255 octets", ErrorStatus::WrongLength, 1}},
        RefusalCase{"input not UTF-8",
                    false,
                    {text(input, "m", "\xc3")},
                    {"input must contain UTF-8", ErrorStatus::WrongValue, 1}},
        RefusalCase{"command XML cannot hold",
                    false,
                    {text(command, "m", "/bin/\x02")},
                    {"command holds characters the configuration file cannot hold",
                     ErrorStatus::WrongValue, 1}},
        RefusalCase{"cache time type",
                    false,
                    {text(cache_time, "m", "5")},
                    {"cache time must be INTEGER", ErrorStatus::WrongType, 1}},
        RefusalCase{"cache time below -1",
                    false,
                    {integer(cache_time, "m", -2)},
                    {"cache time must be -1 or non-negative", ErrorStatus::WrongValue, 1}},
        RefusalCase{"exec type value",
                    false,
                    {integer(exec_type, "m", 3)},
                    {"exec type must be exec(1) or shell(2)", ErrorStatus::WrongValue, 1}},
        RefusalCase{"exec type type",
                    false,
                    {text(exec_type, "m", "1")},
                    {"exec type must be INTEGER", ErrorStatus::WrongType, 1}},
        RefusalCase{"run type value",
                    false,
                    {integer(run_type, "m", 4)},
                    {"run type must be run-on-read(1), run-on-set(2), or run-command(3)",
                     ErrorStatus::WrongValue, 1}},
        RefusalCase{"run type type",
                    false,
                    {text(run_type, "m", "1")},
                    {"run type must be INTEGER", ErrorStatus::WrongType, 1}},
        RefusalCase{
            "run command on a run-on-read row",
            false,
            {integer(run_type, "m", 1), integer(run_type, "m", 3)},
            {"run-command requires an active run-on-set row", ErrorStatus::InconsistentValue, 2}},
        RefusalCase{
            "run command on a new row",
            false,
            {text(command, "n", "/bin/x"), integer(run_type, "n", 2), integer(status, "n", 4),
             integer(run_type, "n", 3)},
            {"run-command requires an active run-on-set row", ErrorStatus::InconsistentValue, 4}},
        RefusalCase{"storage value",
                    true,
                    {integer(storage, "m", 4)},
                    {"storage must be volatile(2) or nonVolatile(3)", ErrorStatus::WrongValue, 1}},
        RefusalCase{"storage type",
                    true,
                    {text(storage, "m", "3")},
                    {"storage type must be INTEGER", ErrorStatus::WrongType, 1}},
        RefusalCase{"nonVolatile without a file",
                    false,
                    {integer(storage, "m", 3)},
                    {"nonVolatile storage requires a file-backed configuration",
                     ErrorStatus::InconsistentValue, 1}},
        RefusalCase{"status type",
                    false,
                    {text(status, "m", "1")},
                    {"status must be INTEGER", ErrorStatus::WrongType, 1}},
        RefusalCase{"status notReady",
                    false,
                    {integer(status, "m", 3)},
                    {"unsupported RowStatus transition", ErrorStatus::WrongValue, 1}},
        RefusalCase{"status above destroy",
                    false,
                    {integer(status, "m", 7)},
                    {"unsupported RowStatus transition", ErrorStatus::WrongValue, 1}},
        RefusalCase{"column not writable",
                    false,
                    {integer(8, "m", 1)},
                    {"extension column is not writable", ErrorStatus::NotWritable, 1}},
        RefusalCase{"relative exec command at the command",
                    false,
                    {integer(status, "m", 1), text(command, "m", "echo")},
                    {"exec command must be an absolute path", ErrorStatus::WrongValue, 2}},
        RefusalCase{"relative exec command after a switch to exec",
                    false,
                    {integer(status, "s", 5), text(args, "s", "x"), integer(exec_type, "s", 2),
                     text(command, "s", "echo"), integer(exec_type, "s", 1)},
                    {"exec command must be an absolute path", ErrorStatus::WrongValue, 4}},
        RefusalCase{"createAndGo without a command",
                    false,
                    {text(args, "n", "x"), integer(status, "n", 4)},
                    {"active extension row requires a command", ErrorStatus::InconsistentValue, 2}},
        RefusalCase{"emptying the command of an active row the file holds",
                    true,
                    {text(args, "m", "x"), text(command, "m", "")},
                    {"active extension row requires a command", ErrorStatus::WrongValue, 2}}));

// `token` is the row whose command is emptied; `accepted` tells whether prepare must succeed.
struct EmptiedCommandCase {
    const char* name;
    bool file_backed;
    Token token;
    std::vector<snmp::VarBind> bindings;
    bool accepted;
};

// Emptying the command is refused only for an active row that ends up in the configuration file;
// volatile rows, and any row when there is no file, may keep an empty command.
TEST(ExtendSet, OnlyAnActiveRowTheFileHoldsMustKeepItsCommand) {
    // "v" is an active volatile row. Without a status binding an accepted row stays active; the
    // command runner passes a row without a command by.
    const EmptiedCommandCase cases[] = {
        {"no configuration file", false, "m", {text(command, "m", "")}, true},
        {"a volatile row", true, "v", {text(command, "v", "")}, true},
        {"a row the same set makes volatile",
         true,
         "m",
         {integer(storage, "m", 2), text(command, "m", "")},
         true},
        {"a row the same set makes nonVolatile",
         true,
         "v",
         {integer(storage, "v", 3), text(command, "v", "")},
         false},
    };
    // Each case starts from a fresh fixture, so changes from one case cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(c.file_backed, 3);
        // Creates "v" as active and volatile: storage 2, then createAndGo 4.
        ASSERT_TRUE(fixture.set(
            {text(command, "v", "/bin/true"), integer(storage, "v", 2), integer(status, "v", 4)}));
        // Prepares without committing, so that the refused case can check the error before
        // anything is applied.
        const auto set = fixture.prepare(c.bindings);
        ASSERT_EQ(set.has_value(), c.accepted);
        // Only the last case is refused: storage 3 moves "v" into the file, so its empty command,
        // at binding 2, is blamed.
        if (!c.accepted) {
            EXPECT_EQ(set.error(),
                      ManagedObjectError::set_failed("active extension row requires a command",
                                                     ErrorStatus::WrongValue, 2));
            continue;
        }
        // For the accepted cases the commit must also succeed, and the row must stay active with
        // an empty command.
        ASSERT_TRUE((*set)->commit());
        EXPECT_EQ(fixture.row(c.token)->status, RowStatus::active);
        EXPECT_EQ(fixture.row(c.token)->command, "");
    }
}

// With a configuration file, createAndGo gives the row nonVolatile storage and a cache time of 5,
// and the row starts with no output.
TEST(ExtendSet, CreateAndGoWithACommandMakesAnActiveRow) {
    Fixture fixture(true);
    ASSERT_TRUE(fixture.set({text(command, "new", "/bin/date"), integer(status, "new", 4)}));
    const auto row = fixture.row("new");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, RowStatus::active);
    EXPECT_EQ(row->storage_type, StorageType::non_volatile);
    EXPECT_EQ(row->cache_time, 5);
    EXPECT_EQ(row->output, ExtendOutput{});
}

// createAndWait gives a notReady row, volatile because there is no file. A relative command is
// accepted here because the exec type is shell(2). A later createAndGo(4) on the notInService row
// makes it active.
TEST(ExtendSet, CreateAndWaitThenCommandThenActive) {
    Fixture fixture(false);
    ASSERT_TRUE(fixture.set({integer(status, "w", 5)}));
    EXPECT_EQ(fixture.row("w")->status, RowStatus::not_ready);
    EXPECT_EQ(fixture.row("w")->storage_type, StorageType::volatile_storage);
    ASSERT_TRUE(fixture.set(
        {text(command, "w", "echo hi"), integer(exec_type, "w", 2), integer(status, "w", 2)}));
    EXPECT_EQ(fixture.row("w")->status, RowStatus::not_in_service);
    ASSERT_TRUE(fixture.set({integer(status, "w", 4)}));
    EXPECT_EQ(fixture.row("w")->status, RowStatus::active);
}

// One SET applied to a row that is notReady after createAndWait.
struct NotReadyCase {
    const char* name;
    std::vector<snmp::VarBind> bindings;
    // The row's status afterwards; none when the row is gone.
    std::optional<RowStatus> status;
};

// A command alone, or notInService without a command, leaves "w" notReady. Only notInService
// together with a command moves it on. A destroy followed by createAndWait in the same set leaves
// no row at all.
TEST(ExtendSet, ANotReadyRowSettlesOnlyOnAStatusRequest) {
    const NotReadyCase cases[] = {
        {"a command alone", {text(command, "w", "/bin/true")}, RowStatus::not_ready},
        {"notInService without a command", {integer(status, "w", 2)}, RowStatus::not_ready},
        {"notInService with a command",
         {text(command, "w", "/bin/true"), integer(status, "w", 2)},
         RowStatus::not_in_service},
        {"destroy then createAndWait",
         {integer(status, "w", 6), integer(status, "w", 5)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(false);
        // Every case starts from the same notReady row "w".
        ASSERT_TRUE(fixture.set({integer(status, "w", 5)}));
        ASSERT_TRUE(fixture.set(c.bindings));
        const auto row = fixture.row("w");
        // A missing row maps to nullopt so that it can be compared with the expected status.
        EXPECT_EQ(row ? std::optional(row->status) : std::nullopt, c.status);
    }
}

// The single set creates "z" and destroys "m". Afterwards only "z" exists.
TEST(ExtendSet, ADestroyEarlierInTheSetFreesARowForACreation) {
    Fixture fixture(false, 2);
    ASSERT_TRUE(fixture.set({integer(status, "z", 5), integer(status, "m", 6)}));
    EXPECT_FALSE(fixture.row("m"));
    EXPECT_TRUE(fixture.row("z"));
}

// The first set also writes "/bin/echo", which is the row's current command, together with storage
// and status, so the stored output (generation 1) and the epoch survive. Changing `args` clears
// the output and changes the epoch.
TEST(ExtendSet, OnlyADefinitionChangeDiscardsTheOutputAndStartsANewEpoch) {
    Fixture fixture(true);
    const auto before = *fixture.row("m");
    // Installs an output under the row's current epoch so that the test can watch whether later
    // sets keep it.
    ASSERT_EQ(fixture.store->store_output("m", before.epoch, 0,
                                          output_from_stdout({}, 0, 1, Clock::now())),
              Stored::Installed);
    ASSERT_TRUE(fixture.set(
        {integer(storage, "m", 2), integer(status, "m", 1), text(command, "m", "/bin/echo")}));
    EXPECT_EQ(fixture.row("m")->output.generation, 1u);
    EXPECT_EQ(fixture.row("m")->epoch, before.epoch);
    ASSERT_TRUE(fixture.set({text(args, "m", "other")}));
    EXPECT_EQ(fixture.row("m")->output, ExtendOutput{});
    EXPECT_NE(fixture.row("m")->epoch, before.epoch);
}

// Each run-command binding queues its token, duplicates included and in binding order. The
// committed row keeps run-on-set as its run type. The tokens only arrive on the trigger queue
// through the after_commit calls.
TEST(ExtendSet, RunCommandQueuesTheTokenOnceEveryProviderCommitted) {
    Fixture fixture(false);
    auto prepared = fixture.prepare({integer(run_type, "m", 3), integer(run_type, "m", 3)});
    ASSERT_TRUE(prepared) << prepared.error();
    // Both bindings name "m", and both entries are kept.
    EXPECT_EQ((*prepared)->run_tokens(), (std::vector<Token>{"m", "m"}));
    ASSERT_TRUE((*prepared)->commit());
    EXPECT_EQ(fixture.row("m")->run_type, config::ExtendRunType::RunOnSet);
    ASSERT_TRUE((*prepared)->after_commit());
    ASSERT_TRUE((*prepared)->after_commit());
    // Drains the trigger queue on a runtime. The two tokens must arrive in binding order.
    auto runtime = runtime::Runtime::create().value();
    const auto received =
        runtime->block_on([](TriggerReceiver& queue) -> asio::awaitable<std::vector<Token>> {
            std::vector<Token> tokens;
            for (int i = 0; i < 2; ++i) {
                // The receive is named before it is awaited instead of being awaited as a
                // temporary.
                auto receiving = queue.receive();
                tokens.push_back((co_await std::move(receiving)).value());
            }
            co_return tokens;
        }(*fixture.triggers));
    EXPECT_EQ(received, (std::vector<Token>{"m", "m"}));
}

// Three run-command bindings against a fixture built with 2. The commit fails with
// ResourceUnavailable, and generation 0 shows the store was left unchanged.
TEST(ExtendSet, RunCommandFailsCommitWhenTheTriggerQueueIsFull) {
    Fixture fixture(false, 2);
    auto prepared = fixture.prepare(
        {integer(run_type, "m", 3), integer(run_type, "m", 3), integer(run_type, "m", 3)});
    ASSERT_TRUE(prepared);
    EXPECT_EQ((*prepared)->commit(), std::unexpected(ManagedObjectError::resource_unavailable()));
    EXPECT_EQ(fixture.store->current()->generation, 0u);
}

// An output installed between prepare and commit makes the prepared change stale. The commit is
// refused and `args` keeps its old value "managed".
TEST(ExtendSet, AnOutputStoredAfterPrepareFailsTheCommit) {
    Fixture fixture(false);
    auto prepared = fixture.prepare({text(args, "m", "changed")});
    ASSERT_TRUE(prepared);
    const auto row = *fixture.row("m");
    ASSERT_EQ(
        fixture.store->store_output("m", row.epoch, 0, output_from_stdout({}, 0, 1, Clock::now())),
        Stored::Installed);
    EXPECT_EQ((*prepared)->commit(), std::unexpected(ManagedObjectError::resource_unavailable()));
    EXPECT_EQ(fixture.row("m")->args, "managed");
}

// Destroying "m" removes its line from the file, leaving the plain file. Undo must restore both
// the row and its managedExtend line.
TEST(ExtendSet, UndoPutsThePreviousRowsAndBlockBack) {
    Fixture fixture(true);
    auto prepared = fixture.prepare({integer(status, "m", 6)});
    ASSERT_TRUE(prepared);
    ASSERT_TRUE((*prepared)->commit());
    EXPECT_FALSE(fixture.row("m"));
    EXPECT_EQ(fixture.dir.read("agent.xml"), plain_file);
    ASSERT_TRUE((*prepared)->undo());
    EXPECT_TRUE(fixture.row("m"));
    EXPECT_NE(fixture.dir.read("agent.xml").find("<managedExtend token=\"m\""), std::string::npos);
}

// Once `args` changes, an output stored under the old epoch is discarded even though the
// generation is still 0. Destroying and recreating "m" does not bring the old epoch back either.
TEST(ExtendStoreOutput, IsDiscardedForAChangedDefinitionEvenAtGenerationZero) {
    Fixture fixture(false);
    const auto started = *fixture.row("m");
    ASSERT_TRUE(fixture.set({text(args, "m", "changed")}));
    EXPECT_EQ(fixture.row("m")->output.generation, 0u);
    EXPECT_EQ(fixture.store->store_output("m", started.epoch, 0,
                                          output_from_stdout({}, 0, 1, Clock::now())),
              Stored::Discarded);
    ASSERT_TRUE(fixture.set({integer(status, "m", 6)}));
    ASSERT_TRUE(fixture.set({text(command, "m", "/bin/echo"), integer(status, "m", 4)}));
    EXPECT_EQ(fixture.store->store_output("m", started.epoch, 0,
                                          output_from_stdout({}, 0, 1, Clock::now())),
              Stored::Discarded);
}

// The first result, two lines, installs and reports a new line count, and the generation becomes
// 1. A second result carrying the same epoch and the same 0 is discarded, and the generation stays
// 1.
TEST(ExtendStoreOutput, AnOvertakenRunIsDiscarded) {
    Fixture fixture(false);
    const auto row = *fixture.row("m");
    const auto two_lines = snmp::Bytes{'a', '\n', 'b', '\n'};
    EXPECT_EQ(fixture.store->store_output("m", row.epoch, 0,
                                          output_from_stdout(two_lines, 0, 1, Clock::now())),
              Stored::InstalledWithNewLineCount);
    EXPECT_EQ(
        fixture.store->store_output("m", row.epoch, 0, output_from_stdout({}, 0, 1, Clock::now())),
        Stored::Discarded);
    EXPECT_EQ(fixture.store->current()->generation, 1u);
}

} // namespace
} // namespace quarvel::agent::extend

/*
 * Checks settle_rows case by case. Each case puts one row, as the SET's column bindings left it,
 * in a map under the key "row". It pairs that row with a pending entry holding the requested
 * status, the number 7 and whether the row existed, then settles it under one of three rule sets.
 * A refused case must come back as set_failed with the rule's message, its error status and 7. An
 * accepted case must leave the row with the expected status, or erase it.
 */
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent/framework/rows/row_status.hpp"

namespace quarvel::agent {
namespace {

using snmp::ErrorStatus;

// A minimal row for settle_rows: its status, its storage type and a readiness flag that the test's
// predicate returns as is.
struct StatusRow {
    RowStatus status = RowStatus::active;
    StorageType storage_type = StorageType::non_volatile;
    bool ready = true;
};

// Refuses only new rows and unready activation; with create_on_existing and permanent_destroy
// unset, the Allowed cases below create over an existing row and destroy a permanent one.
constexpr RowRules lenient{.new_row = "new", .not_ready = "not ready"};
// Adds refusals for a create on an existing row and for destroying a permanent row; each message
// is what the refused case expects back.
constexpr RowRules strict{.new_row = "new",
                          .not_ready = "not ready",
                          .create_on_existing = "exists",
                          .permanent_destroy = "permanent"};
// Creation checked elsewhere; statuses settle only on request, notInService only when ready.
constexpr RowRules on_request{.new_row = nullptr,
                              .not_ready = "not ready",
                              .unrequested_settles = false,
                              .not_in_service_needs_ready = true};

// One case of the table; a non-null `refusal` means settle_rows must fail, and then `status` is
// not checked.
struct SettleCase {
    const char* name;
    const RowRules* rules;
    // The row as the SET's column bindings left it, and whether it was there before the SET.
    StatusRow row;
    bool existed;
    // The RowStatus the SET wrote, or none when the SET left the status column alone.
    std::optional<RowStatus> requested;
    // The status after the SET, none when the row is gone; or the refusal.
    std::optional<RowStatus> status;
    const char* refusal = nullptr;
    ErrorStatus error = ErrorStatus::NoError;
};

// ready_new_row is ready but still notReady, as a row is before it settles; unready_row is neither
// ready nor settled.
constexpr StatusRow ready_row{RowStatus::active, StorageType::non_volatile, true};
constexpr StatusRow suspended_row{RowStatus::not_in_service, StorageType::non_volatile, true};
constexpr StatusRow unready_row{RowStatus::not_ready, StorageType::non_volatile, false};
constexpr StatusRow ready_new_row{RowStatus::not_ready, StorageType::non_volatile, true};
// Only its storage type differs from ready_row, so the destroy cases isolate what a permanent
// storage type changes.
constexpr StatusRow permanent_row{RowStatus::active, StorageType::permanent, true};
constexpr auto inconsistent = ErrorStatus::InconsistentValue;
constexpr auto no_creation = ErrorStatus::NoCreation;
constexpr std::optional<RowStatus> none;

// Under strict, a ready notReady row settles to notInService without a request. Under on_request
// it keeps notReady until a status is requested, and a notInService request on an unready row
// leaves it notReady.
const SettleCase settle_cases[] = {
    {"UnchangedStatusStays", &strict, ready_row, true, none, RowStatus::active},
    {"ReadyRowLeavesNotReady", &strict, ready_new_row, true, none, RowStatus::not_in_service},
    {"UnreadyRowStaysNotReady", &strict, unready_row, true, none, RowStatus::not_ready},
    {"ActivateReady", &strict, suspended_row, true, RowStatus::active, RowStatus::active},
    {"ActivateUnready", &strict, unready_row, true, RowStatus::active, none, "not ready",
     inconsistent},
    {"Suspend", &strict, ready_row, true, RowStatus::not_in_service, RowStatus::not_in_service},
    {"CreateAndGoNew", &strict, ready_new_row, false, RowStatus::create_and_go, RowStatus::active},
    {"CreateAndGoNewUnready", &strict, unready_row, false, RowStatus::create_and_go, none,
     "not ready", inconsistent},
    {"CreateAndWaitNew", &strict, ready_new_row, false, RowStatus::create_and_wait,
     RowStatus::not_in_service},
    {"CreateAndWaitNewUnready", &strict, unready_row, false, RowStatus::create_and_wait,
     RowStatus::not_ready},
    {"CreateAndGoExistingRefused", &strict, ready_row, true, RowStatus::create_and_go, none,
     "exists", inconsistent},
    {"CreateAndWaitExistingRefused", &strict, ready_row, true, RowStatus::create_and_wait, none,
     "exists", inconsistent},
    {"CreateAndGoExistingAllowed", &lenient, suspended_row, true, RowStatus::create_and_go,
     RowStatus::active},
    {"CreateAndWaitExistingAllowed", &lenient, ready_row, true, RowStatus::create_and_wait,
     RowStatus::not_in_service},
    {"NewRowWithoutCreate", &strict, ready_new_row, false, RowStatus::active, none, "new",
     no_creation},
    {"NewRowWithoutStatus", &lenient, ready_new_row, false, none, none, "new", no_creation},
    {"DestroyExisting", &strict, ready_row, true, RowStatus::destroy, none},
    {"DestroyNew", &strict, ready_new_row, false, RowStatus::destroy, none},
    {"DestroyPermanentRefused", &strict, permanent_row, true, RowStatus::destroy, none, "permanent",
     inconsistent},
    {"DestroyPermanentAllowed", &lenient, permanent_row, true, RowStatus::destroy, none},
    {"OnRequestReadyRowKeepsNotReady", &on_request, ready_new_row, true, none,
     RowStatus::not_ready},
    {"OnRequestSuspendUnready", &on_request, unready_row, true, RowStatus::not_in_service,
     RowStatus::not_ready},
    {"OnRequestSuspendReady", &on_request, ready_row, true, RowStatus::not_in_service,
     RowStatus::not_in_service},
    {"OnRequestActivateUnready", &on_request, unready_row, true, RowStatus::active, none,
     "not ready", inconsistent},
    {"OnRequestNewRowWithoutCreate", &on_request, ready_new_row, false, RowStatus::active,
     RowStatus::active},
    {"OnRequestNewRowWithoutStatus", &on_request, ready_new_row, false, none, RowStatus::not_ready},
    {"OnRequestCreateAndWaitExisting", &on_request, ready_row, true, RowStatus::create_and_wait,
     RowStatus::not_in_service},
};

class SettleRows : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleRows, SettlesOrRefusesAtTheRowsPosition) {
    const auto& c = GetParam();
    // settle_rows edits the rows in place, so the result is read back from this map.
    std::map<std::string, StatusRow> rows{{"row", c.row}};
    // The shared key ties the pending entry to the row; 7 is the position the refusal is expected
    // to carry.
    const std::map<std::string, PendingRow> pending{{"row", PendingRow{c.requested, 7, c.existed}}};
    // Readiness comes from the row's own flag, so each case sets it directly.
    const auto settled =
        settle_rows(rows, pending, *c.rules, [](const StatusRow& row) { return row.ready; });
    if (c.refusal != nullptr) {
        ASSERT_FALSE(settled);
        EXPECT_EQ(settled.error(), ManagedObjectError::set_failed(c.refusal, c.error, 7));
        return;
    }
    // On an unexpected refusal, the failure message shows its text.
    ASSERT_TRUE(settled) << settled.error().to_string();
    const auto found = rows.find("row");
    // An erased row reads as none, which is how the destroy cases pass.
    EXPECT_EQ(found != rows.end() ? std::optional(found->second.status) : std::nullopt, c.status);
}

// Each instance is named after its case, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Table, SettleRows, ::testing::ValuesIn(settle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarvel::agent

/*
 * Prepares a SET of the VACM tables by replaying its bindings on a copy of the store's state.
 * prepare_vacm_set snapshots the store, sorts the bindings by assignment_priority and feeds each
 * to Preparation::apply. apply decodes the OID into a table, column and row key, opens the row in
 * the copy, writes column values into it and records any requested RowStatus in a per-row
 * PendingRow. settle then decides each named row's final status, and the copy goes with the
 * previous state into a PreparedVacmSet.
 */
#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

#include "agent/framework/rows/row_status.hpp"
#include "agent/security/vacm/vacm_instances.hpp"
#include "agent/security/vacm/vacm_row_rules.hpp"
#include "agent/security/vacm/vacm_set.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {
namespace {

using snmp::ErrorStatus;

// The priority of a decodable column: its table's ordinary columns run from `first_ordinary`
// up to the StorageType column, which the RowStatus column follows.
struct ColumnLayout {
    std::uint32_t first_ordinary;
    std::uint32_t storage;
};

// Each table's RowStatus column is taken to be its StorageType column plus one: 5, 9 and 6 by the
// numbers in the column namespace.
constexpr ColumnLayout mapping_layout{column::group_name, column::security_to_group_storage};
constexpr ColumnLayout access_layout{column::context_match, column::access_storage};
constexpr ColumnLayout view_layout{column::mask, column::view_storage};

// E.g. for access rows, columns 4 to 7 give 1, 8 gives 2, 9 gives 3; columns below first_ordinary
// or above RowStatus give 4.
int column_priority(std::uint32_t number, ColumnLayout layout) {
    if (number >= layout.first_ordinary && number < layout.storage) {
        return 1;
    }
    if (number == layout.storage) {
        return 2;
    }
    return number == layout.storage + 1 ? 3 : 4;
}

std::unexpected<Refusal> refuse(const char* message, ErrorStatus status) {
    return std::unexpected(Refusal{message, status});
}

// One pending record for each row the SET names, keyed like the row maps so settle_rows can pair
// them.
template <typename Key>
using PendingRows = std::map<Key, PendingRow>;

// The texts naming one row's kind in refusals.
struct RowTexts {
    // Refusal for a binding that reaches a row whose config_backed flag is set.
    const char* permanent;
    // Texts handed to settle_rows for its RowStatus refusals.
    RowRules rules;
};

constexpr const char* not_ready_text = "VACM row is not ready";
constexpr const char* create_on_existing_text = "create status is invalid for an existing row";

constexpr RowTexts mapping_texts{"permanent VACM mapping cannot be modified",
                                 {"new VACM mapping requires createAndGo or createAndWait",
                                  not_ready_text, create_on_existing_text}};
constexpr RowTexts access_texts{"permanent VACM access row cannot be modified",
                                {"new VACM access row requires createAndGo or createAndWait",
                                 not_ready_text, create_on_existing_text}};
constexpr RowTexts view_texts{"permanent VACM view family cannot be modified",
                              {"new VACM view family requires createAndGo or createAndWait",
                               not_ready_text, create_on_existing_text}};

// A mapping is ready only once it has a group name; access and view-family rows count as ready as
// soon as they exist.
bool ready(const SecurityToGroupRow& row) {
    return row.group_name.has_value();
}
bool ready(const AccessRow&) {
    return true;
}
bool ready(const ViewFamilyRow&) {
    return true;
}

// Keeps the previous state by reference and a full copy in next_; bindings change only next_ and
// the pending maps, so nothing shared changes while a SET is prepared.
class Preparation {
public:
    Preparation(const VacmSchemas& schemas, const VacmState& previous, bool file_backed)
        : schemas_(schemas), previous_(previous), next_(previous), file_backed_(file_backed) {}

    RuleResult<void> apply(const snmp::VarBind& binding, std::uint32_t position) {
        const auto& oid = binding.name;
        // The spin lock is matched by exact OID; the tables are then tried in a fixed order, and
        // the first decoder that recognises the OID decides.
        if (oid == schemas_.spin_lock_instance) {
            return apply_spin_lock(binding.value);
        }
        if (auto decoded = decode_security_to_group(schemas_.security_to_group.readable, oid)) {
            return apply_mapping(*decoded, binding.value, position);
        }
        if (auto decoded = decode_access(schemas_.access.readable, oid)) {
            return apply_access(*decoded, binding.value, position);
        }
        if (auto decoded = decode_view_tree_family(schemas_.view_tree_family.readable, oid)) {
            return apply_view(*decoded, binding.value, position);
        }
        return refuse("invalid VACM row instance", ErrorStatus::NoCreation);
    }

    // The final RowStatus of every row named, mappings, access rows, then view families.
    ManagedResult<void> settle() {
        // A generic lambda, so one callable picks the right ready overload for each row type.
        const auto is_ready = [](const auto& row) {
            return ready(row);
        };
        // QUARVEL_TRY stops at the first table with a refusal, so later tables are not settled.
        QUARVEL_TRY(
            settle_rows(next_.security_to_group, pending_mappings_, mapping_texts.rules, is_ready));
        QUARVEL_TRY(settle_rows(next_.access, pending_access_, access_texts.rules, is_ready));
        return settle_rows(next_.view_families, pending_views_, view_texts.rules, is_ready);
    }

    // Moves next_ out and leaves it moved-from, so it is called once, after settle.
    VacmState take_next() { return std::move(next_); }

private:
    RuleResult<void> apply_spin_lock(const snmp::Value& value) {
        const auto* number = value.get_if<snmp::value::Integer>();
        if (number == nullptr) {
            return refuse("VACM view spin lock requires Integer32", ErrorStatus::WrongType);
        }
        // The value must equal the lock before the SET, and only one binding per SET may name it;
        // a second binding with the same value is refused as well.
        if (number->value != previous_.spin_lock || spin_lock_seen_) {
            return refuse("VACM view spin lock changed", ErrorStatus::InconsistentValue);
        }
        spin_lock_seen_ = true;
        // Advances the lock by one and wraps at the Integer32 maximum: 41 becomes 42, 2147483647
        // becomes 0.
        next_.spin_lock = previous_.spin_lock == std::numeric_limits<std::int32_t>::max()
                              ? 0
                              : previous_.spin_lock + 1;
        return {};
    }

    // The row in the new state, added with default values when missing; its pending record
    // starts at this binding.
    template <typename Key, typename Row>
    RuleResult<std::pair<Row*, PendingRow*>>
    open_row(std::map<Key, Row>& rows, const std::map<Key, Row>& before, PendingRows<Key>& pending,
             const Key& key, Row defaults, std::uint32_t position, const RowTexts& texts) {
        // try_emplace keeps the record of the first binding that named this row; later bindings of
        // the same row leave its position and the before.contains result as they are.
        auto record =
            pending.try_emplace(key, PendingRow{std::nullopt, position, before.contains(key)});
        // A row missing from the copy is created with the given defaults; an existing row keeps
        // its values.
        auto row = rows.try_emplace(key, std::move(defaults)).first;
        // Refusing after insertion leaves nothing behind, since a refusal ends the preparation and
        // the copy is dropped.
        if (row->second.config_backed) {
            return refuse(texts.permanent, ErrorStatus::NotWritable);
        }
        return std::pair{&row->second, &record.first->second};
    }

    // New rows start with the storage type a volatile request would leave: non_volatile with a
    // configuration file, volatile without one.
    StorageType default_storage() const {
        return file_backed_ ? StorageType::non_volatile : StorageType::volatile_storage;
    }

    RuleResult<void> apply_mapping(const DecodedInstance<SecurityToGroupKey>& decoded,
                                   const snmp::Value& value, std::uint32_t position) {
        // Index texts are checked before the row is opened, so a key the configuration file cannot
        // hold never adds a row to the copy.
        QUARVEL_TRY(storable_index_text(decoded.key.security_name, "security name"));
        QUARVEL_TRY_ASSIGN(auto opened,
                           open_row(next_.security_to_group, previous_.security_to_group,
                                    pending_mappings_, decoded.key,
                                    SecurityToGroupRow{std::nullopt, default_storage(),
                                                       RowStatus::not_ready, false},
                                    position, mapping_texts));
        auto& [row, pending] = opened;
        switch (decoded.column) {
        case column::group_name:
            // assign writes the field only on success; a refused value leaves the row as it was.
            return assign(row->group_name, managed_group_name(value));
        case column::security_to_group_storage:
            return assign(row->storage_type,
                          requested_storage(row->storage_type, value, file_backed_));
        case column::security_to_group_status:
            // RowStatus is only recorded here; settle decides its effect once every binding has
            // been applied.
            return request_status(*pending, value);
        default:
            return refuse("unknown VACM mapping column", ErrorStatus::NoCreation);
        }
    }

    RuleResult<void> apply_access(const DecodedInstance<AccessKey>& decoded,
                                  const snmp::Value& value, std::uint32_t position) {
        QUARVEL_TRY(storable_index_text(decoded.key.group_name, "group name"));
        QUARVEL_TRY(storable_index_text(decoded.key.context_prefix, "context prefix"));
        QUARVEL_TRY_ASSIGN(
            auto opened,
            open_row(next_.access, previous_.access, pending_access_, decoded.key,
                     AccessRow{"", "", "", 1, default_storage(), RowStatus::not_ready, false},
                     position, access_texts));
        auto& [row, pending] = opened;
        switch (decoded.column) {
        case column::context_match:
            return assign(row->context_match, context_match(value));
        case column::read_view:
            // View names may be empty, so the minimum length is 0, where the group name needs 1.
            return assign(row->read_view, admin_string(value, 0, "read view"));
        case column::write_view:
            return assign(row->write_view, admin_string(value, 0, "write view"));
        case column::notify_view:
            return assign(row->notify_view, admin_string(value, 0, "notify view"));
        case column::access_storage:
            return assign(row->storage_type,
                          requested_storage(row->storage_type, value, file_backed_));
        case column::access_status:
            return request_status(*pending, value);
        default:
            return refuse("unknown VACM access column", ErrorStatus::NoCreation);
        }
    }

    RuleResult<void> apply_view(const DecodedInstance<ViewFamilyKey>& decoded,
                                const snmp::Value& value, std::uint32_t position) {
        QUARVEL_TRY(storable_index_text(decoded.key.view_name, "view name"));
        QUARVEL_TRY_ASSIGN(
            auto opened,
            open_row(next_.view_families, previous_.view_families, pending_views_, decoded.key,
                     ViewFamilyRow{{}, default_storage(), RowStatus::not_ready, true, false},
                     position, view_texts));
        auto& [row, pending] = opened;
        switch (decoded.column) {
        case column::mask:
            // Each mask octet gives eight flags, so 16 octets allow up to 128 flags.
            return assign(row->mask, view_mask(value));
        case column::type:
            // Type 1 sets included to true and type 2 sets it to false.
            return assign(row->included, view_type(value));
        case column::view_storage:
            return assign(row->storage_type,
                          requested_storage(row->storage_type, value, file_backed_));
        case column::view_status:
            return request_status(*pending, value);
        default:
            return refuse("unknown VACM view-family column", ErrorStatus::NoCreation);
        }
    }

    template <typename Field, typename T>
    static RuleResult<void> assign(Field& field, RuleResult<T> value) {
        // Returns the refusal early; otherwise the value moves into field, which may be of another
        // type, such as the optional group name.
        QUARVEL_TRY_ASSIGN(field, std::move(value));
        return {};
    }

    static RuleResult<void> request_status(PendingRow& pending, const snmp::Value& value) {
        return assign(pending.requested_status, requested_row_status(value));
    }

    static RuleResult<std::int32_t> context_match(const snmp::Value& value) {
        const auto* number = value.get_if<snmp::value::Integer>();
        if (number == nullptr) {
            return refuse("context match requires Integer32", ErrorStatus::WrongType);
        }
        if (number->value != 1 && number->value != 2) {
            return refuse("context match must be exact or prefix", ErrorStatus::WrongValue);
        }
        return number->value;
    }

    static RuleResult<std::vector<bool>> view_mask(const snmp::Value& value) {
        const auto* octets = value.get_if<snmp::value::OctetString>();
        if (octets == nullptr) {
            return refuse("view-family mask requires an OCTET STRING", ErrorStatus::WrongType);
        }
        // An empty mask passes and yields no flags.
        if (octets->octets.size() > 16) {
            return refuse("view-family mask cannot exceed 16 octets", ErrorStatus::WrongLength);
        }
        return mask_flags(octets->octets);
    }

    static RuleResult<bool> view_type(const snmp::Value& value) {
        const auto* number = value.get_if<snmp::value::Integer>();
        if (number == nullptr) {
            return refuse("view-family type requires Integer32", ErrorStatus::WrongType);
        }
        if (number->value != 1 && number->value != 2) {
            return refuse("view-family type must be included or excluded", ErrorStatus::WrongValue);
        }
        return number->value == 1;
    }

    const VacmSchemas& schemas_;
    const VacmState& previous_;
    VacmState next_;
    bool file_backed_;
    bool spin_lock_seen_ = false;
    PendingRows<SecurityToGroupKey> pending_mappings_;
    PendingRows<AccessKey> pending_access_;
    PendingRows<ViewFamilyKey> pending_views_;
};

} // namespace

// Uses the same decoders in the same order as Preparation::apply, so sorting and applying agree on
// the table an OID belongs to.
int assignment_priority(const VacmSchemas& schemas, const snmp::Oid& oid) {
    if (oid == schemas.spin_lock_instance) {
        return 0;
    }
    if (auto decoded = decode_security_to_group(schemas.security_to_group.readable, oid)) {
        return column_priority(decoded->column, mapping_layout);
    }
    if (auto decoded = decode_access(schemas.access.readable, oid)) {
        return column_priority(decoded->column, access_layout);
    }
    if (auto decoded = decode_view_tree_family(schemas.view_tree_family.readable, oid)) {
        return column_priority(decoded->column, view_layout);
    }
    // Undecodable bindings sort last, so refusals of decodable bindings are reported before
    // theirs.
    return 5;
}

ManagedResult<std::unique_ptr<PreparedVacmSet>>
prepare_vacm_set(const VacmSchemas& schemas, std::shared_ptr<VacmStore> store,
                 std::span<const snmp::VarBind> bindings) {
    // A failed snapshot becomes an operation failure with no binding position.
    auto previous = store->snapshot();
    if (!previous) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    std::vector<int> priorities;
    priorities.reserve(bindings.size());
    for (const auto& binding : bindings) {
        priorities.push_back(assignment_priority(schemas, binding.name));
    }
    std::vector<std::size_t> order(bindings.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices keeps each binding's 1-based position for error reports; stable_sort keeps
    // request order among equal priorities, e.g. two ordinary columns apply in the order given.
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return priorities[i]; });

    // A store with a configuration file counts as file-backed, which decides the storage types
    // allowed.
    Preparation preparation(schemas, *previous, store->config_file() != nullptr);
    for (const auto i : order) {
        const auto position = static_cast<std::uint32_t>(i + 1);
        // Stops at the first refusal and reports the binding's position in the request, not its
        // place in the applied order.
        if (auto applied = preparation.apply(bindings[i], position); !applied) {
            return std::unexpected(set_failed_at(applied.error(), position));
        }
    }
    QUARVEL_TRY(preparation.settle());
    auto next = preparation.take_next();
    // The store and both states move into the prepared set, which keeps the previous state for
    // undo.
    return std::make_unique<PreparedVacmSet>(std::move(store), std::move(*previous),
                                             std::move(next));
}

} // namespace quarvel::agent::vacm

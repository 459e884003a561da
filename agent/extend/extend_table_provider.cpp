/*
 * Creates the extension table provider when extensions are enabled. It checks the three extension
 * table schemas, resolves the instance layout, builds the initial state, and makes a bounded
 * trigger queue: the sending end goes to the store and the receiving end to an ExtendTriggerJob.
 * The provider, the store and the job share one store. Reads build a snapshot table from the
 * store's current state, and SETs go to prepare_extend_set.
 */
#include "agent/extend/extend_table_provider.hpp"

#include <algorithm>

#include "agent/extend/extend_instances.hpp"
#include "agent/extend/extend_set.hpp"
#include "agent/framework/builtin.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend {
namespace {

using Base = mib::BaseSyntax;

// True only when the schema has exactly these index bases in this order; an extra or missing index
// fails.
bool indexed_by(const table::TableSchema& schema, std::initializer_list<Base> bases) {
    return std::ranges::equal(schema.indexes, bases, {}, &table::TableIndex::base);
}

ManagedResult<void> validate_schemas(const mib::MibRegistry& mibs) {
    QUARVEL_TRY_ASSIGN(const auto config, table::TableSchema::from_mib(
                                              mibs, "NET-SNMP-EXTEND-MIB::nsExtendConfigTable"));
    QUARVEL_TRY_ASSIGN(const auto output1, table::TableSchema::from_mib(
                                               mibs, "NET-SNMP-EXTEND-MIB::nsExtendOutput1Table"));
    QUARVEL_TRY_ASSIGN(const auto output2, table::TableSchema::from_mib(
                                               mibs, "NET-SNMP-EXTEND-MIB::nsExtendOutput2Table"));
    if (!indexed_by(config, {Base::OctetString})) {
        return std::unexpected(
            ManagedObjectError::schema("nsExtendConfigTable requires one OCTET STRING index"));
    }
    // The output1 table must have the same index bases as the config table, one OCTET STRING, as
    // an augmenting table would.
    if (!std::ranges::equal(output1.indexes, config.indexes, {}, &table::TableIndex::base,
                            &table::TableIndex::base)) {
        return std::unexpected(
            ManagedObjectError::schema("nsExtendOutput1Table must augment nsExtendConfigTable"));
    }
    // The output2 table is indexed by the token and then by an INTEGER line number.
    if (!indexed_by(output2, {Base::OctetString, Base::Integer})) {
        return std::unexpected(
            ManagedObjectError::schema("nsExtendOutput2Table requires token and line indexes"));
    }
    return {};
}

} // namespace

ManagedResult<std::optional<ExtendTableProvider::Created>>
ExtendTableProvider::create(const mib::MibRegistry& mibs, ExtendSettings settings,
                            std::span<const config::ExtendEntryConfig> configured,
                            std::span<const config::PersistedExtendEntry> managed,
                            std::shared_ptr<config::AgentConfigFile> config_file) {
    // Disabled is success with no provider, returned before any schema is checked.
    if (!settings.enabled) {
        return std::nullopt;
    }
    QUARVEL_TRY(validate_schemas(mibs));
    auto descriptor = builtin::descriptor("net-snmp-extend", builtin::BuiltinGroup::Extend);
    QUARVEL_TRY_ASSIGN(auto layout, resolve_layout(mibs, descriptor));
    QUARVEL_TRY_ASSIGN(auto state,
                       ExtendStore::initial_state(configured, managed, settings.max_entries));
    // One trigger place per allowed row, at least one, so a max_entries of 0 still gives a queue
    // of one.
    auto [sender, receiver] =
        runtime::make_bounded_queue<Token>(std::max<std::size_t>(settings.max_entries, 1));
    auto store = std::make_shared<ExtendStore>(std::move(state), std::move(config_file), settings,
                                               std::move(sender));
    auto provider =
        std::make_shared<ExtendTableProvider>(std::move(descriptor), std::move(layout), store);
    return Created{std::move(provider), store, ExtendTriggerJob{store, std::move(receiver)}};
}

ExtendTableProvider::ExtendTableProvider(ProviderDescriptor descriptor,
                                         std::shared_ptr<const InstanceLayout> layout,
                                         std::shared_ptr<ExtendStore> store)
    : descriptor_(std::move(descriptor)), layout_(std::move(layout)), store_(std::move(store)) {}

// Hands the current state and a builder to snapshots_; build_instances lays out the rows of
// whichever state it is given.
ManagedResult<std::shared_ptr<const SnapshotTable>> ExtendTableProvider::table() const {
    return snapshots_.table_of(store_->current(), [&](const ExtendState& state) {
        return build_instances(layout_, state);
    });
}

ManagedResult<std::unique_ptr<PreparedSet>>
ExtendTableProvider::prepare_set(const RequestContext&,
                                 std::span<const snmp::VarBind> bindings) const {
    // The request context is not used; the prepared set is returned as its PreparedSet base.
    QUARVEL_TRY_ASSIGN(auto prepared, prepare_extend_set(store_, bindings));
    return std::unique_ptr<PreparedSet>(std::move(prepared));
}

} // namespace quarvel::agent::extend

/*
 * Loads the schemas of the three VACM tables from the MIB registry and checks them before the
 * provider serves them. load_vacm_schemas builds each table through load_table, which reads the
 * schema, runs a table-specific validator and keeps the readable columns. It then resolves the
 * vacmViewSpinLock OID and the provider's instance layout. The validators compare index base
 * syntaxes exactly and leave the readable columns to validate_readable_columns with the name and
 * syntax lists below. Any failure stops loading and is returned, so a VacmSchemas value exists
 * only once every check has passed.
 */
#include "agent/security/vacm/vacm_schemas.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agent/framework/builtin.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {
namespace {

using Base = mib::BaseSyntax;
using table::ExpectedColumn;

// Expected readable columns by name and base syntax; validate_readable_columns decides how they
// are matched against the schema.
constexpr std::array<ExpectedColumn, 3> security_to_group_columns{{
    {"vacmGroupName", Base::OctetString},
    {"vacmSecurityToGroupStorageType", Base::Integer},
    {"vacmSecurityToGroupStatus", Base::Integer},
}};
constexpr std::array<ExpectedColumn, 6> access_columns{{
    {"vacmAccessContextMatch", Base::Integer},
    {"vacmAccessReadViewName", Base::OctetString},
    {"vacmAccessWriteViewName", Base::OctetString},
    {"vacmAccessNotifyViewName", Base::OctetString},
    {"vacmAccessStorageType", Base::Integer},
    {"vacmAccessStatus", Base::Integer},
}};
constexpr std::array<ExpectedColumn, 4> view_tree_family_columns{{
    {"vacmViewTreeFamilyMask", Base::OctetString},
    {"vacmViewTreeFamilyType", Base::Integer},
    {"vacmViewTreeFamilyStorageType", Base::Integer},
    {"vacmViewTreeFamilyStatus", Base::Integer},
}};

// Exactly these index base syntaxes, in INDEX order.
ManagedResult<void> validate_indexes(const table::TableSchema& schema,
                                     std::initializer_list<Base> expected) {
    // Compares the index base syntaxes with the expected list element by element through the
    // TableIndex::base projection; a different count also fails.
    if (!std::ranges::equal(schema.indexes, expected, {}, &table::TableIndex::base)) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("{} has unexpected indexes", schema.table)));
    }
    return {};
}

// copy_if keeps the schema's column order, so the readable list is in the same order as the
// columns.
std::vector<table::TableColumn> readable_columns(const table::TableSchema& schema) {
    std::vector<table::TableColumn> readable;
    std::ranges::copy_if(schema.columns, std::back_inserter(readable),
                         &table::TableColumn::readable);
    return readable;
}

// The validator is a plain function pointer, so each of the three validate_*_schema functions can
// be passed directly.
ManagedResult<VacmTable> load_table(const mib::MibRegistry& mibs, std::string_view name,
                                    ManagedResult<void> (*validate)(const table::TableSchema&)) {
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib(mibs, name));
    QUARVEL_TRY(validate(schema));
    auto readable = readable_columns(schema);
    return VacmTable{std::move(schema), std::move(readable)};
}

} // namespace

ManagedResult<void> validate_security_to_group_schema(const table::TableSchema& schema) {
    QUARVEL_TRY(validate_indexes(schema, {Base::Integer, Base::OctetString}));
    return table::validate_readable_columns(schema, security_to_group_columns);
}

ManagedResult<void> validate_access_schema(const table::TableSchema& schema) {
    if (auto valid = validate_indexes(
            schema, {Base::OctetString, Base::OctetString, Base::Integer, Base::Integer});
        !valid) {
        return valid;
    }
    return table::validate_readable_columns(schema, access_columns);
}

ManagedResult<void> validate_view_tree_family_schema(const table::TableSchema& schema) {
    if (auto valid = validate_indexes(schema, {Base::OctetString, Base::ObjectIdentifier});
        !valid) {
        return valid;
    }
    return table::validate_readable_columns(schema, view_tree_family_columns);
}

ProviderDescriptor vacm_descriptor() {
    return builtin::descriptor("vacm", builtin::BuiltinGroup::Vacm);
}

ManagedResult<VacmSchemas> load_vacm_schemas(const mib::MibRegistry& mibs) {
    QUARVEL_TRY_ASSIGN(auto security_to_group,
                       load_table(mibs, "SNMP-VIEW-BASED-ACM-MIB::vacmSecurityToGroupTable",
                                  validate_security_to_group_schema));
    QUARVEL_TRY_ASSIGN(auto access, load_table(mibs, "SNMP-VIEW-BASED-ACM-MIB::vacmAccessTable",
                                               validate_access_schema));
    // The spin lock is a scalar, so only its OID is resolved; its instance is that OID with 0
    // appended when the result is built.
    auto spin_lock = mibs.resolve_oid("SNMP-VIEW-BASED-ACM-MIB::vacmViewSpinLock");
    if (!spin_lock) {
        // A resolve failure becomes a schema error that carries the resolver's message.
        return std::unexpected(ManagedObjectError::schema(spin_lock.error().message()));
    }
    QUARVEL_TRY_ASSIGN(auto views,
                       load_table(mibs, "SNMP-VIEW-BASED-ACM-MIB::vacmViewTreeFamilyTable",
                                  validate_view_tree_family_schema));
    // The layout comes from the provider descriptor, not from any of the three tables.
    QUARVEL_TRY_ASSIGN(auto layout, resolve_layout(mibs, vacm_descriptor()));
    return VacmSchemas{std::move(security_to_group), std::move(access), std::move(views),
                       spin_lock->appended(0), std::move(layout)};
}

} // namespace quarvel::agent::vacm

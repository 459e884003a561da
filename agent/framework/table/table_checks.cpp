/*
 * Checks a table schema's index objects and columns against the ones a provider expects, returning
 * a schema error that names the table and the first thing that does not fit. The public checks are
 * built from three internal steps: validate_single_index wants one non-IMPLIED INTEGER index,
 * validate_required_columns looks up each wanted column by name in any ASCII case, base syntax and
 * readability, and validate_column_count puts an exact column count in front of that lookup. Each
 * check stops at its first failure, through an early return or QUARVEL_TRY, so an index mismatch
 * is reported before any column problem.
 */
#include "agent/framework/table/table_checks.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::table {

namespace {

// Wraps a schema error so that each check can return it directly as a failed ManagedResult.
std::unexpected<ManagedObjectError> schema_error(std::string text) {
    return std::unexpected(ManagedObjectError::schema(std::move(text)));
}

ManagedResult<void> validate_single_index(const TableSchema& schema, std::string_view index_name) {
    // A count other than one and a wrong name, base syntax or IMPLIED flag all give the same
    // message.
    if (schema.indexes.size() != 1 || !is_integer_index(schema.indexes[0], index_name)) {
        return schema_error(
            fmt::format("{} must use one non-IMPLIED INTEGER {}", schema.table, index_name));
    }
    return {};
}

// Each of `required` is a readable column of its base syntax.
ManagedResult<void> validate_required_columns(const TableSchema& schema,
                                              std::span<const ExpectedColumn> required) {
    for (const auto& wanted : required) {
        // The order of the schema's columns does not matter here: a wanted entry matches any
        // column with the same name in any ASCII case and the same base syntax, provided it is
        // readable.
        const bool present = std::ranges::any_of(schema.columns, [&](const auto& column) {
            return snmp::equals_ignoring_ascii_case(column.name, wanted.name) &&
                   column.base == wanted.base && column.readable;
        });
        if (!present) {
            return schema_error(
                fmt::format("{} has incompatible column {}", schema.table, wanted.name));
        }
    }
    return {};
}

// The schema has `total` columns, the `required` ones among them.
ManagedResult<void> validate_column_count(const TableSchema& schema,
                                          std::span<const ExpectedColumn> required,
                                          std::size_t total) {
    // Because the count is checked first, extra columns are allowed only up to `total`. For
    // example, total 5 with 3 required leaves 2 columns whose names and syntaxes are not checked.
    if (schema.columns.size() != total) {
        return schema_error(fmt::format("{} must contain all {} columns", schema.table, total));
    }
    return validate_required_columns(schema, required);
}

} // namespace

bool is_integer_index(const TableIndex& index, std::string_view name) {
    return snmp::equals_ignoring_ascii_case(index.name, name) &&
           index.base == mib::BaseSyntax::Integer && !index.implied;
}

const TableColumn* find_column(const TableSchema& schema, std::string_view name) {
    const auto found = std::ranges::find_if(schema.columns, [&](const auto& column) {
        return snmp::equals_ignoring_ascii_case(column.name, name);
    });
    // The pointer refers to an element of schema.columns, not to a copy.
    return found == schema.columns.end() ? nullptr : &*found;
}

ManagedResult<void> validate_columns(const TableSchema& schema,
                                     std::span<const ExpectedColumn> expected) {
    // The count is checked before any name so that the message can report both the wanted and the
    // found count.
    if (schema.columns.size() != expected.size()) {
        return schema_error(fmt::format("{} must contain all {} columns, found {}", schema.table,
                                        expected.size(), schema.columns.size()));
    }
    return validate_required_columns(schema, expected);
}

ManagedResult<void> validate_readable_columns(const TableSchema& schema,
                                              std::span<const ExpectedColumn> expected) {
    // Columns that are not readable are skipped for both the count and the ordered comparison, so
    // they may sit anywhere in the schema.
    auto readable = schema.columns | std::views::filter(&TableColumn::readable);
    // Checking the count first keeps `wanted` from running past the end of `expected` in the loop
    // below.
    if (static_cast<std::size_t>(std::ranges::distance(readable)) != expected.size()) {
        return schema_error(fmt::format("{} has an unexpected column count", schema.table));
    }
    auto wanted = expected.begin();
    // Unlike validate_columns, matching here is positional: the n-th readable column must be the
    // n-th expected entry.
    for (const auto& column : readable) {
        if (!snmp::equals_ignoring_ascii_case(column.name, wanted->name) ||
            column.base != wanted->base) {
            return schema_error(fmt::format("unexpected {} column {}", schema.table, column.name));
        }
        ++wanted;
    }
    return {};
}

ManagedResult<void> validate_single_index_table(const TableSchema& schema,
                                                std::string_view index_name,
                                                std::span<const ExpectedColumn> expected) {
    QUARVEL_TRY(validate_single_index(schema, index_name));
    return validate_columns(schema, expected);
}

ManagedResult<void> validate_table(const TableSchema& schema, std::string_view index_name,
                                   std::span<const ExpectedColumn> expected) {
    QUARVEL_TRY(validate_single_index(schema, index_name));
    // This differs from validate_single_index_table only in the wording of a wrong-count message,
    // since total equals the number of required columns.
    return validate_column_count(schema, expected, expected.size());
}

ManagedResult<void> validate_table_with_column_count(const TableSchema& schema,
                                                     std::span<const ExpectedColumn> indexes,
                                                     std::span<const ExpectedColumn> required,
                                                     std::size_t total) {
    // Indexes are compared pairwise by position, so their order matters, and IMPLIED is refused
    // even on the last one.
    if (schema.indexes.size() != indexes.size()) {
        return schema_error(
            fmt::format("{} must contain {} index objects", schema.table, indexes.size()));
    }
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const auto& index = schema.indexes[i];
        if (!snmp::equals_ignoring_ascii_case(index.name, indexes[i].name) ||
            index.base != indexes[i].base || index.implied) {
            return schema_error(
                fmt::format("{} has incompatible index {}", schema.table, indexes[i].name));
        }
    }
    return validate_column_count(schema, required, total);
}

} // namespace quarvel::agent::table

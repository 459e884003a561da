/*
 * Checks a table schema against the index and columns a provider expects, reporting each mismatch
 * as a schema error that names the table. Names compare after ASCII lowercasing, while base
 * syntaxes must be equal. validate_single_index_table checks the index first, then hands the
 * column check to validate_columns.
 */
#include "agent/framework/table_checks.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "agent/config/text.hpp"

namespace quarvel::agent::table {

namespace {

// Both sides are lowercased, so "IfIndex" matches "ifindex".
bool same_name(std::string_view a, std::string_view b) {
    return config::ascii_lower(a) == config::ascii_lower(b);
}

ManagedObjectError schema_error(std::string text) {
    return ManagedObjectError::schema(std::move(text));
}

} // namespace

bool is_integer_index(const TableIndex& index, std::string_view name) {
    return same_name(index.name, name) && index.base == mib::BaseSyntax::Integer && !index.implied;
}

// Returns the first match in column order. The pointer refers into schema.columns.
const TableColumn* find_column(const TableSchema& schema, std::string_view name) {
    const auto found = std::ranges::find_if(
        schema.columns, [&](const auto& column) { return same_name(column.name, name); });
    return found == schema.columns.end() ? nullptr : &*found;
}

ManagedResult<void> validate_columns(const TableSchema& schema,
                                     std::span<const ExpectedColumn> expected) {
    // The count is compared first: 21 expected columns against ifTable's 22 gives "ifTable must
    // contain all 21 columns, found 22". After that, each expected column may appear at any
    // position but must be readable and have its base.
    if (schema.columns.size() != expected.size()) {
        return std::unexpected(
            schema_error(fmt::format("{} must contain all {} columns, found {}", schema.table,
                                     expected.size(), schema.columns.size())));
    }
    for (const auto& wanted : expected) {
        const bool present = std::ranges::any_of(schema.columns, [&](const auto& column) {
            return same_name(column.name, wanted.name) && column.base == wanted.base &&
                   column.readable;
        });
        if (!present) {
            return std::unexpected(schema_error(
                fmt::format("{} has incompatible column {}", schema.table, wanted.name)));
        }
    }
    return {};
}

ManagedResult<void> validate_readable_columns(const TableSchema& schema,
                                              std::span<const ExpectedColumn> expected) {
    // Unreadable columns are skipped. Unlike validate_columns, this check is order-sensitive.
    auto readable = schema.columns | std::views::filter(&TableColumn::readable);
    if (static_cast<std::size_t>(std::ranges::distance(readable)) != expected.size()) {
        return std::unexpected(
            schema_error(fmt::format("{} has an unexpected column count", schema.table)));
    }
    // The count check above keeps wanted from running past the end of expected.
    auto wanted = expected.begin();
    for (const auto& column : readable) {
        if (!same_name(column.name, wanted->name) || column.base != wanted->base) {
            return std::unexpected(
                schema_error(fmt::format("unexpected {} column {}", schema.table, column.name)));
        }
        ++wanted;
    }
    return {};
}

ManagedResult<void> validate_single_index_table(const TableSchema& schema,
                                                std::string_view index_name,
                                                std::span<const ExpectedColumn> expected) {
    // Requires exactly one index, INTEGER and not IMPLIED. Columns are checked only after this
    // passes.
    if (schema.indexes.size() != 1 || !is_integer_index(schema.indexes[0], index_name)) {
        return std::unexpected(schema_error(
            fmt::format("{} must use one non-IMPLIED INTEGER {}", schema.table, index_name)));
    }
    return validate_columns(schema, expected);
}

} // namespace quarvel::agent::table

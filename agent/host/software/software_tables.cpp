/*
 * Checks a software table's schema before its group serves it.
 */
#include "agent/host/software/software_tables.hpp"

#include <fmt/format.h>

namespace quarvel::agent::software {

ManagedResult<void> validate_table(const table::TableSchema& schema, std::string_view index_name,
                                   std::span<const table::ExpectedColumn> expected) {
    const bool index_fits =
        schema.indexes.size() == 1 && table::is_integer_index(schema.indexes.front(), index_name);
    // The column count is checked only once the single INTEGER index fits, so a wrong index is
    // reported by validate_single_index_table rather than as a column-count error.
    if (index_fits && schema.columns.size() != expected.size()) {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("{} must contain all {} columns", schema.table, expected.size())));
    }
    return table::validate_single_index_table(schema, index_name, expected);
}

} // namespace quarvel::agent::software

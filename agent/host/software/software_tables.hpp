#pragma once

// The check of the software tables' schemas against the columns their groups serve.

#include <span>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table_checks.hpp"
#include "agent/framework/table_schema.hpp"

namespace quarvel::agent::software {

// The schema has one non-IMPLIED INTEGER index `index_name` and exactly the `expected` columns,
// each readable with its base syntax. A wrong column count is "{table} must contain all {count}
// columns".
ManagedResult<void> validate_table(const table::TableSchema& schema, std::string_view index_name,
                                   std::span<const table::ExpectedColumn> expected);

} // namespace quarvel::agent::software

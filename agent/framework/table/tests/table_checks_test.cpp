/*
 * Tests validate_table_with_column_count(), validate_table() and resolve_scalar_instance() against
 * the MIBs from loaded_mibs(). Each test walks a list of labelled cases under SCOPED_TRACE, so a
 * failure names its case. Table checks must pass, or fail with an exact schema error text; scalar
 * resolution must succeed, or fail with a specific ScalarFault.
 */
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/table/scalar_instance.hpp"
#include "agent/framework/table/table_checks.hpp"
#include "agent/framework/table/tests/mibs.hpp"

namespace quarvel::agent::table {
namespace {

using agent::testing::loaded_mibs;
using mib::BaseSyntax;

// A schema that fails to build is reported with its error text.
TableSchema schema_of(std::string_view name) {
    auto schema = TableSchema::from_mib(loaded_mibs(), name);
    EXPECT_TRUE(schema) << schema.error();
    return std::move(*schema);
}

// An empty error means the check must pass; otherwise the whole error must equal a schema error
// with exactly that text.
void expect_checked(const ManagedResult<void>& checked, std::string_view error) {
    if (error.empty()) {
        EXPECT_TRUE(checked) << checked.error();
        return;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), ManagedObjectError::schema(std::string(error)));
}

struct IndexedTableCase {
    std::string_view label;
    std::vector<ExpectedColumn> indexes;
    std::vector<ExpectedColumn> required;
    std::size_t total;
    std::string_view error; // empty: accepted
};

// A total of 22 passes, while 13 fails with a message quoting 13. Required column names compare
// ignoring case, so "IFDESCR" fits. An index list of the wrong length fails, as does a wrong index
// name or base syntax, or a column that is missing or has another base; each message names the
// expected item.
TEST(TableChecks, IndexesAndColumnCountNameTheMismatch) {
    const auto if_table = schema_of("RFC1213-MIB::ifTable");
    const ExpectedColumn index{"ifIndex", BaseSyntax::Integer};
    const IndexedTableCase cases[] = {
        {"fits", {index}, {{"IFDESCR", BaseSyntax::OctetString}}, 22, ""},
        {"index count", {}, {}, 22, "ifTable must contain 0 index objects"},
        {"index name",
         {{"ifDescr", BaseSyntax::Integer}},
         {},
         22,
         "ifTable has incompatible index ifDescr"},
        {"index syntax",
         {{"ifIndex", BaseSyntax::Gauge32}},
         {},
         22,
         "ifTable has incompatible index ifIndex"},
        {"column count", {index}, {}, 13, "ifTable must contain all 13 columns"},
        {"column syntax",
         {index},
         {{"ifDescr", BaseSyntax::Integer}},
         22,
         "ifTable has incompatible column ifDescr"},
        {"missing column",
         {index},
         {{"ifNothing", BaseSyntax::Integer}},
         22,
         "ifTable has incompatible column ifNothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_checked(validate_table_with_column_count(if_table, c.indexes, c.required, c.total),
                       c.error);
    }
}

struct SingleIndexCase {
    std::string_view label;
    std::string_view index;
    std::vector<ExpectedColumn> columns;
    std::string_view error; // empty: accepted
};

// The single index must be hrSWRunIndex, non-IMPLIED, compared ignoring case. The given columns
// must be all of the table's columns: listing only the CPU column fails, quoting the count given
// (1).
TEST(TableChecks, SingleIndexTableNamesWhatDoesNotFit) {
    const auto perf = schema_of("HOST-RESOURCES-MIB::hrSWRunPerfTable");
    const ExpectedColumn cpu{"hrSWRunPerfCPU", BaseSyntax::Integer};
    const ExpectedColumn mem{"hrSWRunPerfMem", BaseSyntax::Integer};
    const SingleIndexCase cases[] = {
        {"fits", "hrSWRunIndex", {cpu, mem}, ""},
        {"index names compare without case", "HRSWRUNINDEX", {cpu, mem}, ""},
        {"another index",
         "hrSWInstalledIndex",
         {cpu, mem},
         "hrSWRunPerfTable must use one non-IMPLIED INTEGER hrSWInstalledIndex"},
        {"column count", "hrSWRunIndex", {cpu}, "hrSWRunPerfTable must contain all 1 columns"},
        {"column syntax",
         "hrSWRunIndex",
         {cpu, {"hrSWRunPerfMem", BaseSyntax::Gauge32}},
         "hrSWRunPerfTable has incompatible column hrSWRunPerfMem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_checked(validate_table(perf, c.index, c.columns), c.error);
    }
}

struct ScalarCase {
    std::string_view label;
    std::string_view name;
    std::optional<ScalarRequirement> required;
    std::optional<ScalarFault> fault; // none: resolves
};

// Checks apply only with a requirement: with none, even the not-accessible column goodA resolves.
// accessible-for-notify counts as readable. Setting the requirement's second field to false, as
// lenient_integer does, lets the column badB resolve where the default reports NotScalar. With it,
// goodA still fails for access, and testRoot, a plain OBJECT IDENTIFIER, fails for having no
// syntax.
TEST(ScalarInstance, ChecksNameKindSyntaxAndAccess) {
    const ScalarRequirement integer{BaseSyntax::Integer};
    const ScalarRequirement lenient_integer{BaseSyntax::Integer, false};
    const ScalarCase cases[] = {
        {"readable scalar", "TEST-MIB::testScalar", integer, std::nullopt},
        {"accessible-for-notify reads", "TEST-MIB::hiddenScalar", integer, std::nullopt},
        {"no requirement", "TEST-MIB::goodA", std::nullopt, std::nullopt},
        {"missing", "TEST-MIB::nothing", std::nullopt, ScalarFault::MissingOrAmbiguous},
        {"column", "TEST-MIB::badB", integer, ScalarFault::NotScalar},
        {"lenient column", "TEST-MIB::badB", lenient_integer, std::nullopt},
        {"syntax", "TEST-MIB::testScalar", ScalarRequirement{BaseSyntax::Gauge32},
         ScalarFault::WrongSyntax},
        {"not-accessible", "TEST-MIB::goodA", lenient_integer, ScalarFault::NotReadable},
        {"no syntax", "TEST-MIB::testRoot", lenient_integer, ScalarFault::UnresolvedSyntax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto resolved = resolve_scalar_instance(loaded_mibs(), c.name, c.required);
        if (!c.fault) {
            EXPECT_TRUE(resolved);
            continue;
        }
        // ASSERT stops before error() is read from a successful result.
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().fault, *c.fault);
    }
    // A syntax mismatch also reports the base syntax the MIB gives, here Integer.
    const auto wrong = resolve_scalar_instance(loaded_mibs(), "TEST-MIB::testScalar",
                                               ScalarRequirement{BaseSyntax::OctetString});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().found, BaseSyntax::Integer);
    // The instance is the scalar's OID plus arc 0: enterprises (1.3.6.1.4.1), then 99999 for
    // testRoot, 20 for hiddenGroup, 1 for hiddenScalar, and finally 0.
    EXPECT_EQ(*resolve_scalar_instance(loaded_mibs(), "TEST-MIB::hiddenScalar"),
              (snmp::Oid{1, 3, 6, 1, 4, 1, 99999, 20, 1, 0}));
}

} // namespace
} // namespace quarvel::agent::table

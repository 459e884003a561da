/*
 * Tests of MibParser, which reads a module's name from its header and compiles a whole module text
 * into imports, exports, types, display hints, an OID tree, traps and diagnostics. The helpers
 * always parse under the source name test.mib, so each error message starts with test.mib and a
 * line and column. The parameterized suites cover header errors and definition errors: under
 * strict options a problem is a failure, and under lenient options it is a diagnostic. Several
 * tests compile one shared table module and check the clauses stored on its nodes.
 */
#include <gtest/gtest.h>

#include "mib/parser.hpp"
#include "mib/tests/support.hpp"

namespace quarvel::mib {
namespace {

using test::oid;

// Uses an empty context by default and returns the result unchanged, so tests can compare error
// messages.
MibResult<MibModule> compile(std::string_view text, ParseOptions options = {},
                             const ParseContext& context = {}) {
    return MibParser(options).parse_with_context("test.mib", text, context);
}

// If the parse fails, the parse error's message is attached to a recorded test failure before the
// value is taken.
MibModule compiled(std::string_view text, ParseOptions options = {}) {
    auto module = compile(text, options);
    EXPECT_TRUE(module.has_value()) << module.error().message();
    return std::move(module).value(); // a failure throws, which fails the test
}

// Finds a node by name in the module's tree. A missing name fails the test, and node 0 is returned
// instead of reading an empty optional.
const MibNode& node_named(const MibModule& module, std::string_view name) {
    auto index = module.tree.find_name(name);
    EXPECT_TRUE(index.has_value()) << name;
    return module.tree.node(index.value_or(0));
}

// In a header case, ok decides whether the module name or the error message is compared with
// expected.
struct HeaderCase {
    std::string_view name;
    std::string_view text;
    std::string_view expected; // the module name, or the error's display text
    bool ok;
    friend void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }
};

class Header : public testing::TestWithParam<HeaderCase> {};

// module_name reads only the header, so none of these texts needs a body or END.
TEST_P(Header, NameOrHeaderError) {
    const auto& c = GetParam();
    auto name = MibParser::module_name("test.mib", c.text);
    if (c.ok) {
        ASSERT_TRUE(name.has_value()) << name.error().message();
        EXPECT_EQ(*name, c.expected);
        return;
    }
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error().message(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Header,
    testing::Values(
        HeaderCase{"plain", "FOO-MIB DEFINITIONS ::= BEGIN END", "FOO-MIB", true},
        HeaderCase{"ignored_tokens", "FOO-MIB { iso 3 } DEFINITIONS ::= BEGIN END", "FOO-MIB",
                   true},
        HeaderCase{"lower_case", "foo definitions ::= begin", "foo", true},
        HeaderCase{"bom",
                   "\xEF\xBB\xBF\xEF\xBB\xBF"
                   "FOO DEFINITIONS ::= BEGIN",
                   "FOO", true},
        HeaderCase{"empty", "  -- nothing\n", "test.mib:1:1: empty MIB input", false},
        HeaderCase{"no_definitions", "\n  FOO \"DEFINITIONS\" ::= BEGIN",
                   "test.mib:2:3: expected DEFINITIONS ::= BEGIN", false},
        HeaderCase{"no_name", " DEFINITIONS ::= BEGIN", "test.mib:1:2: missing MIB module name",
                   false},
        HeaderCase{"no_begin", "FOO DEFINITIONS ::= START",
                   "test.mib:1:5: expected DEFINITIONS ::= BEGIN", false},
        HeaderCase{"bad_encoding", "\xEF\xBB\xBF\xFF", "test.mib:1:1: invalid UTF-8 MIB", false},
        HeaderCase{"unterminated", "FOO \"x", "test.mib:1:5: unterminated quoted string", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each group of names ends with FROM and a module. The name d, after the last FROM, belongs to no
// import, and a list with no FROM at all gives no imports.
TEST(Parser, ImportsAndExports) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        EXPORTS a, b;
        IMPORTS a, b FROM M1 c FROM M2 d;
        END)");
    ASSERT_EQ(module.imports.size(), 2u);
    EXPECT_EQ(module.imports[0], (Import{"M1", {"a", "b"}}));
    EXPECT_EQ(module.imports[1], (Import{"M2", {"c"}}));
    EXPECT_EQ(module.exports, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(compiled("M DEFINITIONS ::= BEGIN IMPORTS a, b; END").imports.empty());
}

// Depth 0 stops after the header, and depth 1 reads the imports but no definitions. The tree
// already has 26 nodes before any definition, so the default depth, which also reads foo, gives
// 27.
TEST(Parser, DepthLimitsWhatIsRead) {
    constexpr std::string_view text = R"(M DEFINITIONS ::= BEGIN
        IMPORTS a FROM M1;
        foo OBJECT IDENTIFIER ::= { iso 9 }
        END)";
    auto header = compiled(text, ParseOptions{.depth = 0});
    EXPECT_TRUE(header.imports.empty());
    auto imports = compiled(text, ParseOptions{.depth = 1});
    EXPECT_EQ(imports.imports.size(), 1u);
    EXPECT_EQ(imports.tree.size(), 26u);
    EXPECT_EQ(compiled(text).tree.size(), 27u);
}

TEST(Parser, OidAssignments) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        foo OBJECT IDENTIFIER ::= bar
        baz OBJECT IDENTIFIER ::= { foo 1 }
        qux OBJECT IDENTIFIER ::= { mib-2 77 })");
    EXPECT_FALSE(node_named(module, "foo").oid.has_value());
    EXPECT_EQ(node_named(module, "qux").oid, oid("1.3.6.1.2.1.77"));
    EXPECT_EQ(node_named(module, "qux").module, "M");
    ASSERT_EQ(module.diagnostics.size(), 1u);
    EXPECT_EQ(module.diagnostics[0].message, "unresolved OID parent or component: foo");
    EXPECT_EQ(module.diagnostics[0].line, 3u);

    // The error points at the opening brace: after 'foo OBJECT IDENTIFIER ::= ', that is column
    // 27.
    auto error = compile("M DEFINITIONS ::= BEGIN\nfoo OBJECT IDENTIFIER ::= { iso 3");
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().message(), "test.mib:2:27: unterminated OID assignment");
}

// A TEXTUAL-CONVENTION stores its DISPLAY-HINT both on the type and in display_hints, and keeps
// its size constraint as joined text. An alias such as Bar records the named type but no hint.
// INTEGER enumerations map the number's text to its label.
TEST(Parser, TypeAssignmentsAndTextualConventions) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        Foo ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION "x"
                SYNTAX OCTET STRING (SIZE (0..255))
        Bar ::= Foo
        Baz ::= INTEGER { a(1) }
        END)");
    ASSERT_TRUE(module.types.contains("Foo"));
    EXPECT_EQ(module.types["Foo"].display_hint, std::optional<std::string>("255a"));
    EXPECT_EQ(module.types["Foo"].size, std::optional<std::string>("(SIZE (0..255))"));
    EXPECT_EQ(module.display_hints["Foo"], "255a");
    EXPECT_FALSE(module.types["Bar"].display_hint.has_value());
    EXPECT_EQ(module.types["Bar"].named_type, std::optional<std::string>("Foo"));
    EXPECT_EQ(module.types["Baz"].enumeration.at("1"), "a");
    EXPECT_FALSE(module.display_hints.contains("Bar"));

    // A convention without SYNTAX stores no type, and the definition of bar that follows it is not
    // found in the tree either.
    auto cut = compiled(R"(M DEFINITIONS ::= BEGIN
        Foo ::= TEXTUAL-CONVENTION STATUS current
        bar OBJECT IDENTIFIER ::= { iso 5 })");
    EXPECT_TRUE(cut.types.empty());
    EXPECT_FALSE(cut.tree.find_name("bar").has_value());
}

// The MACRO after Counter64 must not be read as part of that type, and the ::= signs inside it
// must not start definitions. So Counter64 is the only type, and foo still resolves to 1.5.
TEST(Parser, AMacroAfterATypeAssignmentIsNoDefinition) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        Counter64 ::= [APPLICATION 6] IMPLICIT INTEGER (0..18446744073709551615)
        OBJECT-TYPE MACRO ::= BEGIN VALUE NOTATION ::= value(VALUE ObjectName) END
        foo OBJECT IDENTIFIER ::= { iso 5 }
        END)");
    EXPECT_EQ(node_named(module, "foo").oid, oid("1.5"));
    EXPECT_EQ(module.types.size(), 1u);
}

// A MACRO body is passed over as a whole, including its own ::= signs. No type is stored, and foo
// after it still gets 1.5.
TEST(Parser, MacrosAreSkipped) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        OBJECT-TYPE MACRO ::= BEGIN TYPE NOTATION ::= "SYNTAX" VALUE NOTATION ::= value END
        foo OBJECT IDENTIFIER ::= { iso 5 }
        END)");
    EXPECT_EQ(node_named(module, "foo").oid, oid("1.5"));
    EXPECT_TRUE(module.types.empty());
}

// Shared module for the clause tests. It uses a lower-case clause keyword, a quoted "STATUS" that
// must not count as a clause, and repeated REVISION clauses. It also has INDEX with IMPLIED,
// AUGMENTS with two names, and DEFVAL in several forms. Its TRAP-TYPE definitions include one with
// an unknown enterprise and a negative number.
constexpr std::string_view kTableModule = R"(T-MIB DEFINITIONS ::= BEGIN
tMIB MODULE-IDENTITY
    LAST-UPDATED "202401010000Z" ORGANIZATION "org" CONTACT-INFO "c"
    DESCRIPTION "the module"
    REVISION "202401010000Z" DESCRIPTION "second"
    REVISION "200001010000Z" REVISION "199901010000Z" DESCRIPTION "first"
    ::= { mib-2 200 }
ifTable OBJECT-TYPE
    SYNTAX SEQUENCE OF IfEntry
    MAX-ACCESS not-accessible
    STATUS current
    DESCRIPTION "x"
    ::= { tMIB 2 }
ifEntry OBJECT-TYPE
    SYNTAX IfEntry
    max-access not-accessible
    STATUS current "STATUS" deprecated
    INDEX { ifIndex, IMPLIED ifName }
    AUGMENTS { otherEntry, more }
    ::= { ifTable 1 }
ifIndex OBJECT-TYPE
    SYNTAX INTEGER (1..2147483647)
    UNITS "ifs"
    MAX-ACCESS read-only
    STATUS current
    DEFVAL { 0 }
    ::= { ifEntry 1 }
ifOid OBJECT-TYPE SYNTAX OBJECT IDENTIFIER ACCESS read-only STATUS mandatory
    DEFVAL { { 1 3 6 } } ::= { ifEntry 2 }
ifStatus OBJECT-TYPE SYNTAX RowStatus MAX-ACCESS read-create STATUS current DEFVAL 5
    ::= { ifEntry 3 }
ifOther OBJECT-TYPE SYNTAX rowstatus MAX-ACCESS read-create STATUS current
    ::= { ifEntry 4 }
scalar OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current ::= { tMIB 3 }
tGroup OBJECT-GROUP OBJECTS { scalar, ifIndex, tMIB } STATUS current ::= { tMIB 4 }
tNote NOTIFICATION-TYPE OBJECTS { scalar } STATUS current DESCRIPTION "n" ::= { tMIB 5 }
tTrap TRAP-TYPE ENTERPRISE tMIB VARIABLES { scalar, nothing } DESCRIPTION "t" ::= 6
badTrap TRAP-TYPE ENTERPRISE nowhere ::= -1
END
)";

// The table node carries data taken from its entry: the INDEX list with the IMPLIED flag, the
// first AUGMENTS name, and the OID of the RowStatus column ifStatus (entry 1, column 3).
// entry_status stays false here because that column's syntax is RowStatus.
TEST(Parser, ObjectTypeClauses) {
    auto module = compiled(kTableModule);
    const auto& table = node_named(module, "ifTable");
    EXPECT_TRUE(table.is_table);
    EXPECT_EQ(table.kind, NodeKind::ObjectType);
    EXPECT_EQ(table.access, std::optional<std::string>("not-accessible"));
    EXPECT_EQ(table.status, std::optional<std::string>("current"));
    EXPECT_EQ(table.description, std::optional<std::string>("x"));
    EXPECT_EQ(table.oid, oid("1.3.6.1.2.1.200.2"));
    EXPECT_EQ(table.effective_index, (std::vector<Index>{{"ifIndex", false}, {"ifName", true}}));
    EXPECT_EQ(table.entry_augments, std::optional<std::string>("otherEntry"));
    EXPECT_EQ(table.status_column, oid("1.3.6.1.2.1.200.2.1.3"));
    EXPECT_FALSE(table.entry_status);

    // The lower-case max-access is still read. The quoted "STATUS" after current is not a second
    // clause, and AUGMENTS keeps only its first name.
    const auto& entry = node_named(module, "ifEntry");
    EXPECT_EQ(entry.access, std::optional<std::string>("not-accessible"));
    EXPECT_EQ(entry.status, std::optional<std::string>("current"));
    EXPECT_EQ(entry.augments, std::optional<std::string>("otherEntry"));

    // A single DEFVAL loses its braces, while an OID value keeps its inner braces as joined text.
    // A DEFVAL written without braces is the bare token. ifIndex is a column under an entry, so it
    // is not a scalar; scalar hangs directly under tMIB.
    const auto& index = node_named(module, "ifIndex");
    EXPECT_EQ(index.defval, std::optional<std::string>("0"));
    EXPECT_EQ(index.units, std::optional<std::string>("ifs"));
    EXPECT_EQ(index.syntax->constraint, std::optional<std::string>("(1..2147483647)"));
    EXPECT_EQ(index.syntax->base, BaseSyntax::Integer);
    EXPECT_EQ(node_named(module, "ifOid").defval, std::optional<std::string>("{1 3 6}"));
    EXPECT_EQ(node_named(module, "ifOid").access, std::optional<std::string>("read-only"));
    EXPECT_EQ(node_named(module, "ifStatus").defval, std::optional<std::string>("5"));
    EXPECT_TRUE(module.tree.is_scalar(*module.tree.find_name("scalar")));
    EXPECT_FALSE(module.tree.is_scalar(*module.tree.find_name("ifIndex")));

    // Names in OBJECTS resolve to OIDs. The scalar gains a trailing .0, a column keeps its own
    // OID, and the module identity is used as it is.
    const auto& group = node_named(module, "tGroup");
    EXPECT_EQ(group.kind, NodeKind::ObjectGroup);
    EXPECT_EQ(group.object_oids, (std::vector<std::optional<Oid>>{oid("1.3.6.1.2.1.200.3.0"),
                                                                  oid("1.3.6.1.2.1.200.2.1.1"),
                                                                  oid("1.3.6.1.2.1.200")}));
}

// A REVISION is kept only when its own DESCRIPTION follows it. The middle revision has none, so it
// is dropped, and the last revision takes "first".
TEST(Parser, ModuleIdentityAndNotifications) {
    auto module = compiled(kTableModule);
    const auto& meta = module.metadata;
    EXPECT_EQ(meta.identity, std::optional<std::string>("tMIB"));
    EXPECT_EQ(meta.last_updated, std::optional<std::string>("202401010000Z"));
    EXPECT_EQ(meta.organization, std::optional<std::string>("org"));
    EXPECT_EQ(meta.contact_info, std::optional<std::string>("c"));
    EXPECT_EQ(meta.description, std::optional<std::string>("the module"));
    EXPECT_EQ(meta.revisions,
              (std::vector<Revision>{{"202401010000Z", "second"}, {"199901010000Z", "first"}}));
    // The tree's first node gets the identity's name as its description.
    EXPECT_EQ(module.tree.node(0).description, std::optional<std::string>("tMIB"));
    EXPECT_EQ(node_named(module, "tMIB").kind, NodeKind::ModuleIdentity);

    // NOTIFICATION-TYPE gives a v2 trap linked to its tree node. TRAP-TYPE gives no node; its OID
    // is the enterprise's OID, its number is kept apart, and an unknown variable becomes nullopt.
    // badTrap's enterprise is unknown and -1 gives no number, so it has neither a number nor an
    // OID.
    ASSERT_EQ(module.traps.size(), 3u);
    const auto& note = module.traps[0];
    EXPECT_TRUE(note.is_v2);
    EXPECT_EQ(note.oid, oid("1.3.6.1.2.1.200.5"));
    EXPECT_EQ(note.node, module.tree.find_name("tNote"));
    EXPECT_EQ(note.object_oids, (std::vector<std::optional<Oid>>{oid("1.3.6.1.2.1.200.3.0")}));
    const auto& trap = module.traps[1];
    EXPECT_FALSE(trap.is_v2);
    EXPECT_FALSE(trap.node.has_value());
    EXPECT_EQ(trap.number, std::optional<std::uint32_t>(6));
    EXPECT_EQ(trap.enterprise, std::optional<std::string>("tMIB"));
    EXPECT_EQ(trap.oid, oid("1.3.6.1.2.1.200"));
    EXPECT_EQ(trap.object_oids,
              (std::vector<std::optional<Oid>>{oid("1.3.6.1.2.1.200.3.0"), std::nullopt}));
    EXPECT_FALSE(module.tree.find_name("tTrap").has_value());
    EXPECT_FALSE(module.traps[2].number.has_value());
    EXPECT_FALSE(module.traps[2].oid.has_value());
}

TEST(Parser, EntryStatusColumn) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        t OBJECT-TYPE SYNTAX SEQUENCE OF E ::= { iso 9 }
        e OBJECT-TYPE SYNTAX E INDEX { c } ::= { t 1 }
        c OBJECT-TYPE SYNTAX EntryStatus ::= { e 1 }
        END)");
    EXPECT_EQ(node_named(module, "t").status_column, oid("1.9.1.1"));
    EXPECT_TRUE(node_named(module, "t").entry_status);
}

struct DefinitionErrorCase {
    std::string_view name;
    std::string_view body;
    bool strict;
    std::string_view error; // empty: compiles, with one warning
    friend void PrintTo(const DefinitionErrorCase& c, std::ostream* out) { *out << c.name; }
};

class DefinitionErrors : public testing::TestWithParam<DefinitionErrorCase> {};

TEST_P(DefinitionErrors, StrictFailsLenientWarns) {
    const auto& c = GetParam();
    auto text = fmt::format("M DEFINITIONS ::= BEGIN\n{}\nEND\n", c.body);
    auto module = compile(text, ParseOptions{.strict = c.strict});
    if (c.error.empty()) {
        ASSERT_TRUE(module.has_value()) << module.error().message();
        EXPECT_EQ(module->diagnostics.size(), 1u);
        return;
    }
    ASSERT_FALSE(module.has_value());
    EXPECT_EQ(module.error().message(), c.error);
}

// A missing ::=, a value that is not a braced list, and a bad first arc fail even under lenient
// options. Unresolved parents, duplicate symbols and duplicate OIDs fail only when strict is set.
// The unterminated value is reported at the ::= in column 17.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DefinitionErrors,
    testing::Values(
        DefinitionErrorCase{"missing_assign", "foo OBJECT-TYPE SYNTAX INTEGER", false,
                            "test.mib:2:1: missing ::= in MIB definition"},
        DefinitionErrorCase{"unterminated_value", "foo OBJECT-TYPE ::= 5", false,
                            "test.mib:2:17: unterminated OID assignment"},
        DefinitionErrorCase{"bad_root", "foo OBJECT-IDENTITY ::= { 5 3 }", false,
                            "test.mib:2:1: the first OID arc must be 0, 1, or 2"},
        DefinitionErrorCase{"unresolved_strict", "foo OBJECT-TYPE ::= { noSuchParent 5 }", true,
                            "test.mib:2:1: unresolved OID parent or component: noSuchParent"},
        DefinitionErrorCase{"unresolved_lenient", "foo OBJECT-TYPE ::= { noSuchParent 5 }", false,
                            ""},
        DefinitionErrorCase{
            "duplicate_strict",
            "foo OBJECT IDENTIFIER ::= { iso 5 }\nfoo OBJECT IDENTIFIER ::= { iso 6 }", true,
            "test.mib:3:1: symbol foo is defined more than once"},
        DefinitionErrorCase{
            "duplicate_lenient",
            "foo OBJECT IDENTIFIER ::= { iso 5 }\nfoo OBJECT IDENTIFIER ::= { iso 6 }", false, ""},
        DefinitionErrorCase{
            "duplicate_oid_strict",
            "foo OBJECT IDENTIFIER ::= { iso 5 }\nbar OBJECT IDENTIFIER ::= { iso 5 }", true,
            "test.mib:3:1: OID .1.5 is assigned to both foo and bar"},
        DefinitionErrorCase{
            "duplicate_oid_lenient",
            "foo OBJECT IDENTIFIER ::= { iso 5 }\nbar OBJECT IDENTIFIER ::= { iso 5 }", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModuleNameCase {
    std::string_view module; // folds to the name of a known node
    std::string_view parent; // the known node the definitions hang under
    std::string_view expected;
    friend void PrintTo(const ModuleNameCase& c, std::ostream* out) { *out << c.module; }
};

class KnownNodeModuleName : public testing::TestWithParam<ModuleNameCase> {};

// The module's name is the root's name; it must not stand in for the known node of that name.
TEST_P(KnownNodeModuleName, KnownNodesResolveAsInAnyModule) {
    const auto& c = GetParam();
    // The doubled braces in the format string produce literal { and }.
    auto text = fmt::format("{} DEFINITIONS ::= BEGIN\nx OBJECT IDENTIFIER ::= {{ {} 9 }}\nEND\n",
                            c.module, c.parent);
    // Strict parsing makes any unresolved parent a failure, so success shows that the parent
    // resolved to the known node.
    auto module = compile(text, ParseOptions{.strict = 1});
    ASSERT_TRUE(module.has_value()) << module.error().message();
    EXPECT_EQ(node_named(*module, "x").oid, oid(c.expected));
    EXPECT_EQ(node_named(*module, c.module).oid, oid(c.expected).parent()); // the known node
    EXPECT_EQ(node_named(*module, "mib-2").oid, oid("1.3.6.1.2.1"));
    EXPECT_EQ(node_named(*module, "enterprises").oid, oid("1.3.6.1.4.1"));
}

// Each module name folds to a known node's name, for example Mib-2 and mib-2. x must still hang
// under the known node, so Mib-2 with parent mib-2 gives 1.3.6.1.2.1.9.
INSTANTIATE_TEST_SUITE_P(Names, KnownNodeModuleName,
                         testing::Values(ModuleNameCase{"Internet", "internet", "1.3.6.1.9"},
                                         ModuleNameCase{"Private", "private", "1.3.6.1.4.9"},
                                         ModuleNameCase{"Mib-2", "mib-2", "1.3.6.1.2.1.9"},
                                         ModuleNameCase{"SNMPv2", "snmpV2", "1.3.6.1.6.9"},
                                         ModuleNameCase{"Iso", "iso", "1.9"},
                                         ModuleNameCase{"Org", "org", "1.3.9"}),
                         [](const auto& info) {
                             // The '-' is removed because generated test names may hold only
                             // letters, digits and underscores.
                             auto name = std::string(info.param.module);
                             std::erase(name, '-');
                             return name;
                         });

// The second foo keeps the first OID, 1.5, but its STATUS overwrites the first node's, and a
// warning is recorded. bar's parent is missing, so bar stays a placeholder node that still
// receives its clauses.
TEST(Parser, LenientDuplicateWritesClausesIntoTheFirstNode) {
    auto module = compiled(R"(M DEFINITIONS ::= BEGIN
        foo OBJECT-TYPE SYNTAX INTEGER STATUS current ::= { iso 5 }
        foo OBJECT-TYPE SYNTAX INTEGER STATUS obsolete ::= { iso 6 }
        bar OBJECT-TYPE STATUS current ::= { missing 1 }
        END)");
    const auto& foo = node_named(module, "foo");
    EXPECT_EQ(foo.oid, oid("1.5"));
    EXPECT_EQ(foo.status, std::optional<std::string>("obsolete"));
    EXPECT_EQ(module.diagnostics[0].kind, DiagnosticKind::DuplicateSymbol);
    EXPECT_EQ(module.diagnostics[0].severity, Severity::Warning);
    const auto& bar = node_named(module, "bar");
    EXPECT_EQ(bar.kind, NodeKind::Placeholder);
    EXPECT_EQ(bar.status, std::optional<std::string>("current"));
}

// Without END, the definitions run to the last token, and the trailing x does not stop the
// compile.
TEST(Parser, ModuleWithoutEndReadsToTheLastToken) {
    auto module = compiled("M DEFINITIONS ::= BEGIN foo OBJECT IDENTIFIER ::= { iso 5 } x");
    EXPECT_EQ(node_named(module, "foo").oid, oid("1.5"));
}

} // namespace
} // namespace quarvel::mib

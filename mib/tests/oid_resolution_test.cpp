/*
 * Tests ParserState::resolve_oid, which turns the tokens inside an OID value's braces into arcs,
 * and resolve_object_oid. The parameterised cases cover numeric, named and context-supplied
 * parents, unknown names in lenient and strict mode, and a bad first arc. The other tests check
 * the nodes that resolution adds to the module tree as anchors or placeholders. Each test makes
 * its own ParseContext and ParserState, so the tree and diagnostics start fresh.
 */
#include <gtest/gtest.h>

#include "mib/parser_state.hpp"
#include "mib/tests/support.hpp"

namespace quarvel::mib {
namespace {

using test::oid;
using test::tokens_of;

// An empty error field with no oid means resolution must succeed without producing a value.
struct ResolveCase {
    std::string_view name;
    std::string_view value; // tokens inside the braces
    bool strict;
    std::optional<std::string_view> oid; // expected OID
    std::string_view error;              // expected error message, when failing
    friend void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }
};

class ResolveOid : public testing::TestWithParam<ResolveCase> {
protected:
    // The symbol is keyed in lower case while cases write ifMIB, so the lookup must fold case.
    ResolveOid() { context_.symbols["ifmib"] = oid("1.3.6.1.2.1.31"); }
    ParseContext context_;
};

TEST_P(ResolveOid, ArcsOrDiagnostic) {
    const auto& c = GetParam();
    ParserState state("test", "T-MIB", context_, ParseOptions{.strict = c.strict});
    auto tokens = tokens_of(c.value);
    // "def" is the name being defined, and 4 and 2 are the line and column that errors report, as
    // in "test:4:2: ...".
    auto resolved = state.resolve_oid("def", tokens.slice(0, tokens.size()), 4, 2);
    if (!c.error.empty()) {
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().message(), fmt::format("test:4:2: {}", c.error));
        return;
    }
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    if (c.oid) {
        EXPECT_EQ(*resolved, oid(*c.oid));
    } else {
        // Success with an empty value covers empty braces and a lenient unresolved parent.
        EXPECT_FALSE(resolved->has_value());
    }
}

// A known name after numbers restarts from its OID: "1 2 internet 4" discards 1 2 and gives
// 1.3.6.1.4. A named number after a parent only appends its number, so mib-2 iso(7) gives
// 1.3.6.1.2.1.7. Commas and quoted numbers are accepted. An unknown parent gives no OID when
// lenient and an error when strict. A first arc of 5 is an error in both modes.
INSTANTIATE_TEST_SUITE_P(
    Values, ResolveOid,
    testing::Values(ResolveCase{"known_parent", "mib-2 99", false, "1.3.6.1.2.1.99", ""},
                    ResolveCase{"numbers", "1 3 6 1 2 1 1", true, "1.3.6.1.2.1.1", ""},
                    ResolveCase{"named_known", "iso org(3) dod(6)", true, "1.3.6", ""},
                    ResolveCase{"context_symbol", "ifMIB 1", true, "1.3.6.1.2.1.31.1", ""},
                    ResolveCase{"commas", "iso, 3", true, "1.3", ""},
                    ResolveCase{"quoted_number", "iso \"3\"", true, "1.3", ""},
                    ResolveCase{"later_symbol_restarts", "1 2 internet 4", true, "1.3.6.1.4", ""},
                    ResolveCase{"named_mismatch_appends", "mib-2 iso(7)", true, "1.3.6.1.2.1.7",
                                ""},
                    ResolveCase{"empty", "", true, std::nullopt, ""},
                    ResolveCase{"unresolved_lenient", "noSuchParent 5", false, std::nullopt, ""},
                    ResolveCase{"unresolved_strict", "noSuchParent 5", true, std::nullopt,
                                "unresolved OID parent or component: noSuchParent"},
                    ResolveCase{"bad_root_lenient", "5 3", false, std::nullopt,
                                "the first OID arc must be 0, 1, or 2"},
                    ResolveCase{"bad_root_strict", "5 3", true, std::nullopt,
                                "the first OID arc must be 0, 1, or 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Even in strict mode, the unknown names foo(9) and bar(1) resolve through their numbers. They
// become ObjectIdentifier anchors tagged "imported": foo under enterprises at 1.3.6.1.4.1.9, and
// bar under foo.
TEST(ResolveOidAnchors, NamedNumbersOfUnknownNamesBecomeAnchors) {
    ParseContext context;
    ParserState state("test", "T-MIB", context, ParseOptions{.strict = 1});
    auto tokens = tokens_of("enterprises foo(9) bar(1)");
    auto resolved = state.resolve_oid("x", tokens.slice(0, tokens.size()), 1, 1);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(**resolved, oid("1.3.6.1.4.1.9.1"));
    const auto& tree = state.module().tree;
    auto foo = tree.find_name("foo");
    auto bar = tree.find_name("bar");
    ASSERT_TRUE(foo && bar);
    EXPECT_EQ(tree.node(*foo).oid, oid("1.3.6.1.4.1.9"));
    EXPECT_EQ(tree.node(*foo).module, "imported");
    EXPECT_EQ(tree.node(*foo).parent, tree.find_name("enterprises"));
    EXPECT_EQ(tree.node(*bar).parent, foo);
    EXPECT_EQ(tree.node(*bar).kind, NodeKind::ObjectIdentifier);
}

// Names already in the tree add no node, so the size stays at the 26 nodes every tree starts with.
TEST(ResolveOidAnchors, KnownNamesAddNothing) {
    ParseContext context;
    ParserState state("test", "T-MIB", context, ParseOptions{});
    auto tokens = tokens_of("iso org(3) dod(6)");
    ASSERT_TRUE(state.resolve_oid("x", tokens.slice(0, tokens.size()), 1, 1).has_value());
    EXPECT_EQ(state.module().tree.size(), 26u);
}

// A context symbol used as a parent gets a node with its written spelling, placed under mib-2 by
// its OID 1.3.6.1.2.1.31.
TEST(ResolveOidAnchors, ContextSymbolsGetAnAnchor) {
    ParseContext context;
    context.symbols["ifmib"] = oid("1.3.6.1.2.1.31");
    ParserState state("test", "T-MIB", context, ParseOptions{});
    auto tokens = tokens_of("ifMIB 1");
    ASSERT_TRUE(state.resolve_oid("x", tokens.slice(0, tokens.size()), 1, 1).has_value());
    auto anchor = state.module().tree.find_name("ifmib");
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(state.module().tree.node(*anchor).name, "ifMIB");
    EXPECT_EQ(state.module().tree.node(*anchor).parent, state.module().tree.find_name("mib-2"));
}

// In lenient mode, an unresolved parent gives one warning of kind UnresolvedOid tagged with the
// module. It also adds a Placeholder node named after the definition, under the root at index 0.
TEST(ResolveOidAnchors, UnresolvedLenientAddsAPlaceholderAndAWarning) {
    ParseContext context;
    ParserState state("test", "T-MIB", context, ParseOptions{});
    auto tokens = tokens_of("noSuchParent 5");
    ASSERT_TRUE(state.resolve_oid("def", tokens.slice(0, tokens.size()), 3, 1).has_value());
    const auto& module = state.module();
    ASSERT_EQ(module.diagnostics.size(), 1u);
    EXPECT_EQ(module.diagnostics[0].severity, Severity::Warning);
    EXPECT_EQ(module.diagnostics[0].kind, DiagnosticKind::UnresolvedOid);
    EXPECT_EQ(module.diagnostics[0].module, std::optional<std::string>("T-MIB"));
    auto placeholder = module.tree.find_name("def");
    ASSERT_TRUE(placeholder.has_value());
    EXPECT_EQ(module.tree.node(*placeholder).kind, NodeKind::Placeholder);
    EXPECT_EQ(module.tree.node(*placeholder).parent, std::optional<NodeIndex>(0));
}

// A name found in the context's scalars gets the instance arc .0 appended. A module-qualified
// non-scalar such as "RFC1213-MIB.ifTable" gets its OID unchanged. The well-known system node
// resolves by its OID, and an unknown name gives nullopt.
TEST(ResolveObjectOid, ScalarsGetTheirInstance) {
    ParseContext context;
    context.scalars["sysdescr"] = oid("1.3.6.1.2.1.1.1");
    context.symbols["sysdescr"] = oid("1.3.6.1.2.1.1.1");
    context.symbols["iftable"] = oid("1.3.6.1.2.1.2.2");
    ParserState state("test", "T-MIB", context, ParseOptions{});
    EXPECT_EQ(state.resolve_object_oid("sysDescr"), oid("1.3.6.1.2.1.1.1.0"));
    EXPECT_EQ(state.resolve_object_oid("RFC1213-MIB.ifTable"), oid("1.3.6.1.2.1.2.2"));
    EXPECT_EQ(state.resolve_object_oid("system"), oid("1.3.6.1.2.1.1"));
    EXPECT_FALSE(state.resolve_object_oid("nothing").has_value());
}

} // namespace
} // namespace quarvel::mib

/*
 * Tests the MIB tree model and the error texts. The tree tests cover what with_known_nodes builds,
 * how upsert_node merges into or adds to the tree, and which nodes is_scalar accepts. The rest
 * check MibError messages and relabelling, and BaseSyntax names. Each test builds its own tree, so
 * none depends on another.
 */
#include <gtest/gtest.h>

#include "mib/decode.hpp"
#include "mib/error.hpp"
#include "mib/model.hpp"

namespace quarvel::mib {
namespace {

TEST(MibTree, KnownNodesComeInTableOrderUnderTheRoot) {
    auto tree = MibTree::with_known_nodes("FOO-MIB");
    // 26 nodes: the root at index 0, named after the module and without an OID, then the
    // well-known nodes 1 to 25 in table order, ending with snmp.
    ASSERT_EQ(tree.size(), 26u);
    const auto& root = tree.node(0);
    EXPECT_EQ(root.name, "FOO-MIB");
    EXPECT_EQ(root.path, "FOO-MIB");
    EXPECT_FALSE(root.oid.has_value());
    EXPECT_EQ(root.kind, NodeKind::Root);
    EXPECT_EQ(tree.node(1).name, "ccitt");
    EXPECT_EQ(tree.node(25).name, "snmp");
    EXPECT_EQ(*tree.node(25).oid, (Oid{1, 3, 6, 1, 2, 1, 11}));

    // Name lookup ignores case ("MIB-2" finds mib-2), and paths spell the chain of names from iso
    // with a leading dot. The root cannot be found by name, and an OID missing from the table
    // (1.3.6.1.2.1.9) is not found.
    auto mib2 = tree.find_name("MIB-2");
    ASSERT_TRUE(mib2.has_value());
    EXPECT_EQ(*tree.node(*mib2).oid, (Oid{1, 3, 6, 1, 2, 1}));
    EXPECT_EQ(tree.node(*mib2).path, ".iso.org.dod.internet.mgmt.mib-2");
    EXPECT_EQ(tree.node(*tree.find_name("system")).path, ".iso.org.dod.internet.mgmt.mib-2.system");
    EXPECT_FALSE(tree.find_name("foo-mib").has_value()); // the root is not found by name
    EXPECT_FALSE(tree.find_oid(Oid{1, 3, 6, 1, 2, 1, 9}).has_value());
}

// An upsert on an existing OID returns the existing node. The first upsert claims the well-known
// node for its module; a later one with another name, kind and module changes nothing and adds no
// node named inet.
TEST(MibTree, UpsertTakesOverWellKnownNodesOnce) {
    auto tree = MibTree::with_known_nodes("X");
    auto internet = *tree.find_name("internet");
    auto dod = *tree.find_name("dod");
    auto got = tree.upsert_node("internet", Oid{1, 3, 6, 1}, dod, NodeKind::ObjectIdentifier,
                                "RFC1155-SMI");
    EXPECT_EQ(got, internet);
    EXPECT_EQ(tree.node(internet).module, "RFC1155-SMI");

    got = tree.upsert_node("inet", Oid{1, 3, 6, 1}, dod, NodeKind::ObjectType, "OTHER");
    EXPECT_EQ(got, internet);
    EXPECT_EQ(tree.node(internet).name, "internet");
    EXPECT_EQ(tree.node(internet).kind, NodeKind::ObjectIdentifier);
    EXPECT_EQ(tree.node(internet).module, "RFC1155-SMI");
    EXPECT_TRUE(tree.find_all_names("inet").empty());
}

// Claiming a well-known OID under a new name renames the node: mib-2 is no longer found and
// ianaMgmt is. The stored path keeps the old name.
TEST(MibTree, UpsertRenamesATakenOverNode) {
    auto tree = MibTree::with_known_nodes("X");
    auto node =
        tree.upsert_node("ianaMgmt", Oid{1, 3, 6, 1, 2, 1}, 0, NodeKind::ObjectIdentifier, "X");
    EXPECT_FALSE(tree.find_name("mib-2").has_value());
    EXPECT_EQ(tree.find_name("IANAMGMT"), std::optional(node));
    EXPECT_EQ(tree.node(node).path, ".iso.org.dod.internet.mgmt.mib-2");
}

// Without an OID there is nothing to merge on, so each call adds a node. find_all_names returns
// both in insertion order, find_name returns the first, and a root child's path is "." plus its
// name.
TEST(MibTree, UpsertWithoutOidAlwaysAddsANode) {
    auto tree = MibTree::with_known_nodes("X");
    auto first = tree.upsert_node("foo", std::nullopt, 0, NodeKind::Placeholder, "X");
    auto second = tree.upsert_node("foo", std::nullopt, 0, NodeKind::ObjectType, "X");
    EXPECT_NE(first, second);
    EXPECT_EQ(tree.find_all_names("FOO"), (std::vector<NodeIndex>{first, second}));
    EXPECT_EQ(tree.find_name("foo"), std::optional(first));
    EXPECT_EQ(tree.node(first).path, ".foo");
}

// Only ObjectType leaves outside a table count as scalars, including one without an OID. The
// table, its entry, a column and an ObjectIdentity do not. An index past the end (tree.size())
// gives false rather than failing.
TEST(MibTree, ScalarRule) {
    auto tree = MibTree::with_known_nodes("X");
    auto add = [&](std::string_view name, Oid oid, NodeIndex parent) {
        return tree.upsert_node(name, oid, parent, NodeKind::ObjectType, "X");
    };
    auto table = add("t", {1, 3, 6, 1, 9}, *tree.find_name("internet"));
    tree.node(table).is_table = true;
    auto entry = add("e", {1, 3, 6, 1, 9, 1}, table);
    auto column = add("c", {1, 3, 6, 1, 9, 1, 1}, entry);
    auto leaf = add("s", {1, 3, 6, 1, 10}, *tree.find_name("internet"));
    auto top = tree.upsert_node("top", std::nullopt, 0, NodeKind::ObjectType, "X");
    auto ident = tree.upsert_node("id", std::nullopt, 0, NodeKind::ObjectIdentity, "X");

    EXPECT_FALSE(tree.is_scalar(table));
    EXPECT_FALSE(tree.is_scalar(entry));
    EXPECT_FALSE(tree.is_scalar(column));
    EXPECT_FALSE(tree.is_scalar(ident));
    EXPECT_FALSE(tree.is_scalar(tree.size()));
    EXPECT_TRUE(tree.is_scalar(leaf));
    EXPECT_TRUE(tree.is_scalar(top));
}

// Parse errors read source:line:column: message. The other kinds use a fixed prefix and the
// symbol, and io appends the system error text.
TEST(MibError, DisplayTexts) {
    auto d = make_diagnostic("boom", "a.mib", std::nullopt, 7, 3, Severity::Error,
                             DiagnosticKind::Syntax);
    EXPECT_EQ(MibError::parse(d).message(), "a.mib:7:3: boom");
    EXPECT_EQ(MibError::module_not_loaded("M").message(), "MIB module is not loaded: M");
    EXPECT_EQ(MibError::symbol_not_found("s").message(), "MIB symbol was not found: s");
    EXPECT_EQ(MibError::ambiguous_symbol("s").message(), "MIB symbol is ambiguous: s");
    EXPECT_EQ(MibError::invalid_symbolic_oid("1.x").message(), "invalid symbolic OID: 1.x");
    EXPECT_EQ(MibError::invalid_module_id().message(), "module ID is not valid");
    EXPECT_EQ(
        MibError::io("/x/y", std::make_error_code(std::errc::no_such_file_or_directory)).message(),
        "could not read MIB /x/y: No such file or directory");
}

// with_source relabels only errors carrying a diagnostic: the io message keeps its path, while the
// decode error's "<bytes>" becomes "embedded:X" and its kind stays Encoding.
TEST(MibError, WithSourceRelabelsOnlyParseErrors) {
    auto io = MibError::io("/p", std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(std::move(io).with_source("embedded:X").message(),
              "could not read MIB /p: Permission denied");
    auto decoded = decode_mib_bytes(std::string_view("\xEF\xBB\xBF\xC3\x28"));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "<bytes>:1:1: invalid UTF-8 MIB");
    auto relabelled = std::move(decoded.error()).with_source("embedded:X");
    EXPECT_EQ(relabelled.message(), "embedded:X:1:1: invalid UTF-8 MIB");
    EXPECT_EQ(relabelled.diagnostic()->kind, DiagnosticKind::Encoding);
}

// to_string gives the enumerator name spelled as in the enum.
TEST(BaseSyntax, Names) {
    EXPECT_EQ(to_string(BaseSyntax::ObjectIdentifier), "ObjectIdentifier");
    EXPECT_EQ(to_string(BaseSyntax::Gauge32), "Gauge32");
    EXPECT_EQ(to_string(BaseSyntax::Opaque), "Opaque");
}

} // namespace
} // namespace quarvel::mib

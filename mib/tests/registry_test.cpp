/*
 * Tests of MibRegistry: loading modules from files or bytes, finding imported modules in search
 * directories, and resolving names and OIDs across the loaded modules. The RegistryFiles fixture
 * gives each test its own temporary directory for module files and removes it afterwards.
 * RegistryLookups builds one registry for the whole suite from the built-in MIB-II plus three
 * modules that each define dup.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "mib/registry.hpp"
#include "mib/tests/support.hpp"

namespace quarvel::mib {
namespace {

namespace fs = std::filesystem;
using test::oid;

// The two option sets differ only in strict, so the same files show warnings under one and
// failures under the other.
constexpr ParseOptions kLenient{.strict = 0, .map_types = 1, .depth = 2};
constexpr ParseOptions kStrict{.strict = 1, .map_types = 1, .depth = 2};

// A module text named `name` importing `imports` (module names) and defining one node.
std::string module_text(std::string_view name, std::vector<std::string_view> imports = {},
                        std::string_view body = "") {
    // Each import becomes a line that imports the symbol x from that module, all inside one
    // IMPORTS list closed by ';'. With no imports, the clause is left out.
    std::string text = fmt::format("{} DEFINITIONS ::= BEGIN\n", name);
    if (!imports.empty()) {
        text += "IMPORTS\n";
        for (auto import : imports) {
            text += fmt::format("    x FROM {}\n", import);
        }
        text += ";\n";
    }
    text += body;
    return text + "\nEND\n";
}

class RegistryFiles : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so pattern holds the path of the created directory.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mib-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates any missing parent directories and writes the text in binary mode, then returns the
    // full path.
    fs::path write(const fs::path& relative, std::string_view text) {
        auto path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path root_;
    MibRegistry registry_;
};

// BASE-MIB is found in d1 in a file whose name differs from the module name, and module names
// match in any case. Loading the same path a second time returns the same ID.
TEST_F(RegistryFiles, LoadsImportsFromTheSearchDirectoriesInOrder) {
    auto d1 = root_ / "d1";
    auto d2 = root_ / "d2";
    write("d1/base.txt",
          module_text("BASE-MIB", {}, "base OBJECT IDENTIFIER ::= { enterprises 7 }"));
    write("d1/other", module_text("OTHER-MIB"));
    auto top = write("d2/top.mib",
                     module_text("TOP-MIB", {"BASE-MIB"}, "top OBJECT IDENTIFIER ::= { base 1 }"));
    registry_.search_dirs() = {d1, d2};
    auto id = registry_.load_path(top, kStrict);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(registry_.search_dirs(), (std::vector<fs::path>{d1, d2}));
    ASSERT_NE(registry_.module_by_name("base-mib"), nullptr);
    EXPECT_EQ(registry_.module_by_name("BASE-MIB")->source, (d1 / "base.txt").string());
    EXPECT_EQ(registry_.resolve_oid("TOP-MIB::top"), oid("1.3.6.1.4.1.7.1"));
    EXPECT_EQ(registry_.load_path(top, kStrict), id);
}

// Loading the file puts its directory d2 first, and both d1 entries are kept.
TEST_F(RegistryFiles, FileDirectoryMovesToTheFront) {
    auto d1 = root_ / "d1";
    auto d2 = root_ / "d2";
    fs::create_directories(d1);
    auto file = write("d2/m.txt", module_text("M-MIB"));
    registry_.search_dirs() = {d1, d2, d1};
    ASSERT_TRUE(registry_.load_path(file, kStrict).has_value());
    EXPECT_EQ(registry_.search_dirs(), (std::vector<fs::path>{d2, d1, d1}));
}

// collect_files skips entries whose names start with a dot, including whole hidden directories,
// and takes files with or without an extension. X-MIB exists only under .hidden, so it is reported
// missing as one warning, while Z-MIB loads.
TEST_F(RegistryFiles, HiddenEntriesAreSkippedAndExtensionsDoNotMatter) {
    write(".hidden/X.mib", module_text("X-MIB"));
    write(".dotfile", module_text("D-MIB"));
    write("sub/Y.txt", module_text("Y-MIB"));
    write("sub/Z", module_text("Z-MIB"));
    std::vector<fs::path> files;
    ASSERT_TRUE(registry::collect_files(root_, files).has_value());
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<fs::path>{root_ / "sub/Y.txt", root_ / "sub/Z"}));

    auto top = write("top/t.mib", module_text("T-MIB", {"X-MIB", "Z-MIB"}));
    registry_.search_dirs() = {root_};
    auto id = registry_.load_path(top, kLenient);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    const auto& diagnostics = registry_.module(*id)->diagnostics;
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].message, "imported module X-MIB was not found");
    EXPECT_NE(registry_.module_by_name("Z-MIB"), nullptr);
}

// A directory link that leads back into the tree is not followed, while a file link is listed
// under its own path. The lists are sorted before they are compared.
TEST_F(RegistryFiles, SymbolicLinkLoopsAreNotFollowed) {
    write("d/sub/m.txt", module_text("M-MIB"));
    fs::create_directory_symlink(root_ / "d", root_ / "d/sub/loop");
    fs::create_symlink(root_ / "d/sub/m.txt", root_ / "d/link.txt");
    std::vector<fs::path> files;
    ASSERT_TRUE(registry::collect_files(root_ / "d", files).has_value());
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<fs::path>{root_ / "d/link.txt", root_ / "d/sub/m.txt"}));

    // The load must finish even though this directory holds the loop. The missing import is only a
    // warning under lenient options.
    auto top = write("t.mib", module_text("T-MIB", {"NOWHERE-MIB"}));
    registry_.search_dirs() = {root_ / "d"};
    auto id = registry_.load_path(top, kLenient);
    ASSERT_TRUE(id.has_value()) << id.error().message();
}

// A imports B, and B imports A back. The cycle is reported on B, the module that met it, naming A
// and B's source, while A itself has no diagnostic.
TEST_F(RegistryFiles, ImportCycleIsAWarningOnTheInnerModule) {
    auto a = write("a.txt", module_text("A-MIB", {"B-MIB"}));
    auto b = write("b.txt", module_text("B-MIB", {"A-MIB"}));
    auto id = registry_.load_path(a, kLenient);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_TRUE(registry_.module(*id)->diagnostics.empty());
    const auto* inner = registry_.module_by_name("B-MIB");
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->diagnostics.size(), 1u);
    const auto& d = inner->diagnostics[0];
    EXPECT_EQ(d.message, fmt::format("import cycle while loading A-MIB from {}", b.string()));
    EXPECT_EQ(d.kind, DiagnosticKind::ImportCycle);
    EXPECT_EQ(d.severity, Severity::Warning);
    EXPECT_EQ(d.symbol, std::optional<std::string>("A-MIB"));
    EXPECT_EQ(d.source, b.string());
}

TEST_F(RegistryFiles, ImportCycleUnderStrictLeavesNothingLoaded) {
    auto a = write("a.txt", module_text("A-MIB", {"B-MIB"}));
    auto b = write("b.txt", module_text("B-MIB", {"A-MIB"}));
    auto id = registry_.load_path(a, kStrict);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message(), fmt::format("{}:1:1: import cycle while loading A-MIB from {}",
                                                b.string(), b.string()));
    EXPECT_EQ(id.error().diagnostic()->severity, Severity::Error);
    EXPECT_EQ(registry_.module_by_name("A-MIB"), nullptr);
    EXPECT_EQ(registry_.module_by_name("B-MIB"), nullptr);
    EXPECT_EQ(registry_.module_mut(0).error().kind(), MibError::Kind::InvalidModuleId);
    // Nothing is left half loaded: a later lenient load succeeds.
    EXPECT_TRUE(registry_.load_path(a, kLenient).has_value());
}

TEST_F(RegistryFiles, MissingImport) {
    auto file = write("m.txt", module_text("M-MIB", {"GONE-MIB"}));
    auto lenient = MibRegistry().load_path(file, kLenient);
    ASSERT_TRUE(lenient.has_value());

    MibRegistry lenient_registry;
    auto id = lenient_registry.load_path(file, kLenient);
    const auto& d = lenient_registry.module(*id)->diagnostics.at(0);
    EXPECT_EQ(d.message, "imported module GONE-MIB was not found");
    EXPECT_EQ(d.kind, DiagnosticKind::Import);
    EXPECT_EQ(d.line, 1u);
    EXPECT_EQ(d.column, 1u);

    auto strict = registry_.load_path(file, kStrict);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().message(),
              fmt::format("{}:1:1: imported module GONE-MIB was not found", file.string()));
    EXPECT_EQ(registry_.module_by_name("M-MIB"), nullptr);
    EXPECT_EQ(registry_.module(0), nullptr);
}

// A lenient load wraps the imported module's own error, with its file, line and column, in one
// warning. A strict load fails with a diagnostic whose source is the imported file.
TEST_F(RegistryFiles, BrokenImportUnderLenientIsAWarning) {
    write("lib/bad.txt", "BAD-MIB DEFINITIONS ::= BEGIN\nfoo OBJECT-TYPE ::= 5\nEND\n");
    auto file = write("m.txt", module_text("M-MIB", {"BAD-MIB"}));
    registry_.search_dirs().push_back(root_ / "lib");
    auto id = registry_.load_path(file, kLenient);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(registry_.module(*id)->diagnostics.at(0).message,
              fmt::format("could not load imported module BAD-MIB: {}:2:17: unterminated OID "
                          "assignment",
                          (root_ / "lib/bad.txt").string()));
    MibRegistry strict;
    strict.search_dirs().push_back(root_ / "lib");
    auto failed = strict.load_path(file, kStrict);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().diagnostic()->source, (root_ / "lib/bad.txt").string());
}

// After load_mib2 has provided RFC1213-MIB, a file declaring that name gets the built-in module's
// ID, and its own definition zzz is not loaded. Its directory is still added to search_dirs.
TEST_F(RegistryFiles, FileShadowedByABuiltinKeepsTheBuiltin) {
    ASSERT_TRUE(registry_.load_mib2().has_value());
    auto file = write("dir/rfc1213.txt",
                      module_text("RFC1213-MIB", {}, "zzz OBJECT IDENTIFIER ::= { iso 9 }"));
    auto id = registry_.load_path(file, kStrict);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, registry_.module_id("RFC1213-MIB"));
    EXPECT_EQ(registry_.module(*id)->source, "embedded:RFC1213.MIB");
    EXPECT_TRUE(registry_.lookup_name("zzz").empty());
    EXPECT_EQ(registry_.search_dirs(), (std::vector<fs::path>{root_ / "dir"}));
    EXPECT_EQ(registry_.load_path(file, kStrict), id);
}

// A missing file fails with the system's error text. normalize_existing_path resolves links and
// '.' to the canonical path. Loading a directory is an Io error.
TEST_F(RegistryFiles, UnreadableFilesAndPaths) {
    auto missing = root_ / "none.txt";
    auto id = registry_.load_path(missing, kStrict);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message(),
              fmt::format("could not read MIB {}: No such file or directory", missing.string()));
    EXPECT_EQ(registry::normalize_existing_path(missing).error().kind(), MibError::Kind::Io);
    fs::create_directory_symlink(root_, root_ / "again");
    EXPECT_EQ(registry::normalize_existing_path(root_ / "again/."), fs::canonical(root_));
    EXPECT_EQ(registry_.load_path(root_, kStrict).error().kind(), MibError::Kind::Io);
}

// A relative path with no directory part leaves search_dirs empty. The working directory is
// restored before the first assertion, which could return early.
TEST_F(RegistryFiles, BareRelativePathAddsNoSearchDirectory) {
    write("m.txt", module_text("M-MIB"));
    auto previous = fs::current_path();
    fs::current_path(root_);
    auto id = registry_.load_path("m.txt", kStrict);
    fs::current_path(previous);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_TRUE(registry_.search_dirs().empty());
}

// A strict failure from an unresolved parent leaves M-MIB unregistered, so a lenient load of the
// same file afterwards succeeds.
TEST_F(RegistryFiles, SecondParseFailureRollsBack) {
    auto file = write(
        "m.txt", "M-MIB DEFINITIONS ::= BEGIN\nfoo OBJECT IDENTIFIER ::= { nowhere 1 }\nEND\n");
    auto id = registry_.load_path(file, kStrict);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().diagnostic()->kind, DiagnosticKind::UnresolvedOid);
    EXPECT_EQ(registry_.module_by_name("M-MIB"), nullptr);
    EXPECT_TRUE(registry_.load_path(file, kLenient).has_value());
}

// Module names match in any case, so a-mib is the same module as A-MIB. The second load returns
// the first ID and keeps the first text's source.
TEST(Registry, LoadBytesKeepsTheFirstTextOfAName) {
    MibRegistry registry;
    auto first = registry.load_bytes(
        "one", module_text("A-MIB", {}, "a OBJECT IDENTIFIER ::= { iso 1 }"), kLenient);
    auto second = registry.load_bytes(
        "two", module_text("a-mib", {}, "b OBJECT IDENTIFIER ::= { iso 2 }"), kLenient);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(registry.module(*first)->source, "one");
    EXPECT_EQ(registry.module_count(), 1u);
}

// A node reference taken before forty more loads must still reach sysDescr and its module after
// the registry has grown.
TEST(Registry, NodeReferencesSurviveLaterLoads) {
    MibRegistry registry;
    ASSERT_TRUE(registry.load_mib2().has_value());
    auto sys_descr = registry.lookup_name("sysDescr").at(0);
    for (int i = 0; i < 40; ++i) {
        auto name = fmt::format("M{}-MIB", i);
        ASSERT_TRUE(registry.load_bytes(name, module_text(name), kLenient).has_value());
    }
    EXPECT_EQ(sys_descr.node().name, "sysDescr");
    EXPECT_EQ(sys_descr.module, registry.module_by_name("RFC1213-MIB"));
}

// early names the parent late and the type Late, which are both defined after it. The strict load
// still succeeds and gives early an OID and an octet-string syntax, so later definitions in the
// same text are resolved.
TEST(Registry, LaterDefinitionsOfTheOwnTextAreSeenInTheSecondPass) {
    MibRegistry registry;
    auto id = registry.load_bytes("t", R"(T-MIB DEFINITIONS ::= BEGIN
        early OBJECT-TYPE SYNTAX Late ::= { late 1 }
        late OBJECT IDENTIFIER ::= { enterprises 3 }
        Late ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x:" STATUS current DESCRIPTION "d"
                 SYNTAX OCTET STRING
        END)",
                                  kStrict);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    auto early = registry.lookup_name("T-MIB::early");
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].node().oid, oid("1.3.6.1.4.1.3.1"));
    EXPECT_EQ(early[0].node().syntax->base, BaseSyntax::OctetString);
    EXPECT_EQ(registry.display_hints().at("Late"), "1x:");
}

class RegistryLookups : public testing::Test {
protected:
    // Built once for the suite. ONE-MIB defines dup under enterprises 1, and TWO-MIB and THREE-MIB
    // both define it under enterprises 2. USER-MIB imports dup from TWO-MIB, and the cases that
    // pass a preferred module rely on this.
    static void SetUpTestSuite() {
        registry_ = new MibRegistry;
        ASSERT_TRUE(registry_->load_mib2().has_value());
        for (auto [name, body] :
             {std::pair{"ONE-MIB", "dup OBJECT IDENTIFIER ::= { enterprises 1 }"},
              std::pair{"TWO-MIB", "dup OBJECT IDENTIFIER ::= { enterprises 2 }"},
              std::pair{"THREE-MIB", "dup OBJECT IDENTIFIER ::= { enterprises 2 }"}}) {
            ASSERT_TRUE(registry_->load_bytes(name, module_text(name, {}, body), kLenient));
        }
        ASSERT_TRUE(registry_->load_bytes(
            "user", "USER-MIB DEFINITIONS ::= BEGIN IMPORTS dup FROM TWO-MIB; END", kLenient));
    }
    static void TearDownTestSuite() { delete registry_; }
    static MibRegistry* registry_;
};
MibRegistry* RegistryLookups::registry_ = nullptr;

struct TextResolveCase {
    std::string_view text;
    std::optional<std::string_view> preferred;
    std::string_view expected; // dotted OID, or the error's display text
    friend void PrintTo(const TextResolveCase& c, std::ostream* out) { *out << c.text; }
};

class ResolveText : public RegistryLookups, public testing::WithParamInterface<TextResolveCase> {};

// Prints the OID on success and the error message otherwise, so each case compares one string.
TEST_P(ResolveText, OidOrError) {
    const auto& c = GetParam();
    auto resolved = registry_->resolve_oid_preferred(c.text, c.preferred);
    EXPECT_EQ(resolved ? resolved->to_string() : resolved.error().message(), c.expected);
}

// White space around a numeric OID is trimmed. A name may carry a numeric suffix, and module names
// match in any case. Suffix values must fit in 32 bits, up to 4294967295, and a leading + is
// accepted. A bare dup is ambiguous unless the preferred module defines or imports it, and an
// unknown preferred module changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, ResolveText,
    testing::Values(
        TextResolveCase{" .1.3.6.1\t", std::nullopt, ".1.3.6.1"},
        TextResolveCase{"1.3.x", std::nullopt, "invalid symbolic OID: 1.3.x"},
        TextResolveCase{"sysDescr.0", std::nullopt, ".1.3.6.1.2.1.1.1.0"},
        TextResolveCase{"RFC1213-MIB::sysDescr", std::nullopt, ".1.3.6.1.2.1.1.1"},
        TextResolveCase{"rfc1213-mib::ifDescr.7", std::nullopt, ".1.3.6.1.2.1.2.2.1.2.7"},
        TextResolveCase{"NOSUCH-MIB::sysDescr", std::nullopt,
                        "MIB symbol was not found: NOSUCH-MIB::sysDescr"},
        TextResolveCase{"sysDescr.x", std::nullopt, "MIB symbol was not found: sysDescr.x"},
        TextResolveCase{"sysDescr.+4294967295", std::nullopt, ".1.3.6.1.2.1.1.1.4294967295"},
        TextResolveCase{"sysDescr.4294967296", std::nullopt,
                        "MIB symbol was not found: sysDescr.4294967296"},
        TextResolveCase{"dup", std::nullopt, "MIB symbol is ambiguous: dup"},
        TextResolveCase{"dup.3", std::nullopt, "MIB symbol is ambiguous: dup"},
        TextResolveCase{"ONE-MIB::dup.3", std::nullopt, ".1.3.6.1.4.1.1.3"},
        TextResolveCase{"THREE-MIB::dup", std::nullopt, ".1.3.6.1.4.1.2"},
        TextResolveCase{"dup", "ONE-MIB", ".1.3.6.1.4.1.1"},
        TextResolveCase{"dup", "USER-MIB", ".1.3.6.1.4.1.2"},
        TextResolveCase{"dup", "NOSUCH-MIB", "MIB symbol is ambiguous: dup"},
        TextResolveCase{"", std::nullopt, "MIB symbol was not found: "}));

// A qualified lookup gives one match, and bare names match in any case. dup matches in load order,
// and leading white space is not trimmed here. An unknown module ID is an error.
TEST_F(RegistryLookups, LookupName) {
    auto qualified = registry_->lookup_name("RFC1213-MIB::ifIndex");
    ASSERT_EQ(qualified.size(), 1u);
    EXPECT_EQ(qualified[0].module->name, "RFC1213-MIB");
    EXPECT_EQ(qualified[0].node().oid, oid("1.3.6.1.2.1.2.2.1.1"));
    EXPECT_EQ(registry_->lookup_name("IFINDEX").size(), 1u);
    auto dups = registry_->lookup_name("dup");
    ASSERT_EQ(dups.size(), 3u);
    EXPECT_EQ(dups[0].module->name, "ONE-MIB");
    EXPECT_EQ(dups[2].module->name, "THREE-MIB");
    EXPECT_TRUE(registry_->lookup_name(" ifIndex").empty());
    EXPECT_EQ(registry_->module_mut(99).error().message(), "module ID is not valid");
}

// 1.3.6.1.4.1.2 is defined by both TWO-MIB and THREE-MIB, and the node from TWO-MIB, loaded first,
// is returned. An OID that no module defines gives none.
TEST_F(RegistryLookups, NodeByOidPrefersTheDefiningModule) {
    auto node = registry_->node_by_oid(oid("1.3.6.1.4.1.2"));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->module->name, "TWO-MIB");
    auto system = registry_->node_by_oid(oid("1.3.6.1.2.1.1"));
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->module->name, "RFC1213-MIB");
    EXPECT_FALSE(registry_->node_by_oid(oid("1.3.6.1.9")).has_value());
}

} // namespace
} // namespace quarvel::mib

// Compiles real MIB modules: the published corpus, and the built-in texts against an
// independent compiler (smidump of libsmi).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"

namespace quarvel::mib {

// Declared in quarvel::mib so GoogleTest finds it by argument-dependent lookup and prints a
// parameter as its module name.
void PrintTo(const BuiltinText& text, std::ostream* out) {
    *out << text.module;
}

namespace {

namespace fs = std::filesystem;

// Both directories come from the macros QUARVEL_MIB_CORPUS_DIR and QUARVEL_MIB_TEXTS_DIR.
const fs::path kCorpus = QUARVEL_MIB_CORPUS_DIR;
const fs::path kTexts = QUARVEL_MIB_TEXTS_DIR;

// Sorted because directory_iterator order is unspecified; sorting keeps the load order and the
// failure reports the same on each run.
std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        files.push_back(entry.path());
    }
    std::ranges::sort(files);
    return files;
}

TEST(Corpus, EveryModuleCompilesLeniently) {
    MibRegistry registry;
    // One registry gathers the modules across the loop, and the search directory lets imports be
    // found in the corpus.
    registry.search_dirs().push_back(kCorpus);
    auto files = corpus_files();
    // Guards against a wrong or empty corpus directory, which would make the loop pass vacuously.
    ASSERT_GT(files.size(), 70u);
    for (const auto& file : files) {
        auto id = registry.load_path(file, ParseOptions{.strict = 0});
        EXPECT_TRUE(id.has_value()) << id.error().message();
    }
}

// Each file gets a fresh registry, so a strict failure cannot depend on what was loaded before it.
// Comparing whole sets at the end also fails if an expected failure starts to succeed.
TEST(Corpus, StrictFailuresAreTheExpectedOnes) {
    // RFC-1212 is not in the corpus; LM-SENSORS-MIB names lmSensors before it defines it
    // under an imported parent, which the first pass cannot resolve yet.
    const std::set<std::string> expected{"LM-SENSORS-MIB.txt", "RFC1213-MIB.txt", "SMUX-MIB.txt"};
    std::set<std::string> failed;
    for (const auto& file : corpus_files()) {
        MibRegistry registry;
        registry.search_dirs().push_back(kCorpus);
        auto id = registry.load_path(file, ParseOptions{.strict = 1});
        if (!id) {
            failed.insert(file.filename().string());
            EXPECT_TRUE(expected.contains(file.filename().string())) << id.error().message();
        }
    }
    EXPECT_EQ(failed, expected);
}

struct Identifiers {
    bool listed = false; // smidump ran and printed its list
    std::set<std::pair<std::string, std::string>> pairs;
};

// smidump's "name -> OID" pairs of one module text. Its imports are found among the
// built-in texts first, then in the corpus (RFC1155-SMI).
Identifiers smidump_identifiers(const fs::path& file, std::string_view module) {
    // SMIPATH lists the built-in texts before the corpus, so smidump looks for imports in that
    // order. smidump's stderr is discarded.
    auto command = fmt::format("SMIPATH='{}:{}' smidump -k -f identifiers '{}' 2>/dev/null",
                               kTexts.string(), kCorpus.string(), file.string());
    Identifiers out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If popen fails, listed stays false and the test's ASSERT on it fails.
    if (!pipe) {
        return out;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string_view text(line);
        // listed becomes true once the header line appears, which tells an empty list apart from
        // smidump not running at all.
        out.listed = out.listed || text.find("list of identifiers") != std::string_view::npos;
        std::istringstream fields(line);
        std::string owner, name, kind, oid;
        // Each row is read as module, name, kind and OID. Only rows of the module under test and
        // not of kind "type" are kept. A leading dot is added to match the Oid::to_string form.
        if (fields >> owner >> name >> kind >> oid && owner == module && kind != "type") {
            out.pairs.emplace(name, "." + oid);
        }
    }
    ::pclose(pipe);
    return out;
}

class AgainstSmidump : public testing::TestWithParam<BuiltinText> {
protected:
    // Loads every built-in text once into the static registry that all parameter instances share.
    static void SetUpTestSuite() {
        for (const auto& text : builtin_texts()) {
            ASSERT_TRUE(registry_.load_bytes(text.label, text.text, text.options()).has_value());
        }
    }
    static MibRegistry registry_;
};
MibRegistry AgainstSmidump::registry_;

TEST_P(AgainstSmidump, NameToOidPairsAgree) {
    // Skips instead of failing when smidump is not on the PATH.
    if (std::system("command -v smidump >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "smidump (package smitools) is not installed";
    }
    const auto& text = GetParam();
    auto listed = smidump_identifiers(kTexts / fmt::format("{}.txt", text.module), text.module);
    ASSERT_TRUE(listed.listed);
    const auto& theirs = listed.pairs;
    const auto* module = registry_.module_by_name(text.module);
    ASSERT_NE(module, nullptr);
    const auto& tree = module->tree;
    // First direction: each smidump pair needs a node of that name with that OID. Several nodes
    // may share a name, so any match counts.
    for (const auto& [name, oid] : theirs) {
        auto nodes = tree.find_all_names(name);
        bool found = std::ranges::any_of(nodes, [&](NodeIndex i) {
            return tree.node(i).oid && tree.node(i).oid->to_string() == oid;
        });
        EXPECT_TRUE(found) << name << " " << oid;
    }
    // Every node this module itself adds (beyond the well-known ones) is known to smidump.
    for (const auto& node : tree.nodes()) {
        // Second direction: ids above 25 skip the root and the well-known nodes a tree starts with
        // (26 in all), and the module check skips nodes defined by imports.
        if (node.id > 25 && node.oid && node.module == module->name) {
            EXPECT_TRUE(theirs.contains({node.name, node.oid->to_string()}))
                << node.name << " " << node.oid->to_string();
        }
    }
}

// The test name is the module name with '-' replaced by '_', because GoogleTest parameter names
// allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BuiltinTexts, AgainstSmidump, testing::ValuesIn(builtin_texts()),
                         [](const auto& info) {
                             std::string name(info.param.module);
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

} // namespace
} // namespace quarvel::mib

// A file the loader accepts still loads after a rewrite of any managed block, and holds every
// element it held with the block's new rows: the rewrite replaces the lines between the marker
// comments the parser finds, never text that only looks like a marker.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/config_file.hpp"
#include "agent/config/managed_block.hpp"
#include "agent/config/tests/managed_blocks.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::config {
namespace {

// What a loaded configuration holds, one line per element, in document order per kind.
std::vector<std::string> held(const AgentConfig& config) {
    // Lists elements grouped by kind in a fixed order (users, clones, non-permanent mappings,
    // extend rows, managed extend rows, mibs), so each expected vector follows that order rather
    // than the order in the file; within a kind the order is the container's own.
    std::vector<std::string> out;
    for (const auto& [name, access] : config.user_access) {
        out.push_back(fmt::format("user {} in {}", name, access.group_name));
    }
    for (const auto& user : config.persisted_usm_users) {
        out.push_back(fmt::format("clone {}", user.user_name));
    }
    for (const auto& row : config.vacm_security_to_group) {
        // Permanent rows are left out, so an expected list names only mappings that came from the
        // file, such as the new row written into the VACM block.
        if (!row.permanent) {
            out.push_back(fmt::format("mapping {} to {}", row.security_name, *row.group_name));
        }
    }
    for (const auto& entry : config.extend_entries) {
        out.push_back(fmt::format("extend {}", entry.token));
    }
    for (const auto& row : config.managed_extend_entries) {
        out.push_back(fmt::format("managedExtend {}", row.entry.token));
    }
    for (const auto& path : config.mib_files) {
        // Only the file name is compared, so any directory the loader puts in front of a mib path
        // does not change the result.
        out.push_back(fmt::format("mib {}", path.filename().string()));
    }
    return out;
}

// A file with an ordinary user, an extend row and a mib before the extensions block, `decoy`
// between the extend row and the mib, and `block` (the extensions block by default) after them.
std::string extensions_file(const std::string& decoy, const std::string& block = "") {
    // The decoy sits before the real block, so a rewrite that searched for the first text matching
    // a marker would land on it. An empty block argument selects a default extensions block
    // holding one 'old' row; any other text replaces it whole, so passing a plain comment leaves
    // the file with no real block.
    return "<SnmpAgent>\n"
           "  <properties/>\n"
           "  <group name=\"open\" securityLevel=\"noAuthNoPriv\" readView=\"all\"/>\n"
           "  <user name=\"admin\" group=\"open\"/>\n"
           "  <extend token=\"kept\" command=\"/bin/true\"/>\n" +
           decoy + "  <mib path=\"kept.mib\"/>\n" +
           (block.empty() ? "  " + extensions_begin +
                                "\n"
                                "  <managedExtend token=\"old\" status=\"notReady\"/>\n"
                                "  " +
                                extensions_end + "\n"
                          : block) +
           "</SnmpAgent>\n";
}

// Puts a carriage return before every newline, e.g. "a\nb" becomes "a\r\nb"; a carriage return
// already in the text is not checked for.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The elements every extensions case holds after its rewrite.
const std::vector<std::string> extensions_rewritten{"user admin in open", "extend kept",
                                                    "managedExtend new", "mib kept.mib"};

struct RewriteCase {
    std::string name;
    // A file the loader accepts.
    std::string text;
    // Compared by address to choose the VACM update path, so it must point at one of the shared
    // marker objects, never a copy.
    const ManagedBlockMarkers* block;
    // The rows written into the block.
    std::string rows;
    // What held() returns for the rewritten file.
    std::vector<std::string> expected;
};

// Lets GoogleTest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RewriteCase& c, std::ostream* out) {
    *out << c.name;
}

class ManagedRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(ManagedRewrite, LeavesAFileThatLoadsWithEveryElementAndTheNewRows) {
    const auto& c = GetParam();
    // Checking that the untouched text loads first means a later load failure can only come from
    // the rewrite.
    ASSERT_TRUE(AgentConfig::from_xml_with_base(c.text, "base")) << "the case must load first";
    TempDir dir;
    auto file = AgentConfigFile::create(dir.write("SnmpAgent.xml", c.text));
    const auto block_text = managed_block_text(*c.block, "rewritten", c.rows);
    // The VACM block goes through its own update call; every other marker set uses the generic
    // block update.
    auto written = c.block == &managed_vacm
                       ? file->update_vacm_block(c.block->begin, c.block->end, block_text)
                       : file->update_managed_block(c.block->begin, c.block->end, block_text);
    ASSERT_TRUE(written) << written.error();
    // The file is read back from disk and reparsed with the same base, so the check covers the
    // bytes the rewrite stored.
    const auto text = dir.read("SnmpAgent.xml");
    auto config = AgentConfig::from_xml_with_base(text, "base");
    // Printing the rewritten text with a failure shows where the block landed.
    ASSERT_TRUE(config) << config.error() << "\n" << text;
    EXPECT_EQ(held(*config), c.expected) << text;
}

// Every extensions case writes this single row, so 'old' and 'older' disappear and 'managedExtend
// new' appears in the expected list.
const std::string new_extension = "  <managedExtend token=\"new\" status=\"notReady\"/>\n";

// Each case hides marker text where the parser must not see a marker: in CDATA, in a processing
// instruction, in an escaped attribute (whose decoded path survives as a second mib), in CDATA
// inside the block, in CDATA with no block at all (where the rewrite still adds the new row), and
// with CRLF line endings. The last case rewrites the VACM block instead, so its 'old' managed
// extend row stays. Case names become test names, so they must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Placements, ManagedRewrite,
    testing::Values(
        RewriteCase{"BeginMarkerInCdataBefore",
                    extensions_file("  <![CDATA[\n  " + extensions_begin + "\n  ]]>\n"),
                    &managed_extensions, new_extension, extensions_rewritten},
        RewriteCase{"BeginMarkerInProcessingInstructionBefore",
                    extensions_file("  <?note\n  " + extensions_begin + "\n  ?>\n"),
                    &managed_extensions, new_extension, extensions_rewritten},
        RewriteCase{"EscapedBeginMarkerInAttribute",
                    extensions_file("  <mib path=\"&lt;!-- BEGIN QUARVEL MANAGED EXTENSIONS "
                                    "--&gt;.mib\"/>\n"),
                    &managed_extensions,
                    new_extension,
                    {"user admin in open", "extend kept", "managedExtend new",
                     "mib <!-- BEGIN QUARVEL MANAGED EXTENSIONS -->.mib", "mib kept.mib"}},
        RewriteCase{
            "EndMarkerInCdataInsideTheBlock",
            extensions_file("", "  " + extensions_begin +
                                    "\n"
                                    "  <managedExtend token=\"old\" status=\"notReady\"/>\n"
                                    "  <![CDATA[" +
                                    extensions_end +
                                    "]]>\n"
                                    "  <managedExtend token=\"older\" status=\"notReady\"/>\n"
                                    "  " +
                                    extensions_end + "\n"),
            &managed_extensions, new_extension, extensions_rewritten},
        RewriteCase{"BothMarkersInCdataWithoutABlock",
                    extensions_file("  <![CDATA[\n  " + extensions_begin + "\n  " + extensions_end +
                                        "\n  ]]>\n",
                                    "  <!-- no block yet -->\n"),
                    &managed_extensions, new_extension, extensions_rewritten},
        RewriteCase{"CrlfLineEndings",
                    with_crlf(extensions_file("  <![CDATA[\n  " + extensions_begin + "\n  ]]>\n")),
                    &managed_extensions, new_extension, extensions_rewritten},
        RewriteCase{
            "UsersBlockMarkerInCdataBeforeAnOrdinaryUser",
            "<SnmpAgent>\n"
            "  <properties/>\n"
            "  <group name=\"open\" securityLevel=\"noAuthNoPriv\" readView=\"all\"/>\n"
            "  <![CDATA[" +
                usm_begin +
                "]]>\n"
                "  <user name=\"admin\" group=\"open\"/>\n"
                "  " +
                usm_begin +
                "\n"
                "  <user name=\"copy\" cloneFrom=\"admin\" group=\"open\"/>\n"
                "  " +
                usm_end + "\n  " + extensions_begin +
                "\n"
                "  <managedExtend token=\"old\" status=\"notReady\"/>\n"
                "  " +
                extensions_end +
                "\n"
                "</SnmpAgent>\n",
            &managed_vacm,
            "  <vacmSecurityToGroup securityModel=\"usm\" securityName=\"copy\" "
            "groupName=\"open\"/>\n",
            {"user admin in open", "clone copy", "mapping copy to open", "managedExtend old"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::config

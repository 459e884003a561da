/*
 * Tests AgentConfigFile, which rewrites the agent's XML configuration file in place: it replaces
 * the text between a block's begin and end comment markers, rewrites the VACM block, and advances
 * engineBoots. Golden cases copy a ".in.xml" fixture into a temporary directory, apply one update,
 * and compare the result byte for byte with the matching ".out.xml" fixture. They also check that
 * no extra file is left behind and that repeating a block update leaves the directory unchanged.
 * Failure cases check that a refused update reports an exact message and changes nothing on disk.
 * The last tests swap FileOps hooks to check three things: an update with nothing to change opens
 * no file, an exception during a write poisons the update lock, and concurrent updates of two
 * blocks both survive.
 */
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "agent/config/config_file.hpp"
#include "agent/config/managed_block.hpp"
#include "agent/config/tests/managed_blocks.hpp"
#include "agent/config/xml.hpp"
#include "agent/core/tests/temp_dir.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Reads the fixture as raw bytes, so its line endings reach the comparison unchanged. A missing
// fixture records a non-fatal failure naming it and yields an empty string, so the byte comparison
// that follows fails too.
std::string read_golden(const std::string& name) {
    std::ifstream in("tests/golden/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the five XML markup characters plus tab, newline and carriage return. A reader normalizes
// literal tab, newline and carriage return in an attribute value to spaces, so they survive the
// round trip only when escaped as character references.
const std::string escaped_name = "a&b<c>\"d'e\tf\ng\rh";

// Builds the USM users block with the name escaped by xml_attribute, two-space indented, each line
// ending in a newline.
std::string usm_block() {
    return "  <!-- BEGIN QUARVEL MANAGED USM USERS -->\n  <user name=\"" +
           xml_attribute(escaped_name) +
           "\" cloneFrom=\"base\"/>\n  <!-- END QUARVEL MANAGED USM USERS -->\n";
}

const std::string extensions_block = "  <!-- BEGIN QUARVEL MANAGED EXTENSIONS -->\n"
                                     "  <managedExtend token=\"new\" command=\"/bin/true\"/>\n"
                                     "  <!-- END QUARVEL MANAGED EXTENSIONS -->\n";
const std::string vacm_block =
    "  <!-- BEGIN QUARVEL MANAGED VACM -->\n"
    "  <vacmSecurityToGroup securityModel=\"usm\" securityName=\"c1\" groupName=\"g1\"/>\n"
    "  <!-- END QUARVEL MANAGED VACM -->\n";

// name picks both fixtures, "<name>.in.xml" and "<name>.out.xml", and is also the test's name;
// update applies the single change under test.
struct GoldenCase {
    std::string name;
    std::function<Result<void>(AgentConfigFile&)> update;
};

// Shared by every boots_* case. The count written is the argument plus one, so each of those
// fixtures' outputs must hold 8 whatever engineBoots form the input had.
Result<void> advance_from_7(AgentConfigFile& file) {
    QUARVEL_TRY_ASSIGN(auto boots, file.advance_engine_boots(7));
    EXPECT_EQ(boots, 8u);
    return {};
}

std::vector<GoldenCase> golden_cases() {
    // Returns an update that replaces the extensions block with the given text; remove_block
    // passes an empty string.
    auto extensions = [](std::string block) {
        return [block](AgentConfigFile& file) {
            return file.update_managed_block(managed_extensions.begin, managed_extensions.end,
                                             block);
        };
    };
    return {
        {"insert_escaped",
         [](AgentConfigFile& file) {
             return file.update_managed_block(managed_usm_users.begin, managed_usm_users.end,
                                              usm_block());
         }},
        {"replace_indented", extensions(extensions_block)},
        {"remove_block", extensions("")},
        {"same_line_closing", extensions(extensions_block)},
        {"vacm_strips_groups",
         [](AgentConfigFile& file) {
             return file.update_vacm_block(managed_vacm.begin, managed_vacm.end, vacm_block);
         }},
        {"boots_single_quoted", advance_from_7},
        {"boots_missing", advance_from_7},
        {"boots_self_closing", advance_from_7},
        {"boots_decoys", advance_from_7},
    };
}

void PrintTo(const GoldenCase& c, std::ostream* out) {
    *out << c.name;
}

class GoldenRewrite : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRewrite, MatchesTheExpectedFileByteForByte) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", read_golden(GetParam().name + ".in.xml"));
    auto file = AgentConfigFile::create(path);
    auto updated = GetParam().update(*file);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(dir.read("SnmpAgent.xml"), read_golden(GetParam().name + ".out.xml"));
    // One snapshot entry means only SnmpAgent.xml is in the directory, so any temporary file used
    // for the rewrite is gone.
    EXPECT_EQ(dir.snapshot().size(), 1u) << "a temporary file was left behind";
    // A second identical update writes nothing.
    auto before = dir.snapshot();
    // The boots cases are left out of the repeat check, so only block updates are required to skip
    // writing when the text would not change.
    if (!GetParam().name.starts_with("boots")) {
        ASSERT_TRUE(GetParam().update(*file));
        EXPECT_EQ(dir.snapshot(), before);
    }
}

// Test names come from the case names, which use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(Files, GoldenRewrite, testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param.name; });

// First pins the exact escapes, with newline written as the reference &#10;. Then it parses the
// escaped value inside both double and single quotes, which shows escaping both quote kinds lets
// either delimiter hold it.
TEST(XmlAttribute, ValuesReadBackUnchanged) {
    EXPECT_EQ(xml_attribute("&<>\"'\n"), "&amp;&lt;&gt;&quot;&apos;&#10;");
    for (std::string quote : {"\"", "'"}) {
        auto document =
            parse_xml_document("<a v=" + quote + xml_attribute(escaped_name) + quote + "/>");
        ASSERT_TRUE(document);
        EXPECT_EQ(document->root.attribute("v"), escaped_name);
    }
}

// text is the whole file written before the update; expected is the message after the "agent I/O
// failed: " prefix that every refusal carries.
struct FailureCase {
    std::string name;
    std::string text;
    std::function<Result<void>(AgentConfigFile&)> update;
    std::string expected;
};

std::function<Result<void>(AgentConfigFile&)> managed(std::string block) {
    return [block](AgentConfigFile& file) {
        return file.update_managed_block(managed_extensions.begin, managed_extensions.end, block);
    };
}

// Drops the returned count so advance_engine_boots fits the Result<void> shape shared by all
// cases.
std::function<Result<void>(AgentConfigFile&)> boots(std::uint32_t current) {
    return [current](AgentConfigFile& file) -> Result<void> {
        QUARVEL_TRY(file.advance_engine_boots(current));
        return {};
    };
}

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRewrite : public testing::TestWithParam<FailureCase> {};

TEST_P(RefusedRewrite, FailsAndLeavesTheFileAlone) {
    const auto& c = GetParam();
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", c.text);
    // The snapshot is taken after the file is written and compared after the update, so a refusal
    // must neither touch the file nor leave a temporary behind.
    auto before = dir.snapshot();
    auto result = c.update(*AgentConfigFile::create(path));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "agent I/O failed: " + c.expected);
    EXPECT_EQ(dir.snapshot(), before);
}

const std::string begin_ext = "<!-- BEGIN QUARVEL MANAGED EXTENSIONS -->";
const std::string end_ext = "<!-- END QUARVEL MANAGED EXTENSIONS -->";

// In NoProperties, the properties element inside a comment does not count. In UnclosedGroup, the
// USM block is parsed as XML and its parse position is reported, 1:77. UnwritableCharacter and
// NonCharacter use \x01 and U+FFFE, which XML 1.0 forbids as characters. BootsAtMaximum uses
// 2147483647, the largest signed 32-bit value, so advancing from it is refused. IllFormedResult
// and PrefixedDuplicate are refused because the rewritten text is checked for the new engineBoots
// before anything is written.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedRewrite,
    testing::Values(
        FailureCase{"OnlyBegin", "<SnmpAgent>\n" + begin_ext + "\n</SnmpAgent>", managed("x\n"),
                    "configuration contains an incomplete managed block"},
        FailureCase{"EndBeforeBegin", "<SnmpAgent>" + end_ext + begin_ext + "</SnmpAgent>",
                    managed(""), "configuration contains an incomplete managed block"},
        FailureCase{"NoClosingRoot", "<SnmpAgent/>", managed("x\n"),
                    "configuration has no closing SnmpAgent element"},
        FailureCase{"UnwritableCharacter", "<SnmpAgent></SnmpAgent>", managed("<a v='\x01'/>\n"),
                    "configuration text holds characters XML cannot hold"},
        FailureCase{"NonCharacter", "<SnmpAgent></SnmpAgent>", managed("<a v='\uFFFE'/>\n"),
                    "configuration text holds characters XML cannot hold"},
        FailureCase{"UsmBlockReversed", "<SnmpAgent>" + usm_end + usm_begin + "</SnmpAgent>",
                    [](AgentConfigFile& f) {
                        return f.update_vacm_block(managed_vacm.begin, managed_vacm.end, "");
                    },
                    "configuration contains an incomplete managed USM user block"},
        FailureCase{"UnclosedGroup",
                    "<SnmpAgent>" + usm_begin + "<user name=\"a\" group=\"g/>" + usm_end +
                        "</SnmpAgent>",
                    [](AgentConfigFile& f) {
                        return f.update_vacm_block(managed_vacm.begin, managed_vacm.end, "");
                    },
                    "configuration cannot be read as XML: not well-formed (invalid token) at 1:77"},
        FailureCase{"BootsAtMaximum", "<SnmpAgent><properties/></SnmpAgent>", boots(2147483647),
                    "SNMP engine boots has reached its maximum"},
        FailureCase{"NoProperties", "<SnmpAgent><!-- <properties/> --></SnmpAgent>", boots(1),
                    "configuration has no properties element"},
        FailureCase{"PropertiesIncomplete", "<SnmpAgent><properties a=\"1\"", boots(1),
                    "configuration properties element is incomplete"},
        FailureCase{"NotQuoted", "<SnmpAgent><properties engineBoots=7/></SnmpAgent>", boots(1),
                    "configuration attribute is not quoted"},
        FailureCase{"NotTerminated", "<SnmpAgent><properties engineBoots=\"7/></SnmpAgent>",
                    boots(1), "configuration attribute is not terminated"},
        FailureCase{"NoValue", "<SnmpAgent><properties engineBoots=", boots(1),
                    "attribute has no value"},
        FailureCase{"IllFormedResult", "<SnmpAgent><properties/>", boots(1),
                    "rewritten configuration would not hold the new engineBoots"},
        FailureCase{"PrefixedDuplicate",
                    "<SnmpAgent xmlns:q='urn:q'><properties q:engineBoots='4'/></SnmpAgent>",
                    boots(1), "rewritten configuration would not hold the new engineBoots"},
        FailureCase{"NotUtf8", "<SnmpAgent><properties x='\xE9'/></SnmpAgent>", boots(1),
                    "stream did not contain valid UTF-8"}),
    [](const auto& info) { return info.param.name; });

// The written count is the argument plus one, not the file's value plus one: the file holds 1 and
// the call with 2147483646 writes 2147483647. Only the attribute's value text changes.
TEST(AgentConfigFileBoots, HighestAcceptedValue) {
    TempDir dir;
    auto path =
        dir.write("SnmpAgent.xml", "<SnmpAgent><properties engineBoots=\"1\"/></SnmpAgent>");
    EXPECT_EQ(AgentConfigFile::create(path)->advance_engine_boots(2147483646), 2147483647u);
    EXPECT_EQ(dir.read("SnmpAgent.xml"),
              "<SnmpAgent><properties engineBoots=\"2147483647\"/></SnmpAgent>");
}

TEST(AgentConfigFileBoots, MissingFileIsAnOsError) {
    TempDir dir;
    // create succeeds for a path that does not exist; the failure surfaces at the first advance
    // and keeps the operating system's error code.
    auto result = AgentConfigFile::create(dir.path() / "none.xml")->advance_engine_boots(1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().io_error()->code(), std::errc::no_such_file_or_directory);
}

// With no markers and an empty block there is nothing to change. The open hook fails the test if
// called, showing that no temporary file is even created.
TEST(AgentConfigFileBlocks, NoMarkersAndEmptyBlockWritesNothing) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "<SnmpAgent/>");
    auto before = dir.snapshot();
    auto ops = FileOps::system();
    ops.open = [](const char*, int, mode_t) -> int {
        ADD_FAILURE() << "a temporary file was created";
        return -1;
    };
    EXPECT_TRUE(AgentConfigFile::create(path, ops)->update_managed_block(managed_vacm.begin,
                                                                         managed_vacm.end, ""));
    EXPECT_EQ(dir.snapshot(), before);
}

TEST(AgentConfigFileBlocks, AnExceptionPoisonsTheLock) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "<SnmpAgent></SnmpAgent>");
    auto ops = FileOps::system();
    // Throwing from write reaches the update as an exception, not as a failed write. The update
    // returns an error instead of letting the exception escape.
    ops.write = [](int, const void*, std::size_t) -> ssize_t {
        throw std::bad_alloc();
    };
    auto file = AgentConfigFile::create(path, ops);
    const std::string poisoned = "agent I/O failed: configuration update lock is poisoned";
    EXPECT_EQ(file->update_managed_block(managed_vacm.begin, managed_vacm.end, vacm_block)
                  .error()
                  .message(),
              poisoned);
    // Once poisoned, every later call fails with the same message, including advance_engine_boots,
    // which never reached a write.
    EXPECT_EQ(file->advance_engine_boots(1).error().message(), poisoned);
    // The original file is left byte-identical, with no temporary file beside it.
    EXPECT_EQ(dir.snapshot().size(), 1u);
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "<SnmpAgent></SnmpAgent>");
}

// Two threads each rewrite a different block 20 times through the same object. If one thread's
// read-modify-write interleaved with the other's, it could write back text without the other's
// latest block. Both final rows, numbered 19, must be present.
TEST(AgentConfigFileBlocks, ConcurrentUpdatesOfDifferentBlocksKeepBoth) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "<SnmpAgent>\n<properties/>\n</SnmpAgent>\n");
    auto file = AgentConfigFile::create(path);
    constexpr int rounds = 20;
    std::thread vacm([&] {
        for (int i = 0; i < rounds; ++i) {
            // The passed text includes both markers as well as the row between them.
            auto block =
                fmt::format("{}\n<v n=\"{}\"/>\n{}\n", managed_vacm.begin, i, managed_vacm.end);
            ASSERT_TRUE(file->update_vacm_block(managed_vacm.begin, managed_vacm.end, block));
        }
    });
    for (int i = 0; i < rounds; ++i) {
        auto block = fmt::format("{}\n<e n=\"{}\"/>\n{}\n", managed_extensions.begin, i,
                                 managed_extensions.end);
        ASSERT_TRUE(
            file->update_managed_block(managed_extensions.begin, managed_extensions.end, block));
    }
    vacm.join();
    auto text = dir.read("SnmpAgent.xml");
    EXPECT_NE(text.find("<v n=\"19\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<e n=\"19\"/>"), std::string::npos) << text;
}

} // namespace
} // namespace quarvel::agent::config

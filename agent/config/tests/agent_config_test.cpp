/*
 * Tests loading the agent configuration from XML text and from files, fixing the exact error
 * messages, the defaults, the order in which faults are found and how relative paths resolve. Text
 * is loaded through from_xml_with_base with a fixed base directory. File tests run inside a
 * temporary directory made the working directory, so relative names are looked up there.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/tests/managed_blocks.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::config {
namespace {

// "base" stands for the configuration file's directory, so relative paths in the expectations
// begin with "base/".
Result<AgentConfig> load(const std::string& text) {
    return AgentConfig::from_xml_with_base(text, "base");
}

std::string error_of(const std::string& text) {
    auto config = load(text);
    // A load that succeeds yields "loaded", so a case expected to fail shows plainly in the
    // mismatch.
    return config ? "loaded" : config.error().message();
}

TEST(AgentConfigDocument, RefusesWrongDocuments) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The last case has no closing tag; its message carries a line and column from the XML reader.
    const Case cases[] = {
        {"<!DOCTYPE SnmpAgent><SnmpAgent><properties/></SnmpAgent>",
         "agent configuration XML is invalid: XML with DTD detected"},
        {"<Agent><properties/></Agent>",
         "invalid agent configuration: root element must be <SnmpAgent>"},
        {"<SnmpAgent><other><properties/></other></SnmpAgent>",
         "invalid agent configuration: missing <properties> element"},
        {"<SnmpAgent><properties/>",
         "agent configuration XML is invalid: no element found at 1:25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.text), c.expected) << c.text;
    }
}

TEST(AgentConfigDocument, EmptyPropertiesGiveEveryDefault) {
    // The second <properties> holds a version that cannot be valid, so success shows that only the
    // first element is read.
    auto config = load("<SnmpAgent><properties/><properties version='x'/></SnmpAgent>");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->listen_address.to_string(), "0.0.0.0:161");
    EXPECT_EQ(config->version, snmp::SnmpVersion::V3);
    // 17 octets is the five-octet prefix plus twelve digest octets.
    EXPECT_EQ(config->engine_id.size(), 17u);
    EXPECT_EQ(config->engine_id, generated_engine_id(config->system.sysName));
    EXPECT_FALSE(config->system.sysName.empty());
    EXPECT_EQ(config->notification_limit, 16u);
    EXPECT_FALSE(config->config_path);
    EXPECT_FALSE(config->logging.file_path);
}

TEST(AgentConfigDocument, GeneratedEngineIdHashesTheSysName) {
    const snmp::Bytes expected{0x80, 0x00, 0xE5, 0x5A, 0x05, 0xC0, 0x36, 0x5B, 0x5A,
                               0x38, 0x67, 0xCC, 0x38, 0x2F, 0x68, 0x54, 0xFD};
    // The padded name is trimmed when read, and the engine ID is hashed from that final sysName.
    auto config = load("<SnmpAgent><properties system.sysName=' host1 '/></SnmpAgent>");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->engine_id, expected);
}

TEST(AgentConfigDocument, FirstFailureInReadingOrderWins) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Each case holds more than one fault, and the expected message names the one read first. This
    // fixes the order: version before port, <extend> before engineID and logging.level,
    // informRetries before engineID, engineID before <mib>, <mib> and <mibDirectory> before
    // maxProviders, and maxProviders before maxTraversalCandidates.
    const Case cases[] = {
        {"<SnmpAgent><properties port='x' version='9'/></SnmpAgent>",
         "properties.version must be 1, 2, or 3, received 9"},
        {"<SnmpAgent><properties engineID='00' logging.level='x'/><extend/></SnmpAgent>",
         "<extend> is missing token"},
        {"<SnmpAgent><properties engineID='00' informRetries='x'/></SnmpAgent>",
         "invalid informRetries: invalid digit found in string"},
        {"<SnmpAgent><properties engineID='00'/><mib/></SnmpAgent>",
         "engineID must contain 5 to 32 hexadecimal octets"},
        {"<SnmpAgent><properties maxProviders='0'/><mib/><mibDirectory path='d'/></SnmpAgent>",
         "<mib> is missing path"},
        {"<SnmpAgent><properties maxProviders='0'/><mibDirectory/></SnmpAgent>",
         "<mibDirectory> is missing path"},
        {"<SnmpAgent><properties maxProviders='0' maxTraversalCandidates='0'/></SnmpAgent>",
         "maxProviders must be greater than zero"},
    };
    for (const auto& c : cases) {
        // The loop adds the prefix that every configuration error carries.
        EXPECT_EQ(error_of(c.text), "invalid agent configuration: " + c.expected) << c.text;
    }
}

TEST(AgentConfigDocument, InformSettingsFallBackToTheRoot) {
    // Attributes on the root element supply the inform settings that <properties> leaves out.
    auto config =
        load("<SnmpAgent informTimeout='250' informRetries='0'><properties/></SnmpAgent>");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->inform_timeout.count(), 250);
    EXPECT_EQ(config->inform_retries, 0u);
    // An empty attribute in <properties> does not fall back to the root's value; it fails as an
    // empty integer.
    EXPECT_EQ(error_of("<SnmpAgent informTimeout='250'><properties informTimeout=''/></SnmpAgent>"),
              "invalid agent configuration: invalid informTimeout: cannot parse integer from "
              "empty string");
}

TEST(AgentConfigDocument, MibPathsResolveAgainstTheBase) {
    // Relative paths are trimmed and joined to the base, absolute ones kept. Files and directories
    // are collected apart, each in document order.
    auto config = load("<SnmpAgent><properties/><mib path='b.mib'/><mibDirectory path=' d '/>"
                       "<mib path='/abs/a.mib'/><mibDirectory path='/m'/></SnmpAgent>");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->mib_directories, (std::vector<std::filesystem::path>{"base/d", "/m"}));
    EXPECT_EQ(config->mib_files, (std::vector<std::filesystem::path>{"base/b.mib", "/abs/a.mib"}));
}

TEST(AgentConfigDocument, ExtendRowsAreReadAndCheckedTogether) {
    // managed holds block text with one managedExtend row, built by the shared test helper.
    const auto managed = in_block(managed_extensions, "<managedExtend token='m'/>");
    // With extend.enabled set to no, the rows are still read. One extend row and one managed row
    // make two, within the limit of 2.
    auto config = load("<SnmpAgent><properties extend.maxEntries='2' extend.enabled='no'/>" +
                       managed + "<extend token='a' command='/bin/true'/></SnmpAgent>");
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->extend_entries.size(), 1u);
    EXPECT_EQ(config->extend_entries[0].token, "a");
    ASSERT_EQ(config->managed_extend_entries.size(), 1u);
    // The same two rows against a limit of 1 fail, so both kinds count toward extend.maxEntries.
    EXPECT_EQ(
        error_of("<SnmpAgent><properties extend.maxEntries='1'/>" + managed +
                 "<extend token='a' command='/bin/true'/></SnmpAgent>"),
        "invalid agent configuration: configured extension rows exceed extend.maxEntries (1)");
}

class AgentConfigFromFile : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(AgentConfigFromFile, FindsTheFileUnderConfigAndUsesItsDirectory) {
    dir.write("config/agent.xml",
              "<SnmpAgent><properties logging.destination='file'/><mib path='x.mib'/></SnmpAgent>");
    // CurrentDirectory makes the temporary directory the working directory for the rest of the
    // test.
    CurrentDirectory inside(dir.path());
    // No agent.xml sits in the working directory itself. The expectations show the file is found
    // under config/ and that relative paths, including the default log file, resolve against that
    // directory.
    auto config = AgentConfig::from_file("agent.xml");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->mib_files, std::vector<std::filesystem::path>{"config/x.mib"});
    EXPECT_EQ(config->logging.file_path, std::filesystem::path("config/agent.log"));
    // config_path is the canonical absolute path even though the file was named relatively.
    EXPECT_EQ(config->config_path, std::filesystem::canonical(dir.path() / "config/agent.xml"));

    EXPECT_EQ(AgentConfig::from_file("missing.xml").error().message(),
              "invalid agent configuration: configuration file was not found: missing.xml");
    // An absolute path is not looked up under config/. This one names the top-level directory,
    // where no agent.xml exists, so the error repeats the full path.
    auto absolute = dir.path() / "agent.xml";
    EXPECT_EQ(AgentConfig::from_file(absolute).error().message(),
              "invalid agent configuration: configuration file was not found: " +
                  absolute.string());
}

TEST_F(AgentConfigFromFile, BareFileNameKeepsRelativePathsRelative) {
    dir.write("agent.xml", "<SnmpAgent><properties logging.destination='file'/></SnmpAgent>");
    CurrentDirectory inside(dir.path());
    auto config = AgentConfig::from_file("agent.xml");
    ASSERT_TRUE(config) << config.error();
    // With the file directly in the working directory, the default log path stays relative.
    EXPECT_EQ(config->logging.file_path, std::filesystem::path("agent.log"));
}

TEST_F(AgentConfigFromFile, ReadFailuresAreIoErrors) {
    // A lone \xE9 byte is not valid UTF-8; the expected message shows such a file is an I/O
    // failure rather than a configuration error.
    dir.write("latin1.xml", "<SnmpAgent><properties system.sysName='\xE9'/></SnmpAgent>");
    auto config = AgentConfig::from_file(dir.path() / "latin1.xml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "agent I/O failed: stream did not contain valid UTF-8");

    std::filesystem::create_directory(dir.path() / "dir.xml");
    // A directory bearing the file's name fails to load as well.
    EXPECT_FALSE(AgentConfig::from_file(dir.path() / "dir.xml"));
}

TEST_F(AgentConfigFromFile, LoadingWritesNothing) {
    dir.write("SnmpAgent.xml", "<SnmpAgent><properties engineBoots='7'/></SnmpAgent>");
    auto before = dir.snapshot();
    auto config = AgentConfig::from_file(dir.path() / "SnmpAgent.xml");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->engine_boots, 7u);
    // An unchanged snapshot shows the load left the directory as it was, while engineBoots was
    // still read as 7.
    EXPECT_EQ(dir.snapshot(), before);
}

} // namespace
} // namespace quarvel::agent::config

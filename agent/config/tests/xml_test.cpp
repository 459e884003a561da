/*
 * Tests for parse_xml_document. They check what a good document keeps, the exact message for each
 * refused document, and that very deep nesting still parses.
 */
#include <gtest/gtest.h>

#include "agent/config/xml.hpp"

namespace quarvel::agent::config {
namespace {

// Namespace prefixes are dropped from element and attribute names, and entity and character
// references are decoded. The root keeps only two levels below it: authKeyChange is kept, but its
// own child is not.
TEST(Xml, KeepsLocalNamesDecodedValuesAndTwoLevels) {
    auto document = parse_xml_document(
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
        "<a:SnmpAgent xmlns:a='urn:x'><properties k=' &amp;&#10;&lt;' b:x='1' xmlns:b='urn:y'/>"
        "<user name='u'><authKeyChange value='00'><deeper/></authKeyChange></user></a:SnmpAgent>");
    ASSERT_TRUE(document) << document.error();
    const auto& root = document->root;
    EXPECT_EQ(root.name(), "SnmpAgent");
    ASSERT_EQ(root.children().size(), 2u);
    // " &amp;&#10;&lt;" decodes to a space, an ampersand, a newline and a less-than sign, and the
    // leading space is kept.
    EXPECT_EQ(root.children()[0].attribute("k"), " &\n<");
    // The prefixed attribute b:x is found under its local name x.
    EXPECT_EQ(root.children()[0].attribute("x"), "1");
    const auto& change = root.children()[1].children()[0];
    EXPECT_EQ(change.name(), "authKeyChange");
    EXPECT_TRUE(change.children().empty());
}

// Each case holds the text after the common message prefix. Positions are line:column, counted
// from 1.
TEST(Xml, RefusesBadDocuments) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"<!DOCTYPE SnmpAgent><SnmpAgent/>", "XML with DTD detected"},
        {"<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>",
         "XML with DTD detected"},
        {"<SnmpAgent>\n  <properties></SnmpAgent>", "mismatched tag at 2:17"},
        {"", "no element found at 1:1"},
        {"<a>&undefined;</a>", "undefined entity at 1:4"},
        {std::string_view("<a>\0</a>", 8), "not well-formed (invalid token) at 1:4"},
    };
    for (const auto& c : cases) {
        auto result = parse_xml_document(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(),
                  "agent configuration XML is invalid: " + std::string(c.expected));
    }
}

// Builds 100000 nested e elements. Only success is checked.
TEST(Xml, DeepNestingIsNoProblem) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += "<e>";
    }
    for (int i = 0; i < 100000; ++i) {
        text += "</e>";
    }
    EXPECT_TRUE(parse_xml_document(text));
}

} // namespace
} // namespace quarvel::agent::config

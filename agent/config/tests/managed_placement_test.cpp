// Managed rows written outside their own managed block, and any other element on the lines of a
// block, are refused at the first start: a rewrite of the block would load the first twice at the
// next start and drop the second.
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/tests/managed_blocks.hpp"

namespace quarvel::agent::config {
namespace {

// A <user> with cloneFrom counts as managed and belongs in the USM users block.
const std::string clone = "<user name='copy' cloneFrom='admin'/>";
// These three VACM rows belong in the VACM block.
const std::string mapping =
    "<vacmSecurityToGroup securityModel='usm' securityName='copy' groupName='ops'/>";
const std::string access = "<vacmAccess groupName='ops' securityModel='usm' securityLevel='2'/>";
const std::string family = "<vacmViewTreeFamily viewName='sys' subtree='.1.3.6.1.2.1.1'/>";
// managedExtend belongs in the extensions block.
const std::string extension = "<managedExtend token='m'/>";
// view and group are ordinary elements, which must stay off the lines of every block.
const std::string view = "<view name='all' type='included' subtree='.1'/>";
const std::string group = "<group name='ops' securityLevel='noAuthNoPriv'/>";

// A document of one line per entry: `SnmpAgent` on line 1, `properties` on line 2, then `lines`
// from line 3 on.
std::string document(std::initializer_list<std::string> lines,
                     const std::string& properties = "<properties/>") {
    std::string text = "<SnmpAgent>\n" + properties + "\n";
    // Each entry becomes exactly one line, so an entry that joins several elements or markers puts
    // them on one line, as the same-line cases need.
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text + "</SnmpAgent>\n";
}

// Message for a managed element found outside its own block; line is 1-based, counted as document
// lays it out.
std::string misplaced(std::string_view element, int line, std::string_view begin,
                      std::string_view end) {
    return fmt::format("invalid agent configuration: managed element {} on line {} must stand "
                       "between {} and {}",
                       element, line, begin, end);
}

std::string vacm_misplaced(std::string_view element, int line) {
    return misplaced(element, line, vacm_begin, vacm_end);
}

// Message for an ordinary element standing on the lines of a block, including one whose tags
// enclose a marker.
std::string not_managed(std::string_view element, int line, std::string_view begin,
                        std::string_view end) {
    return fmt::format("invalid agent configuration: element {} on line {} is not managed and "
                       "must stand outside {} and {}",
                       element, line, begin, end);
}

std::string vacm_not_managed(std::string_view element, int line) {
    return not_managed(element, line, vacm_begin, vacm_end);
}

// Message for a marker seen again, naming the line of its first appearance.
std::string repeated_marker(std::string_view marker, int line, int first) {
    return fmt::format("invalid agent configuration: {} on line {} repeats the one on line {}: "
                       "each marker of a managed block stands once",
                       marker, line, first);
}

// Message for markers before the root element or on the line of its start or end tag.
std::string vacm_outside_root(int line) {
    return fmt::format("invalid agent configuration: {} on line {} and {} must stand inside "
                       "<SnmpAgent>, off the lines of its start and end tags",
                       vacm_begin, line, vacm_end);
}

// Message for a comment, CDATA section or processing instruction that starts off the block's lines
// and ends on a marker line, or the reverse.
std::string vacm_cut(std::string_view markup, int line) {
    return fmt::format("invalid agent configuration: {} on line {} must stand wholly on or wholly "
                       "off the lines of {} and {}",
                       markup, line, vacm_begin, vacm_end);
}

struct PlacementCase {
    std::string name;
    std::string text;
    // The error text, or "loaded".
    std::string expected;
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class ManagedPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(ManagedPlacement, LoadsOrNamesTheElementAndItsBlock) {
    // A refusal comes back as an error, not a partly loaded configuration.
    auto config = AgentConfig::from_xml_with_base(GetParam().text, "base");
    // Success becomes the word "loaded", so one comparison covers both outcomes.
    EXPECT_EQ(config ? "loaded" : config.error().message(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ManagedPlacement,
    testing::Values(
        PlacementCase{"EveryRowInItsBlock",
                      document({"<group name='ops' securityLevel='noAuthNoPriv'/>",
                                "<user name='admin' group='ops'/>", "  " + usm_begin, "  " + clone,
                                "  " + usm_end, "  " + vacm_begin, "  " + mapping, "  " + access,
                                "  " + family, "  " + vacm_end, "  " + extensions_begin,
                                "  " + extension, "  " + extensions_end}),
                      "loaded"},
        PlacementCase{"RowOnTheMarkerLines",
                      document({vacm_begin + family + access, mapping + vacm_end}), "loaded"},
        PlacementCase{"ByteOrderMarkAndMultiOctetTextBefore",
                      "\xEF\xBB\xBF" +
                          document({"<!-- \u00E9\u20AC -->", vacm_begin + access + vacm_end}),
                      "loaded"},
        PlacementCase{"NestedRowIsNotRead",
                      document({"<other>" + access + clone + extension + "</other>"}), "loaded"},
        PlacementCase{"MappingWithoutBlock", document({mapping}),
                      vacm_misplaced("<vacmSecurityToGroup>", 3)},
        PlacementCase{"AccessAfterItsBlock", document({vacm_begin, vacm_end, access}),
                      vacm_misplaced("<vacmAccess>", 5)},
        PlacementCase{"FamilyBeforeItsBlock", document({family, vacm_begin, vacm_end}),
                      vacm_misplaced("<vacmViewTreeFamily>", 3)},
        PlacementCase{"CloneWithoutBlock", document({vacm_begin, vacm_end, clone}),
                      misplaced("<user> with cloneFrom", 5, usm_begin, usm_end)},
        PlacementCase{"ExtensionWithoutBlock", document({extension}),
                      misplaced("<managedExtend>", 3, extensions_begin, extensions_end)},
        PlacementCase{"AccessInTheUsersBlock", document({usm_begin, access, usm_end}),
                      vacm_misplaced("<vacmAccess>", 4)},
        PlacementCase{"CloneInTheVacmBlock", document({vacm_begin, clone, vacm_end}),
                      misplaced("<user> with cloneFrom", 4, usm_begin, usm_end)},
        PlacementCase{"BlockWithoutEnd", document({vacm_begin, access}),
                      vacm_misplaced("<vacmAccess>", 4)},
        PlacementCase{"MarkersReversed", document({vacm_end, access, vacm_begin}),
                      vacm_misplaced("<vacmAccess>", 4)},
        PlacementCase{"RowInASecondBlock",
                      document({vacm_begin, vacm_end, vacm_begin, access, vacm_end}),
                      vacm_misplaced("<vacmAccess>", 6)},
        PlacementCase{"RowBeforeTheBeginMarkerOnItsLine", document({access + vacm_begin, vacm_end}),
                      vacm_misplaced("<vacmAccess>", 3)},
        PlacementCase{"RowHoldingTheEndMarker",
                      document({vacm_begin, "<vacmAccess groupName='ops' securityModel='usm' "
                                            "securityLevel='2'>" +
                                                vacm_end + "</vacmAccess>"}),
                      vacm_misplaced("<vacmAccess>", 4)},
        PlacementCase{"FirstMisplacedRowInDocumentOrder", document({extension, clone}),
                      misplaced("<managedExtend>", 3, extensions_begin, extensions_end)},
        PlacementCase{"CheckedBeforeAnySetting",
                      document({access}, "<properties version='9' engineID='00'/>"),
                      vacm_misplaced("<vacmAccess>", 3)},
        PlacementCase{
            "OrdinaryRowsOnTheLinesAroundTheBlock",
            document({group, vacm_begin, "<!-- note -->", "text", access, vacm_end, view}),
            "loaded"},
        PlacementCase{"OrdinaryRowBeforeTheBeginMarkerOnItsLine",
                      document({view + vacm_begin, vacm_end}), vacm_not_managed("<view>", 3)},
        PlacementCase{"OrdinaryRowAfterTheEndMarkerOnItsLine",
                      document({vacm_begin, vacm_end + view}), vacm_not_managed("<view>", 4)},
        PlacementCase{"OrdinaryRowHoldingTheBlock",
                      document({"<note>", vacm_begin, vacm_end, "</note>"}),
                      vacm_not_managed("<note>", 3)},
        PlacementCase{"OrdinaryRowHoldingTheBeginMarker",
                      document({"<note>", vacm_begin, "</note>", vacm_end}),
                      vacm_not_managed("<note>", 3)},
        PlacementCase{"OrdinaryRowInASecondBlock",
                      document({vacm_begin, vacm_end, vacm_begin, view, vacm_end}),
                      repeated_marker(vacm_begin, 5, 3)},
        PlacementCase{"OrdinaryRowInAnIncompleteBlock", document({vacm_begin, view}), "loaded"},
        PlacementCase{"FirstRefusalInDocumentOrder", document({usm_begin, view, usm_end, clone}),
                      not_managed("<view>", 4, usm_begin, usm_end)},
        PlacementCase{"BeginMarkerInCdataIsNone",
                      document({"<![CDATA[" + vacm_begin + "]]>", access, vacm_end}),
                      vacm_misplaced("<vacmAccess>", 4)},
        PlacementCase{"BeginMarkerInProcessingInstructionIsNone",
                      document({"<?note " + vacm_begin + "?>", access, vacm_end}),
                      vacm_misplaced("<vacmAccess>", 4)},
        PlacementCase{"BlockBeforeTheRoot", vacm_begin + "\n" + vacm_end + "\n" + document({}),
                      vacm_outside_root(1)},
        PlacementCase{"BlockOnTheRootStartTagLine",
                      "<SnmpAgent>" + vacm_begin + "\n" + vacm_end +
                          "\n<properties/>\n</SnmpAgent>\n",
                      vacm_outside_root(1)},
        PlacementCase{"BlockOnTheRootEndTagLine",
                      "<SnmpAgent>\n<properties/>\n" + vacm_begin + "\n" + vacm_end +
                          "</SnmpAgent>\n",
                      vacm_outside_root(3)},
        PlacementCase{"CommentEndingOnTheBeginMarkerLine",
                      document({"<!-- note", "-->" + vacm_begin, vacm_end}),
                      vacm_cut("comment", 3)},
        PlacementCase{"CdataStartingOnTheEndMarkerLine",
                      document({vacm_begin, vacm_end + "<![CDATA[", "]]>"}),
                      vacm_cut("CDATA section", 4)},
        PlacementCase{"ProcessingInstructionEndingOnTheBeginMarkerLine",
                      document({"<?note", "?>" + vacm_begin, vacm_end}),
                      vacm_cut("processing instruction", 3)},
        PlacementCase{"BlockInsideAnother",
                      document({vacm_begin, extensions_begin, extensions_end, vacm_end}),
                      fmt::format("invalid agent configuration: {} on line 4 and {} must stand "
                                  "off the lines of {} and {}",
                                  extensions_begin, extensions_end, vacm_begin, vacm_end)},
        PlacementCase{"BlocksSharingALine", document({usm_begin, usm_end + vacm_begin, vacm_end}),
                      fmt::format("invalid agent configuration: {} on line 4 and {} must stand "
                                  "off the lines of {} and {}",
                                  vacm_begin, vacm_end, usm_begin, usm_end)},
        PlacementCase{"MarkupWhollyOnTheLinesOfTheBlock",
                      document({"<!-- a -->" + vacm_begin, "<!-- b", "-->", access,
                                vacm_end + "<?pi?><![CDATA[c]]>"}),
                      "loaded"}),
    [](const auto& info) { return info.param.name; });

// Every element the administrator writes, inside each of the three blocks.
std::vector<PlacementCase> ordinary_in_blocks() {
    // Each element is listed with its tag name and a one-line sample; note is not a configuration
    // element at all and is still refused.
    const std::pair<std::string, std::string> elements[] = {
        {"properties", "<properties/>"},
        {"user", "<user name='hand' group='ops'/>"},
        {"group", group},
        {"view", view},
        {"extend", "<extend token='t' command='/bin/true'/>"},
        {"mib", "<mib path='a.mib'/>"},
        {"mibDirectory", "<mibDirectory path='mibs'/>"},
        {"trapSink", "<trapSink hostname='nms'/>"},
        {"snmpV3TrapSink", "<snmpV3TrapSink hostname='nms' userName='u'/>"},
        {"note", "<note/>"},
    };
    // Each block is listed with its case-name suffix and its two markers.
    const std::tuple<std::string, std::string, std::string> blocks[] = {
        {"UsmUsers", usm_begin, usm_end},
        {"Vacm", vacm_begin, vacm_end},
        {"Extensions", extensions_begin, extensions_end},
    };
    std::vector<PlacementCase> cases;
    for (const auto& [block, begin, end] : blocks) {
        for (const auto& [element, text] : elements) {
            cases.push_back({fmt::format("{}In{}", element, block),
                             document({"  " + begin, "    " + text, "  " + end}),
                             not_managed("<" + element + ">", 4, begin, end)});
        }
    }
    return cases;
}

// These generated cases join the same suite under the Ordinary prefix, so their names must not
// collide with the hand-written ones.
INSTANTIATE_TEST_SUITE_P(Ordinary, ManagedPlacement, testing::ValuesIn(ordinary_in_blocks()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::config

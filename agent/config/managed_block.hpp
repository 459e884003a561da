#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

// Text operations on the managed blocks of the configuration file. The file is edited as text:
// everything outside the replaced region stays byte for byte as written.
namespace quarvel::agent::config {

// The two marker comments of one managed block.
struct ManagedBlockMarkers {
    std::string_view begin;
    std::string_view end;
};

inline constexpr ManagedBlockMarkers managed_usm_users{"<!-- BEGIN QUARVEL MANAGED USM USERS -->",
                                                       "<!-- END QUARVEL MANAGED USM USERS -->"};
inline constexpr ManagedBlockMarkers managed_vacm{"<!-- BEGIN QUARVEL MANAGED VACM -->",
                                                  "<!-- END QUARVEL MANAGED VACM -->"};
inline constexpr ManagedBlockMarkers managed_extensions{"<!-- BEGIN QUARVEL MANAGED EXTENSIONS -->",
                                                        "<!-- END QUARVEL MANAGED EXTENSIONS -->"};

// The first comment of the document that is exactly each marker, if there is one. Text that only
// looks like a marker, inside another comment, a CDATA section, a processing instruction or an
// attribute value, is no marker.
struct MarkerComments {
    const XmlMarkup* begin = nullptr;
    const XmlMarkup* end = nullptr;
    // The first later comment that is a marker again, if there is one.
    const XmlMarkup* repeated = nullptr;
};

MarkerComments find_marker_comments(std::string_view text, const XmlDocument& document,
                                    const ManagedBlockMarkers& markers);

// Where a block stands in a text: its two marker comments, when both are present and the begin
// marker starts first.
struct ManagedBlockPlace {
    // The octets between the two markers.
    std::size_t interior_begin;
    std::size_t interior_end;
    // The whole lines a rewrite replaces: from the start of the begin marker's line to just past
    // the first line feed after the end marker (or to the end marker's end when none follows).
    std::size_t lines_begin;
    std::size_t lines_end;
    // The line the begin marker stands on.
    std::size_t line;
};

std::optional<ManagedBlockPlace> find_managed_block(std::string_view text,
                                                    const MarkerComments& markers);

// The text of a managed block holding `rows` (whole lines): the begin marker, the comment line,
// the rows and the end marker, each line indented by two spaces; empty when `rows` is empty.
std::string managed_block_text(const ManagedBlockMarkers& markers, std::string_view comment,
                               std::string_view rows);

// Replaces the whole lines from the begin marker to the end marker by the block text, or inserts a
// non-empty block before the end tag of the `SnmpAgent` root when the text has neither marker.
// The text must be a well-formed document: its markers are the comments the parser finds.
Result<std::string> replace_managed_block(std::string_view text, std::string_view begin_marker,
                                          std::string_view end_marker, std::string_view block_text);

// Removes the double-quoted `group` attribute, with the blanks before it, from the start tag of
// every `user` element inside the managed USM users block, so cloned users take their group
// mappings from the VACM block alone. The text must be a well-formed document; one without both
// USM markers is returned unchanged.
Result<std::string> remove_managed_usm_groups(std::string text);

// The text escaped for a quoted XML attribute value: & < > " ' as entities, and TAB, LF and CR as
// character references so they read back unchanged.
std::string xml_attribute(std::string_view text);

// Refuses text that XML 1.0 cannot hold (C0 controls other than TAB, LF and CR; U+FFFE; U+FFFF;
// invalid UTF-8), so a rewrite never leaves a file that cannot load.
Result<void> check_xml_characters(std::string_view text);

} // namespace quarvel::agent::config

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// One element of a parsed configuration document: its local name (namespace prefix removed), its
// attributes with their decoded values, its child elements in document order, and where it stands
// in the document text.
class XmlElement {
public:
    struct Attribute {
        std::string name;
        std::string value;

        bool operator==(const Attribute&) const = default;
    };

    // The octets from the start of the start tag to the end of the end tag, the line the element
    // starts on (from 1), where its start tag ends and where its end tag begins (both `end` for an
    // empty-element tag); all zero for an element made in code.
    struct Source {
        std::size_t begin;
        std::size_t end;
        std::size_t line;
        std::size_t start_tag_end;
        std::size_t end_tag_begin;
    };

    XmlElement(std::string name, std::vector<Attribute> attributes, Source source = {})
        : name_(std::move(name)), attributes_(std::move(attributes)), source_(source) {}
    XmlElement(const XmlElement&) = default;
    XmlElement(XmlElement&&) = default;
    XmlElement& operator=(const XmlElement&) = default;
    XmlElement& operator=(XmlElement&&) = default;
    // Attribute values may hold passwords: they are wiped on release.
    ~XmlElement();

    std::string_view name() const { return name_; }
    // The decoded value of the attribute, or nothing when the element does not carry it.
    std::optional<std::string_view> attribute(std::string_view name) const;
    // Every attribute, in the order written.
    std::span<const Attribute> attributes() const { return attributes_; }
    std::span<const XmlElement> children() const { return children_; }
    const Source& source() const { return source_; }

    void add_child(XmlElement child) { children_.push_back(std::move(child)); }
    // Records the end tag, from `begin` to `end`.
    void set_end_tag(std::size_t begin, std::size_t end) {
        source_.end_tag_begin = begin;
        source_.end = end;
    }

private:
    std::string name_;
    std::vector<Attribute> attributes_;
    std::vector<XmlElement> children_;
    Source source_;
};

// A comment, processing instruction or CDATA section of a parsed document: the markup that is
// not an element, where the parser found it.
struct XmlMarkup {
    enum class Kind { comment, processing_instruction, cdata_section };
    Kind kind;
    // The octets from its "<!--", "<?" or "<![CDATA[" through its "-->", "?>" or "]]>", and the
    // line it starts on (from 1).
    std::size_t begin;
    std::size_t end;
    std::size_t line;
    // The elements open around it: 0 outside the root element, 1 among the root's children.
    std::size_t depth;
};

struct XmlDocument {
    XmlElement root;
    // Every comment, processing instruction and CDATA section, at every depth, in document order.
    std::vector<XmlMarkup> markup;
};

// Parses a whole document held in UTF-8 text and returns its root element with two levels of
// descendants, and its markup; deeper elements are checked for well-formedness but not kept,
// since no setting lives there. A document type declaration is refused, so no entity is ever
// declared or loaded. Every failure is the XML kind with the reader's text and position.
Result<XmlDocument> parse_xml_document(std::string_view text);

} // namespace quarvel::agent::config

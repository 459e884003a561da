/*
 * Builds the configuration document tree from an expat parse with namespaces. Builder receives the
 * element, comment, processing-instruction and CDATA callbacks. It keeps elements down to two
 * levels below the root on a stack of open elements, and records each piece of other markup with
 * its octet span, line and depth. parse_xml_document registers the callbacks, feeds the text in
 * chunks, and reports a stop caused by a document type declaration as its own error. Elements wipe
 * their attribute values when destroyed.
 */
#include "agent/config/xml.hpp"

#include <algorithm>
#include <memory>

#include <expat.h>
#include <fmt/format.h>

#include "snmp/secret.hpp"

namespace quarvel::agent::config {
namespace {

// Separates a namespace URI from the local name in the names the parser reports.
constexpr char namespace_separator = '\x1F';
// Levels kept below the root: its children and their children.
constexpr std::size_t kept_depth = 2;

std::string local_name(const XML_Char* name) {
    std::string_view text(name);
    // With namespaces on, expat reports a name as URI, separator, then local name; a name with no
    // namespace has no separator and is kept whole.
    auto separator = text.rfind(namespace_separator);
    return std::string(separator == std::string_view::npos ? text : text.substr(separator + 1));
}

struct Builder {
    XML_Parser parser = nullptr;
    // The open elements that are kept, root first.
    std::vector<XmlElement> open;
    std::size_t depth = 0;
    std::optional<XmlElement> root;
    std::vector<XmlMarkup> markup;
    bool doctype_seen = false;

    std::size_t event_begin() const {
        return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
    }
    std::size_t event_end() const {
        return event_begin() + static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
    }
    std::size_t event_line() const {
        return static_cast<std::size_t>(XML_GetCurrentLineNumber(parser));
    }

    static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& self = *static_cast<Builder*>(data);
        // Depth counts the elements open before this one. The root is 0 and its grandchildren are
        // 2, all kept; anything deeper only moves the counter, which on_end undoes in the same
        // way.
        if (self.depth++ > kept_depth) {
            return;
        }
        std::vector<XmlElement::Attribute> kept;
        // expat passes attributes as a null-terminated run of name and value pairs.
        for (auto** a = attributes; *a != nullptr; a += 2) {
            kept.push_back({local_name(a[0]), a[1]});
        }
        // An empty-element tag is the whole element: its end is that of the start tag.
        const auto tag_end = self.event_end();
        self.open.emplace_back(
            local_name(name), std::move(kept),
            XmlElement::Source{self.event_begin(), tag_end, self.event_line(), tag_end, tag_end});
    }

    static void on_end(void* data, const XML_Char*) {
        auto& self = *static_cast<Builder*>(data);
        // Mirrors on_start: after decrementing, the depth is the same value on_start tested, so
        // only kept elements are popped.
        if (--self.depth > kept_depth) {
            return;
        }
        XmlElement done = std::move(self.open.back());
        self.open.pop_back();
        // The parser reports no octets for the end of an empty-element tag.
        if (XML_GetCurrentByteCount(self.parser) > 0) {
            done.set_end_tag(self.event_begin(), self.event_end());
        }
        // Emptying the stack means the root has closed; otherwise the finished element joins its
        // kept parent.
        if (self.open.empty()) {
            self.root.emplace(std::move(done));
        } else {
            self.open.back().add_child(std::move(done));
        }
    }

    // Records the markup the parser reports now, whole.
    void add_markup(XmlMarkup::Kind kind) {
        // The depth recorded is the number of open elements, which is 0 outside the root.
        markup.push_back({kind, event_begin(), event_end(), event_line(), depth});
    }

    static void on_comment(void* data, const XML_Char*) {
        static_cast<Builder*>(data)->add_markup(XmlMarkup::Kind::comment);
    }

    static void on_processing_instruction(void* data, const XML_Char*, const XML_Char*) {
        static_cast<Builder*>(data)->add_markup(XmlMarkup::Kind::processing_instruction);
    }

    // A CDATA section is reported as its opening, its text and its closing.
    static void on_cdata_start(void* data) {
        static_cast<Builder*>(data)->add_markup(XmlMarkup::Kind::cdata_section);
    }

    static void on_cdata_end(void* data) {
        auto& self = *static_cast<Builder*>(data);
        // Extends the span recorded at the opening so that it runs through the closing "]]>".
        self.markup.back().end = self.event_end();
    }

    static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& self = *static_cast<Builder*>(data);
        self.doctype_seen = true;
        // Stopping without resume makes XML_Parse fail, and the flag lets parse_xml_document tell
        // this stop from a syntax error.
        XML_StopParser(self.parser, XML_FALSE);
    }
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

Error parse_error(XML_Parser parser) {
    // expat numbers columns from 0, so one is added to give a column counted from 1 next to its
    // line counted from 1.
    return Error::xml(fmt::format("{} at {}:{}", XML_ErrorString(XML_GetErrorCode(parser)),
                                  XML_GetCurrentLineNumber(parser),
                                  XML_GetCurrentColumnNumber(parser) + 1));
}

} // namespace

XmlElement::~XmlElement() {
    for (auto& attribute : attributes_) {
        // Wipes the whole capacity, so octets beyond the current size are cleared too.
        snmp::secure_wipe(attribute.value.data(), attribute.value.capacity());
    }
}

std::optional<std::string_view> XmlElement::attribute(std::string_view name) const {
    // Takes the first attribute with that local name, in written order.
    auto found = std::ranges::find(attributes_, name, &Attribute::name);
    if (found == attributes_.end()) {
        return std::nullopt;
    }
    return found->value;
}

Result<XmlDocument> parse_xml_document(std::string_view text) {
    // The text is already UTF-8: naming the encoding here overrides any declaration in it.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        XML_ParserCreateNS("UTF-8", namespace_separator));
    if (!parser) {
        return std::unexpected(Error::xml("out of memory"));
    }
    Builder builder;
    // The callbacks read positions through this pointer, so it must be set before any parse call.
    builder.parser = parser.get();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &Builder::on_start, &Builder::on_end);
    XML_SetCommentHandler(parser.get(), &Builder::on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), &Builder::on_processing_instruction);
    XML_SetCdataSectionHandler(parser.get(), &Builder::on_cdata_start, &Builder::on_cdata_end);
    XML_SetStartDoctypeDeclHandler(parser.get(), &Builder::on_doctype);
    // Parameter entities are never read, and the doctype handler stops the parse before any
    // declaration is used.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    constexpr std::size_t chunk = 1 << 20;
    // The text is fed in 1 MiB pieces so that each length fits the int parameter. An empty text
    // still makes one final call, which expat reports as an error.
    do {
        auto piece = text.substr(0, chunk);
        text.remove_prefix(piece.size());
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                      text.empty() ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (builder.doctype_seen) {
                return std::unexpected(Error::xml("XML with DTD detected"));
            }
            return std::unexpected(parse_error(parser.get()));
        }
    } while (!text.empty());
    // Reaching here means the parse finished, so the root element has closed and `root` is set.
    return XmlDocument{std::move(*builder.root), std::move(builder.markup)};
}

} // namespace quarvel::agent::config

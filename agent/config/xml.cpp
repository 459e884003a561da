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
    auto separator = text.rfind(namespace_separator);
    return std::string(separator == std::string_view::npos ? text : text.substr(separator + 1));
}

struct Builder {
    XML_Parser parser = nullptr;
    // The open elements that are kept, root first.
    std::vector<XmlElement> open;
    std::size_t depth = 0;
    std::optional<XmlElement> root;
    bool doctype_seen = false;

    static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& self = *static_cast<Builder*>(data);
        if (self.depth++ > kept_depth) {
            return;
        }
        std::vector<XmlElement::Attribute> kept;
        for (auto** a = attributes; *a != nullptr; a += 2) {
            kept.push_back({local_name(a[0]), a[1]});
        }
        // An empty-element tag is the whole element: its end is that of the start tag.
        const auto begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(self.parser));
        self.open.emplace_back(
            local_name(name), std::move(kept),
            XmlElement::Source{
                begin, begin + static_cast<std::size_t>(XML_GetCurrentByteCount(self.parser)),
                static_cast<std::size_t>(XML_GetCurrentLineNumber(self.parser))});
    }

    static void on_end(void* data, const XML_Char*) {
        auto& self = *static_cast<Builder*>(data);
        if (--self.depth > kept_depth) {
            return;
        }
        XmlElement done = std::move(self.open.back());
        self.open.pop_back();
        // The parser reports no octets for the end of an empty-element tag.
        if (const auto count = XML_GetCurrentByteCount(self.parser); count > 0) {
            done.set_source_end(static_cast<std::size_t>(XML_GetCurrentByteIndex(self.parser)) +
                                static_cast<std::size_t>(count));
        }
        if (self.open.empty()) {
            self.root.emplace(std::move(done));
        } else {
            self.open.back().add_child(std::move(done));
        }
    }

    static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& self = *static_cast<Builder*>(data);
        self.doctype_seen = true;
        XML_StopParser(self.parser, XML_FALSE);
    }
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

Error parse_error(XML_Parser parser) {
    return Error::xml(fmt::format("{} at {}:{}", XML_ErrorString(XML_GetErrorCode(parser)),
                                  XML_GetCurrentLineNumber(parser),
                                  XML_GetCurrentColumnNumber(parser) + 1));
}

} // namespace

XmlElement::~XmlElement() {
    for (auto& attribute : attributes_) {
        snmp::secure_wipe(attribute.value.data(), attribute.value.capacity());
    }
}

std::optional<std::string_view> XmlElement::attribute(std::string_view name) const {
    auto found = std::ranges::find(attributes_, name, &Attribute::name);
    if (found == attributes_.end()) {
        return std::nullopt;
    }
    return found->value;
}

Result<XmlElement> parse_xml_document(std::string_view text) {
    // The text is already UTF-8: naming the encoding here overrides any declaration in it.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        XML_ParserCreateNS("UTF-8", namespace_separator));
    if (!parser) {
        return std::unexpected(Error::xml("out of memory"));
    }
    Builder builder;
    builder.parser = parser.get();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &Builder::on_start, &Builder::on_end);
    XML_SetStartDoctypeDeclHandler(parser.get(), &Builder::on_doctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    constexpr std::size_t chunk = 1 << 20;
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
    return std::move(*builder.root);
}

} // namespace quarvel::agent::config

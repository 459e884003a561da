// Every document the loader accepts has each managed block rewritten, as the agent does after a
// SET, in memory: with the rows it holds, with none, and with one more. Each rewrite that succeeds
// must leave a document that loads and holds every element it held, the block's new rows
// included; a violation aborts with both texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/managed_block.hpp"
#include "agent/config/managed_placement.hpp"

namespace {

using namespace quarvel::agent::config;

// Prints what went wrong with the document before and after the rewrite, then aborts so the fuzzer
// records the input.
[[noreturn]] void violation(std::string_view what, std::string_view before,
                            std::string_view after) {
    std::fprintf(stderr, "rewrite %.*s\n--- before:\n%.*s\n--- after:\n%.*s\n",
                 static_cast<int>(what.size()), what.data(), static_cast<int>(before.size()),
                 before.data(), static_cast<int>(after.size()), after.data());
    std::abort();
}

// The cloned users lose their double-quoted group attributes when the VACM block is rewritten.
bool ignored(const XmlElement& element, const XmlElement::Attribute& attribute,
             const ManagedBlockMarkers& rewritten) {
    // Markers are compared by address, so only the shared managed_vacm object counts as the VACM
    // block, and only a group attribute of an element whose home is the USM users block is
    // excused.
    return &rewritten == &managed_vacm && home_block(element) == &managed_usm_users &&
           attribute.name == "group";
}

// The same name and attributes.
bool same_tag(const XmlElement& a, const XmlElement& b, const ManagedBlockMarkers& rewritten) {
    // Keeps the remaining attributes in their order, so order and duplicates still count in the
    // comparison.
    auto kept = [&](const XmlElement& element) {
        std::vector<XmlElement::Attribute> out;
        for (const auto& attribute : element.attributes()) {
            if (!ignored(element, attribute, rewritten)) {
                out.push_back(attribute);
            }
        }
        return out;
    };
    return a.name() == b.name() && kept(a) == kept(b);
}

// Recurses through the children in order, passing the rewritten block so ignored() is consulted
// for each nested element.
bool same_element(const XmlElement& a, const XmlElement& b, const ManagedBlockMarkers& rewritten) {
    if (!same_tag(a, b, rewritten) || a.children().size() != b.children().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.children().size(); ++i) {
        if (!same_element(a.children()[i], b.children()[i], rewritten)) {
            return false;
        }
    }
    return true;
}

// The root's children that belong in `block`, or all the others.
std::vector<const XmlElement*> children(const XmlElement& root, const ManagedBlockMarkers& block,
                                        bool in_block) {
    std::vector<const XmlElement*> out;
    for (const auto& child : root.children()) {
        // Compares home blocks by address; in_block picks the side, so the two calls split the
        // root's children between them.
        if ((home_block(child) == &block) == in_block) {
            out.push_back(&child);
        }
    }
    return out;
}

// Pairs elements by position, so a reorder counts as a difference.
bool same_elements(const std::vector<const XmlElement*>& a, const std::vector<const XmlElement*>& b,
                   const ManagedBlockMarkers& rewritten) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_element(*a[i], *b[i], rewritten)) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view new_name = "fuzz-new-row";

// One more row for the block that the loader accepts beside the configuration's own, if any.
std::string new_row(const ManagedBlockMarkers& block, const AgentConfig& config) {
    // No row is offered when a plain or managed extend entry already uses the token, or when their
    // combined count already reaches extend_max_entries.
    if (&block == &managed_extensions) {
        const bool taken = std::ranges::any_of(config.extend_entries,
                                               [](const auto& e) { return e.token == new_name; }) ||
                           std::ranges::any_of(config.managed_extend_entries, [](const auto& e) {
                               return e.entry.token == new_name;
                           });
        const bool full = config.extend_entries.size() + config.managed_extend_entries.size() >=
                          config.extend_max_entries;
        return taken || full
                   ? ""
                   : fmt::format("  <managedExtend token=\"{}\" status=\"notReady\"/>\n", new_name);
    }
    // A view-tree row under a fixed subtree, offered unless a view already bears the name.
    if (&block == &managed_vacm) {
        const bool taken = std::ranges::any_of(
            config.vacm_views, [](const auto& v) { return v.view_name == new_name; });
        return taken ? ""
                     : fmt::format("  <vacmViewTreeFamily viewName=\"{}\" subtree=\".1.3.6.1.4.1\" "
                                   "type=\"included\"/>\n",
                                   new_name);
    }
    // The USM users block gets no extra row, so its third variant repeats the first.
    return "";
}

bool is_new_row(const XmlElement& row) {
    // Reads token for managedExtend rows and viewName for any other, matching the two kinds of row
    // new_row writes.
    return row.attribute(row.name() == "managedExtend" ? "token" : "viewName") == new_name;
}

// Rewrites `block` of `text` with `rows`, as the agent's configuration file does.
quarvel::agent::Result<std::string> rewrite(std::string_view text, const ManagedBlockMarkers& block,
                                            std::string_view rows) {
    auto replaced = replace_managed_block(text, block.begin, block.end,
                                          managed_block_text(block, "rewritten", rows));
    // A failed replace is returned as it is; a VACM rewrite also passes the text through
    // remove_managed_usm_groups.
    if (!replaced || &block != &managed_vacm) {
        return replaced;
    }
    return remove_managed_usm_groups(std::move(*replaced));
}

// The rows a rewrite writes: the first `kept` rows the block holds, then the new row if `added`.
struct Variant {
    std::string rows;
    std::size_t kept;
    bool added;
};

void check_rewrites(std::string_view text, const AgentConfig& config,
                    const ManagedBlockMarkers& block) {
    // The loader accepted this text, so a parse failure is itself reported.
    const auto before = parse_xml_document(text);
    if (!before) {
        violation("of a document that does not parse", text, "");
    }
    const auto& root = before->root;
    const auto held = children(root, block, true);
    // Copies each held row's source text verbatim, one per line with a two-space indent, so the
    // first variant rewrites the block with what it held.
    std::string rows;
    for (const auto* row : held) {
        const auto& source = row->source();
        rows += "  ";
        rows += text.substr(source.begin, source.end - source.begin);
        rows += '\n';
    }
    const auto added = new_row(block, config);
    // Three rewrites: the held rows, an empty block, and the rows plus the new one; added is set
    // only when a row was offered.
    const Variant variants[] = {
        {rows, held.size(), false}, {"", 0, false}, {rows + added, held.size(), !added.empty()}};
    for (const auto& variant : variants) {
        const auto after = rewrite(text, block, variant.rows);
        // A rewrite may be refused; only the ones that succeed are checked.
        if (!after) {
            continue;
        }
        if (!AgentConfig::from_xml_with_base(*after, "base")) {
            violation("left a document the loader refuses", text, *after);
        }
        const auto reloaded = parse_xml_document(*after);
        const auto& new_root = reloaded->root;
        // The root's own tag and every child outside the block must survive, compared in order.
        if (!same_tag(root, new_root, block) ||
            !same_elements(children(root, block, false), children(new_root, block, false), block)) {
            violation("changed elements outside the block", text, *after);
        }
        const auto written = children(new_root, block, true);
        // Only the first kept rows are compared. E.g. two held rows and an added one: written must
        // hold 3, its first 2 matching the held rows and the last being the new row; the empty
        // variant, with kept 0, checks only that no row was written.
        const auto kept = static_cast<std::ptrdiff_t>(variant.kept);
        const bool rows_kept = written.size() == variant.kept + (variant.added ? 1 : 0) &&
                               same_elements({held.begin(), held.begin() + kept},
                                             {written.begin(), written.begin() + kept}, block);
        if (!rows_kept || (variant.added && !is_new_row(*written.back()))) {
            violation("did not leave the block's rows", text, *after);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Documents the loader refuses are not rewritten.
    const auto config = AgentConfig::from_xml_with_base(text, "base");
    if (!config) {
        return 0;
    }
    // Each block is rewritten from the original text, independently of the others.
    for (const auto* block : {&managed_usm_users, &managed_vacm, &managed_extensions}) {
        check_rewrites(text, *config, *block);
    }
    return 0;
}

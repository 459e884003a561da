/*
 * Turns the dotted text form of an object identifier into an Oid, checks the root rule on the
 * first two arcs, and prints an Oid back as dotted text. from_str trims the text, splits it into
 * arcs with parse_arc and hands them to make, which runs validate_ber_root. The storage methods
 * keep a small-buffer layout: up to kInlineArcs arcs sit in the object, and larger Oids move to a
 * heap array that grow enlarges, release frees and take transfers.
 */
#include "snmp/oid.hpp"

#include <algorithm>
#include <charconv>

#include "snmp/text.hpp"

namespace quarvel::snmp {
namespace {

constexpr std::string_view kEmptyArc = "OID contains an empty arc";
constexpr std::string_view kFirstArc = "the first OID arc must be 0, 1, or 2";
constexpr std::string_view kSecondArc =
    "the second OID arc must be at most 39 when the first arc is 0 or 1";

// Accepts an optional leading '+' and then decimal digits only, so "-1", " 1" and "0x1" all fail.
// from_chars also fails on overflow: "4294967296" is one more than the largest 32-bit arc and
// yields nullopt.
std::optional<Oid::Arc> parse_arc(std::string_view piece) {
    std::string_view digits = piece;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Oid::Arc value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Looks at the first two arcs only. For example {1, 40} returns kSecondArc, while {2, 999} passes
// because arcs under 2 have no limit.
std::optional<std::string_view> Oid::validate_ber_root(std::span<const Arc> arcs) {
    if (arcs.empty()) {
        return std::nullopt;
    }
    if (arcs[0] > 2) {
        return kFirstArc;
    }
    if (arcs[0] < 2 && arcs.size() >= 2 && arcs[1] > 39) {
        return kSecondArc;
    }
    return std::nullopt;
}

std::expected<Oid, OidParseError> Oid::make(std::vector<Arc> arcs) {
    if (auto violation = validate_ber_root(arcs)) {
        return std::unexpected(OidParseError(std::string(*violation)));
    }
    return Oid(arcs);
}

std::expected<Oid, OidParseError> Oid::from_str(std::string_view text) {
    text = snmp::trim_unicode(text);
    // Every leading dot is dropped, so ".1.3" and "1.3" parse the same, and text made only of dots
    // becomes the empty Oid.
    while (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return Oid{};
    }
    std::vector<Arc> arcs;
    arcs.reserve(kInlineArcs);
    for (auto piece_range : std::views::split(text, '.')) {
        std::string_view piece(piece_range.begin(), piece_range.end());
        // Splitting yields an empty piece for "1..3" or a trailing dot as in "1.3.", and both are
        // refused here.
        if (piece.empty()) {
            return std::unexpected(OidParseError(std::string(kEmptyArc)));
        }
        auto arc = parse_arc(piece);
        if (!arc) {
            return std::unexpected(OidParseError("invalid numeric OID arc: " + std::string(piece)));
        }
        arcs.push_back(*arc);
    }
    // The root rule is checked only after every arc has parsed. So "3.x" reports the bad arc "x",
    // while "3.1" reports the first-arc rule.
    return make(std::move(arcs));
}

std::optional<Oid> Oid::parent() const {
    if (empty()) {
        return std::nullopt;
    }
    return Oid(arcs().first(size() - 1));
}

void Oid::append(std::span<const Arc> arcs) {
    // The reservation happens before the copy so that data() already points at the final storage,
    // whether inline or heap.
    reserve(size_ + arcs.size());
    std::ranges::copy(arcs, data() + size_);
    size_ += static_cast<std::uint32_t>(arcs.size());
}

void Oid::resize(std::size_t size) {
    reserve(size);
    // When shrinking, only size_ is lowered and the old arcs stay in the buffer.
    if (size > size_) {
        std::fill(data() + size_, data() + size, Arc{0});
    }
    size_ = static_cast<std::uint32_t>(size);
}

void Oid::grow(std::size_t capacity) {
    // Capacity at least doubles, which keeps repeated push_back cheap. For example, a 14-arc
    // inline Oid that needs 15 arcs gets 28.
    capacity = std::max(capacity, std::size_t{capacity_} * 2);
    auto* arcs = new Arc[capacity];
    // The arcs must be copied before heap_ is set, because heap_ shares its storage with inline_
    // in the union and would overwrite the first inline arcs.
    std::copy(data(), data() + size_, arcs);
    release();
    heap_ = arcs;
    capacity_ = static_cast<std::uint32_t>(capacity);
}

// A heap array is handed over by pointer and inline arcs are copied. other is then reset to inline
// capacity, so its destructor no longer frees the array that now belongs to this Oid.
void Oid::take(Oid& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
        heap_ = other.heap_;
    } else {
        std::copy(other.inline_, other.inline_ + other.size_, inline_);
    }
    other.size_ = 0;
    other.capacity_ = kInlineArcs;
}

bool Oid::starts_with(const Oid& prefix) const {
    return prefix.size() <= size() && std::equal(prefix.begin(), prefix.end(), begin());
}

std::string Oid::to_string() const {
    if (empty()) {
        return ".";
    }
    std::string out;
    // Four characters per arc is only a first guess at the size. The 16-character buffer holds any
    // 32-bit arc, which has at most 10 decimal digits.
    out.reserve(size() * 4);
    char buffer[16];
    for (Arc arc : *this) {
        out.push_back('.');
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, arc);
        out.append(buffer, end);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Oid& oid) {
    return out << oid.to_string();
}

std::ostream& operator<<(std::ostream& out, const OidParseError& error) {
    return out << "OidParseError(\"" << error.message() << "\")";
}

} // namespace quarvel::snmp

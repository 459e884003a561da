#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace quarvel::snmp {

// The error of Oid::make and Oid::from_str: one message text.
class OidParseError {
public:
    explicit OidParseError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    friend bool operator==(const OidParseError&, const OidParseError&) = default;

private:
    std::string message_;
};

// An object identifier: a sequence of unsigned 32-bit arcs ordered arc by arc, a prefix before
// its extensions. The empty Oid is valid and prints as ".".
//
// The root rule (first arc 0..2, second arc at most 39 under 0 and 1) is applied only by make()
// and from_str(); the constructors, appended() and parent() never check it.
class Oid {
public:
    using Arc = std::uint32_t;

    Oid() = default;
    Oid(std::initializer_list<Arc> arcs) : arcs_(arcs) {}
    explicit Oid(std::span<const Arc> arcs) : arcs_(arcs.begin(), arcs.end()) {}
    explicit Oid(std::vector<Arc>&& arcs) : arcs_(std::move(arcs)) {}

    // Builds an Oid from arcs after checking the root rule.
    static std::expected<Oid, OidParseError> make(std::vector<Arc> arcs);
    // The text of the violated root rule, if any. An empty arc list passes.
    static std::optional<std::string_view> validate_ber_root(std::span<const Arc> arcs);
    // Parses the dotted text form (white space trimmed, leading dots ignored).
    static std::expected<Oid, OidParseError> from_str(std::string_view text);

    // Every arc but the last; none for the empty Oid.
    std::optional<Oid> parent() const;

    Oid appended(Arc arc) const {
        Oid out = *this;
        out.arcs_.push_back(arc);
        return out;
    }
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_value_t<R>, Arc>
    Oid appended(R&& arcs) const {
        Oid out = *this;
        for (auto&& arc : arcs) {
            out.arcs_.push_back(static_cast<Arc>(arc));
        }
        return out;
    }
    Oid appended(std::initializer_list<Arc> arcs) const { return appended(std::span(arcs)); }

    void push_back(Arc arc) { arcs_.push_back(arc); }
    void append(std::span<const Arc> arcs) { arcs_.insert(arcs_.end(), arcs.begin(), arcs.end()); }
    void resize(std::size_t size) { arcs_.resize(size); }
    void clear() { arcs_.clear(); }
    void reserve(std::size_t size) { arcs_.reserve(size); }

    std::size_t size() const { return arcs_.size(); }
    bool empty() const { return arcs_.empty(); }
    Arc operator[](std::size_t i) const { return arcs_[i]; }
    Arc back() const { return arcs_.back(); }
    std::span<const Arc> arcs() const { return arcs_; }
    auto begin() const { return arcs_.begin(); }
    auto end() const { return arcs_.end(); }

    // True when `prefix` is a (not necessarily proper) prefix of this Oid.
    bool starts_with(const Oid& prefix) const;

    // Dotted text form: ".1.3.6.1"; the empty Oid is ".".
    std::string to_string() const;

    friend bool operator==(const Oid&, const Oid&) = default;
    friend std::strong_ordering operator<=>(const Oid& a, const Oid& b) {
        return std::lexicographical_compare_three_way(a.arcs_.begin(), a.arcs_.end(),
                                                      b.arcs_.begin(), b.arcs_.end());
    }

private:
    std::vector<Arc> arcs_;
};

std::ostream& operator<<(std::ostream& out, const Oid& oid);
std::ostream& operator<<(std::ostream& out, const OidParseError& error);

} // namespace quarvel::snmp

template <>
struct fmt::formatter<quarvel::snmp::Oid> : fmt::formatter<std::string_view> {
    auto format(const quarvel::snmp::Oid& oid, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(oid.to_string(), ctx);
    }
};

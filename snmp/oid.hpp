#pragma once

#include <algorithm>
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
//
// Up to kInlineArcs arcs live inside the object, so the OIDs of the common MIB tables are built,
// copied and decoded without touching the heap.
class Oid {
public:
    using Arc = std::uint32_t;
    using const_iterator = const Arc*;
    static constexpr std::size_t kInlineArcs = 14;

    Oid() noexcept {}
    Oid(std::initializer_list<Arc> arcs) { append(std::span(arcs.begin(), arcs.size())); }
    explicit Oid(std::span<const Arc> arcs) { append(arcs); }
    explicit Oid(const std::vector<Arc>& arcs) { append(arcs); }
    Oid(const Oid& other) { append(other.arcs()); }
    Oid(Oid&& other) noexcept { take(other); }
    Oid& operator=(const Oid& other) {
        if (this != &other) {
            size_ = 0;
            append(other.arcs());
        }
        return *this;
    }
    Oid& operator=(Oid&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~Oid() { release(); }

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
        out.push_back(arc);
        return out;
    }
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_value_t<R>, Arc>
    Oid appended(R&& arcs) const {
        Oid out = *this;
        for (auto&& arc : arcs) {
            out.push_back(static_cast<Arc>(arc));
        }
        return out;
    }
    Oid appended(std::initializer_list<Arc> arcs) const { return appended(std::span(arcs)); }

    void push_back(Arc arc) {
        if (size_ == capacity_) {
            grow(size_ + 1);
        }
        data()[size_++] = arc;
    }
    void append(std::span<const Arc> arcs);
    // New arcs are 0.
    void resize(std::size_t size);
    void clear() { size_ = 0; }
    void reserve(std::size_t size) {
        if (size > capacity_) {
            grow(size);
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Arc operator[](std::size_t i) const { return data()[i]; }
    Arc back() const { return data()[size_ - 1]; }
    std::span<const Arc> arcs() const { return {data(), size_}; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    // True when `prefix` is a (not necessarily proper) prefix of this Oid.
    bool starts_with(const Oid& prefix) const;

    // Dotted text form: ".1.3.6.1"; the empty Oid is ".".
    std::string to_string() const;

    friend bool operator==(const Oid& a, const Oid& b) { return std::ranges::equal(a, b); }
    friend std::strong_ordering operator<=>(const Oid& a, const Oid& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool on_heap() const { return capacity_ > kInlineArcs; }
    const Arc* data() const { return on_heap() ? heap_ : inline_; }
    Arc* data() { return on_heap() ? heap_ : inline_; }
    // Room for at least `capacity` arcs, keeping the current ones.
    void grow(std::size_t capacity);
    // Moves `other`'s arcs into this empty-storage Oid and leaves `other` empty.
    void take(Oid& other) noexcept;
    void release() noexcept {
        if (on_heap()) {
            delete[] heap_;
        }
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInlineArcs;
    union {
        Arc inline_[kInlineArcs]{};
        Arc* heap_;
    };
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

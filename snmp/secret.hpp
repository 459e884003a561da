#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

namespace quarvel::snmp {

// Overwrites memory with zeros in a way the compiler cannot drop.
void secure_wipe(void* data, std::size_t size);

// Secret octets: a password, a localized key or a community. The capacity is fixed when the value
// is made (nothing ever grows, so no unwiped copy is left behind by a reallocation); the whole
// capacity is wiped on release, on assignment and when moved from. Values compare in constant time
// and have no printing operator. Up to inline_capacity octets live inside the object, so keys are
// copied without a heap allocation.
class SecretBytes {
public:
    static constexpr std::size_t inline_capacity = 64;

    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> octets);
    // The octets of a text.
    static SecretBytes from_text(std::string_view text);
    // `size` zero octets, to be filled through bytes().
    static SecretBytes zeroed(std::size_t size);

    SecretBytes(const SecretBytes& other) : SecretBytes(other.bytes()) {}
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data(), size_}; }
    std::span<std::uint8_t> bytes() { return {data(), size_}; }

    // Wipes the octets and leaves the value empty.
    void wipe() { release(); }

    // Equal lengths and octets; the octets are compared in constant time.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

private:
    const std::uint8_t* data() const { return heap_ != nullptr ? heap_ : inline_; }
    std::uint8_t* data() { return heap_ != nullptr ? heap_ : inline_; }
    void release();

    std::size_t size_ = 0;
    std::uint8_t* heap_ = nullptr;
    std::uint8_t inline_[inline_capacity] = {};
};

// Test frameworks print values of failed checks; a secret shows only its length.
void PrintTo(const SecretBytes& secret, std::ostream* out);

// Holds a value (a hash or cipher context, a key buffer) and wipes it when released.
template <typename T>
struct Scrubbed {
    T value{};
    Scrubbed() = default;
    Scrubbed(const Scrubbed&) = delete;
    Scrubbed& operator=(const Scrubbed&) = delete;
    ~Scrubbed() { secure_wipe(&value, sizeof value); }
};

} // namespace quarvel::snmp

/*
 * Keeps secret octets in storage whose size is fixed when the value is made. The storage is either
 * the 64-octet inline buffer or one heap array, and both are wiped with explicit_bzero before they
 * are released. Moves steal the heap array or copy the inline octets and then release the source,
 * and equality compares the octets in constant time.
 */
#include "snmp/secret.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include <nettle/memops.h>

namespace quarvel::snmp {

void secure_wipe(void* data, std::size_t size) {
    if (size != 0) {
        explicit_bzero(data, size);
    }
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> octets) : size_(octets.size()) {
    // The heap is used only beyond 64 octets. A 32-octet localized key, for example, stays inline.
    if (size_ > inline_capacity) {
        heap_ = new std::uint8_t[size_];
    }
    std::ranges::copy(octets, data());
}

SecretBytes SecretBytes::from_text(std::string_view text) {
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes SecretBytes::zeroed(std::size_t size) {
    SecretBytes out;
    out.size_ = size;
    if (size > inline_capacity) {
        // The trailing () zero-fills the heap array. Smaller sizes rely on the inline buffer's
        // zero initializer.
        out.heap_ = new std::uint8_t[size]();
    }
    return out;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : size_(other.size_), heap_(std::exchange(other.heap_, nullptr)) {
    if (heap_ == nullptr) {
        // An inline source is copied here. Its own copy is then wiped by other.release(), which
        // also sets other's size to 0.
        std::memcpy(inline_, other.inline_, size_);
    }
    other.release();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // The copy is made into a temporary and move-assigned. The move releases and wipes this
    // value's old octets, and the temporary is wiped when it is destroyed.
    if (this != &other) {
        *this = SecretBytes(other);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    release();
    size_ = other.size_;
    heap_ = std::exchange(other.heap_, nullptr);
    if (heap_ == nullptr) {
        std::memcpy(inline_, other.inline_, size_);
    }
    other.release();
    return *this;
}

void SecretBytes::release() {
    if (heap_ != nullptr) {
        secure_wipe(heap_, size_);
        delete[] heap_;
        heap_ = nullptr;
    }
    // The whole inline capacity is wiped, not just size_ octets, so no bytes from a longer earlier
    // value are left behind.
    secure_wipe(inline_, inline_capacity);
    size_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Only the octets are compared in constant time; a length mismatch returns at once. Two empty
    // values count as equal without calling the comparison.
    return a.empty() || nettle_memeql_sec(a.data(), b.data(), a.size()) != 0;
}

void PrintTo(const SecretBytes& secret, std::ostream* out) {
    *out << "<secret of " << secret.size() << " octets>";
}

} // namespace quarvel::snmp

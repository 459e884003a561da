#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mib/error.hpp"

namespace quarvel::mib {

// Decodes a MIB text: UTF-8 after a byte-order mark, UTF-16 with a mark or recognised by its
// zero bytes, else one character per byte (ISO 8859-1).
MibResult<std::u32string> decode_mib_bytes(std::span<const unsigned char> bytes);
inline MibResult<std::u32string> decode_mib_bytes(std::string_view bytes) {
    return decode_mib_bytes(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A decoding error: source "<bytes>", line 1, column 1, kind Encoding.
MibError encoding_error(std::string message);

} // namespace quarvel::mib

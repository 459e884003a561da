#pragma once

#include <system_error>

#include "agent/core/error.hpp"

namespace quarvel::agent::server {

// The I/O error of a failed system call, from its errno value.
inline Error io_error(int code) {
    return Error::io(IoError::os(std::error_code(code, std::system_category())));
}

} // namespace quarvel::agent::server

#pragma once

#include <expected>
#include <string>

#include "agent/core/error.hpp"

// The two agent errors that reading the configuration file and its companions returns.
namespace quarvel::agent::config {

// A setting that cannot be accepted: the configuration kind, with its fixed text.
inline std::unexpected<Error> config_failure(std::string text) {
    return std::unexpected(Error::config(std::move(text)));
}

// A file whose content is not what it must hold: the i/o kind, invalid data.
inline std::unexpected<Error> invalid_data(std::string text) {
    return std::unexpected(Error::io(IoError::invalid_data(std::move(text))));
}

} // namespace quarvel::agent::config

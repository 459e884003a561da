#pragma once

#include <filesystem>
#include <string>

#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The whole file as UTF-8 text: the I/O error of the operating system when it cannot be read,
// "stream did not contain valid UTF-8" (invalid data) when it is not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

} // namespace quarvel::agent::config

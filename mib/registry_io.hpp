#pragma once

#include <filesystem>
#include <string>

#include "mib/error.hpp"

namespace quarvel::mib::registry {

// The whole file, or MibError::Io with the path and the operating-system error.
MibResult<std::string> read_mib_file(const std::filesystem::path& path);

// A path as source-label text: bytes that are not UTF-8 become U+FFFD.
std::string path_label(const std::filesystem::path& path);

} // namespace quarvel::mib::registry

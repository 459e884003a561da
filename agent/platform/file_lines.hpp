#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "agent/core/managed_object_error.hpp"

namespace quarvel::agent::platform {

// Reads the file at `path` to its end, however long it is, handing `consume` its text in blocks of
// whole lines (the last line may lack its line feed) so that no more than about one block is held
// at once; a block lives only for the call. A file that cannot be opened or read is
// ResourceUnavailable; an error of `consume` ends the reading and is returned.
ManagedResult<void>
read_line_blocks(const std::filesystem::path& path,
                 const std::function<ManagedResult<void>(std::string_view block)>& consume);

} // namespace quarvel::agent::platform

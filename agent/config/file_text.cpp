/*
 * Reads the configuration file whole and accepts it only as valid UTF-8. A read failure becomes an
 * operating-system I/O error, and bad encoding becomes invalid data.
 */
#include "agent/config/file_text.hpp"

#include <limits>

#include "snmp/utf8.hpp"
#include "support/whole_file.hpp"

namespace quarvel::agent::config {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    // The configuration file is read whole, however long it is.
    auto text = support::read_whole_file(path, std::numeric_limits<std::size_t>::max());
    if (!text) {
        return std::unexpected(Error::io(IoError::os(text.error())));
    }
    // The check covers the whole text, so one bad byte anywhere refuses the file.
    if (!snmp::is_valid_utf8(*text)) {
        return std::unexpected(
            Error::io(IoError::invalid_data("stream did not contain valid UTF-8")));
    }
    return std::move(*text);
}

} // namespace quarvel::agent::config

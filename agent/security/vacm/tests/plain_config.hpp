#pragma once

#include <string>

namespace quarvel::agent::vacm::testing {

// An agent configuration file without VACM rows.
inline const std::string plain_file = "<SnmpAgent>\n  <properties />\n</SnmpAgent>\n";

} // namespace quarvel::agent::vacm::testing

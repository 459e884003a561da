#pragma once

#include <string>
#include <string_view>

#include "mib/error.hpp"
#include "mib/model.hpp"
#include "mib/parser_state.hpp"

namespace quarvel::mib {

// Compiles one SMIv1/SMIv2 module text (bytes in any encoding decode_mib_bytes accepts).
class MibParser {
public:
    explicit MibParser(ParseOptions options = {}) : options_(options) {}

    // The name of the module a text holds, read from its header only.
    static MibResult<std::string> module_name(std::string_view source, std::string_view bytes);

    // Compiles the text against the symbols and types of other modules; warnings travel in
    // the module, the first error ends the compilation.
    MibResult<MibModule> parse_with_context(std::string_view source, std::string_view bytes,
                                            const ParseContext& context) const;

    const ParseOptions& options() const { return options_; }

private:
    ParseOptions options_;
};

struct ModuleHeader {
    std::string name;
    std::size_t begin = 0; // index of the BEGIN token
};

MibResult<ModuleHeader> parse_header(std::string_view source, const TokenList& tokens);
MibError invalid_header(std::string_view source, std::uint64_t line, std::uint64_t column,
                        std::string message);

} // namespace quarvel::mib

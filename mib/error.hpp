/*
 * Declares MibError, an error tagged with a kind whose other fields are filled only for that kind.
 * Io errors carry a path and error_code, Parse errors a shared diagnostic, and the four symbol and
 * module kinds a text. Errors can be made only through the static factories, since the constructor
 * is private. MibResult<T> pairs a value with the error through std::expected, and both the fmt
 * formatter and operator<< print message().
 */
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "mib/model.hpp"

namespace quarvel::mib {

// The MIB compiler's error. message() renders each kind's fixed text.
class MibError {
public:
    enum class Kind : std::uint8_t {
        Io,
        Parse,
        ModuleNotLoaded,
        SymbolNotFound,
        AmbiguousSymbol,
        InvalidSymbolicOid,
        InvalidModuleId,
    };

    static MibError io(std::filesystem::path path, std::error_code source);
    static MibError parse(Diagnostic diagnostic);
    static MibError module_not_loaded(std::string text) {
        return {Kind::ModuleNotLoaded, std::move(text)};
    }
    static MibError symbol_not_found(std::string text) {
        return {Kind::SymbolNotFound, std::move(text)};
    }
    static MibError ambiguous_symbol(std::string text) {
        return {Kind::AmbiguousSymbol, std::move(text)};
    }
    static MibError invalid_symbolic_oid(std::string text) {
        return {Kind::InvalidSymbolicOid, std::move(text)};
    }
    // Carries no text; its message is fixed.
    static MibError invalid_module_id() { return {Kind::InvalidModuleId, {}}; }

    // A Parse error with its diagnostic's source replaced by `label`; other kinds unchanged.
    MibError with_source(std::string label) &&;

    Kind kind() const { return kind_; }
    // The diagnostic of a Parse error; null for the other kinds.
    const Diagnostic* diagnostic() const { return diagnostic_.get(); }
    // The text payload of ModuleNotLoaded, SymbolNotFound, AmbiguousSymbol, InvalidSymbolicOid.
    const std::string& text() const { return text_; }
    const std::filesystem::path& path() const { return path_; }
    std::error_code io_error() const { return io_error_; }

    std::string message() const;

    friend bool operator==(const MibError& a, const MibError& b);

private:
    // Leaves the path empty, the error_code clear and the diagnostic null, so only the factories
    // for Io and Parse fill those fields.
    MibError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::filesystem::path path_;
    std::error_code io_error_;
    // Shared, so copying a Parse error does not copy the diagnostic; null for every other kind.
    std::shared_ptr<const Diagnostic> diagnostic_;
};

std::ostream& operator<<(std::ostream& out, const MibError& error);

template <typename T>
using MibResult = std::expected<T, MibError>;

} // namespace quarvel::mib

// Lets fmt::format("{}", error) print message(), reusing string_view's handling of format specs
// such as width.
template <>
struct fmt::formatter<quarvel::mib::MibError> : fmt::formatter<std::string_view> {
    auto format(const quarvel::mib::MibError& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};

/*
 * Builds and renders MibError: factories for I/O and parse errors, relabelling of a parse
 * diagnostic's source, the message text for each kind, and equality. The parse diagnostic is held
 * through a shared_ptr to const, so copies of an error share one diagnostic. with_source therefore
 * makes a fresh diagnostic instead of modifying the shared one.
 */
#include "mib/error.hpp"

namespace quarvel::mib {

MibError MibError::io(std::filesystem::path path, std::error_code source) {
    MibError error{Kind::Io, {}};
    error.path_ = std::move(path);
    error.io_error_ = source;
    return error;
}

MibError MibError::parse(Diagnostic diagnostic) {
    MibError error{Kind::Parse, {}};
    error.diagnostic_ = std::make_shared<const Diagnostic>(std::move(diagnostic));
    return error;
}

MibError MibError::with_source(std::string label) && {
    if (kind_ != Kind::Parse) {
        return std::move(*this);
    }
    // Copies the shared diagnostic so that other copies of this error keep the old label.
    Diagnostic diagnostic = *diagnostic_;
    diagnostic.source = std::move(label);
    return parse(std::move(diagnostic));
}

std::string MibError::message() const {
    switch (kind_) {
    case Kind::Io:
        return fmt::format("could not read MIB {}: {}", path_.string(), io_error_.message());
    case Kind::Parse:
        // For example, an encoding failure renders as "<bytes>:1:1: invalid UTF-8 MIB".
        return fmt::format("{}:{}:{}: {}", diagnostic_->source, diagnostic_->line,
                           diagnostic_->column, diagnostic_->message);
    case Kind::ModuleNotLoaded:
        return "MIB module is not loaded: " + text_;
    case Kind::SymbolNotFound:
        return "MIB symbol was not found: " + text_;
    case Kind::AmbiguousSymbol:
        return "MIB symbol is ambiguous: " + text_;
    case Kind::InvalidSymbolicOid:
        return "invalid symbolic OID: " + text_;
    case Kind::InvalidModuleId:
        return "module ID is not valid";
    }
    // Reached only for a kind value outside the enumerators, giving an empty message.
    return {};
}

bool operator==(const MibError& a, const MibError& b) {
    // Diagnostics compare equal when both are null, or both point to the same object, or both
    // point to equal values; exactly one null counts as different.
    bool same_diagnostic = a.diagnostic_ == b.diagnostic_ ||
                           (a.diagnostic_ && b.diagnostic_ && *a.diagnostic_ == *b.diagnostic_);
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.path_ == b.path_ &&
           a.io_error_ == b.io_error_ && same_diagnostic;
}

std::ostream& operator<<(std::ostream& out, const MibError& error) {
    return out << error.message();
}

} // namespace quarvel::mib

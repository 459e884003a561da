/*
 * Splits decoded MIB text into tokens with 1-based line and column positions, re-encoding each
 * token's text as UTF-8. The Lexer walks the code points once. Newlines and white space only move
 * the position, and "--" starts a comment that runs to the end of the line. A quoted string
 * becomes one quoted token, "::=" and ".." are single tokens, and each listed punctuation mark is
 * its own token. Any other run of characters forms a word. lex wraps this and turns an
 * unterminated string into a Syntax diagnostic at the opening quote.
 */
#include "mib/lexer.hpp"

#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::mib {
namespace {

bool is_single_punctuation(char32_t c) {
    switch (c) {
    case '(':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '=':
    case '[':
    case ']':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

class Lexer {
public:
    explicit Lexer(std::u32string_view text) : text_(text) {}

    // Returns false at an unterminated quoted string, leaving the position at its quote.
    bool run(std::vector<Token>& tokens) {
        while (i_ < text_.size()) {
            char32_t c = text_[i_];
            if (c == '\n') {
                ++line_, column_ = 1, ++i_;
            } else if (snmp::is_white_space(c)) {
                // A tab counts as a single column, like any other white space.
                ++column_, ++i_;
            } else if (c == '-' && at(i_ + 1) == '-') {
                // The comment stops before the newline, so the newline branch still advances the
                // line.
                while (i_ < text_.size() && text_[i_] != '\n') {
                    ++i_;
                }
            } else if (c == '"') {
                if (!quoted(tokens)) {
                    return false;
                }
            } else if (c == ':' && at(i_ + 1) == ':' && at(i_ + 2) == '=') {
                emit(tokens, 3);
            } else if (c == '.' && at(i_ + 1) == '.') {
                emit(tokens, 2);
            } else if (is_single_punctuation(c)) {
                emit(tokens, 1);
            } else {
                // A word starts at any character not matched above and continues while is_word
                // holds. So "a-b" is one word, while "ab--c" gives "ab" followed by a comment.
                std::size_t end = i_ + 1;
                while (end < text_.size() && is_word(end)) {
                    ++end;
                }
                emit(tokens, end - i_);
            }
        }
        return true;
    }

    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return column_; }

private:
    char32_t at(std::size_t i) const { return i < text_.size() ? text_[i] : U'\0'; }

    bool is_word(std::size_t i) const {
        char32_t c = text_[i];
        return !snmp::is_white_space(c) && c != '"' && !is_single_punctuation(c) &&
               !(c == '-' && at(i + 1) == '-');
    }

    // The column advances by code points, not UTF-8 bytes, so a non-ASCII character counts as one
    // column.
    void emit(std::vector<Token>& tokens, std::size_t length) {
        Token token;
        token.line = line_;
        token.column = column_;
        for (char32_t c : text_.substr(i_, length)) {
            snmp::append_utf8(token.text, c);
        }
        tokens.push_back(std::move(token));
        i_ += length;
        column_ += length;
    }

    bool quoted(std::vector<Token>& tokens) {
        Token token;
        token.line = line_;
        token.column = column_;
        token.quoted = true;
        // A string ends at the next '"', keeping everything between the quotes verbatim, newlines
        // included. So "a""b" yields two quoted tokens, "a" and "b".
        std::size_t end = text_.find(U'"', i_ + 1);
        if (end == std::u32string_view::npos) {
            return false;
        }
        // The column counts the opening quote, each character and the closing quote, while a
        // newline inside the string resets it to 1.
        ++column_;
        for (char32_t c : text_.substr(i_ + 1, end - i_ - 1)) {
            snmp::append_utf8(token.text, c);
            if (c == '\n') {
                ++line_, column_ = 1;
            } else {
                ++column_;
            }
        }
        ++column_;
        i_ = end + 1;
        tokens.push_back(std::move(token));
        return true;
    }

    std::u32string_view text_;
    std::size_t i_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
};

} // namespace

// Only unquoted tokens can match, and case is ignored, so "object-type" matches OBJECT-TYPE.
bool Token::keyword(std::string_view word) const {
    return !quoted && snmp::equals_ignoring_ascii_case(text, word);
}

MibResult<std::vector<Token>> lex(std::string_view source, std::optional<std::string> module,
                                  std::u32string_view text) {
    std::vector<Token> tokens;
    Lexer lexer(text);
    if (!lexer.run(tokens)) {
        return std::unexpected(MibError::parse(make_diagnostic(
            "unterminated quoted string", std::string(source), std::move(module), lexer.line(),
            lexer.column(), Severity::Error, DiagnosticKind::Syntax)));
    }
    return tokens;
}

} // namespace quarvel::mib

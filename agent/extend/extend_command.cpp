/*
 * Turns an extension row into the program and arguments to run, and converts a finished command's
 * standard output into the cached output record. It also decides when a row is due to run. Shell
 * rows pass their text to /bin/sh -c. Exec rows have their args split into words by WordSplitter,
 * a state machine fed one character at a time. Output is split on newlines, and the number of
 * lines, the line length and the full text are each capped by the header's limits.
 */
#include "agent/extend/extend_command.hpp"

#include <algorithm>

#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend {
namespace {

constexpr const char* unfinished_text = "extension arguments contain an unfinished quote or escape";

// Splits exec args into words: white space separates words outside quotes; single quotes take
// everything literally up to the next single quote; double quotes run to the next unescaped
// double quote, a backslash inside escaping the next character; a backslash outside quotes takes
// the next character literally. Any quote or escape opens a word, so "" alone is an empty word.
class WordSplitter {
public:
    // Example: a 'b c' "" gives the words "a", "b c" and an empty word, because the closing quote
    // leaves open_ set until the end. An unclosed quote or a trailing backslash leaves state set,
    // and the call returns InvalidValue.
    ManagedResult<std::vector<std::string>> split(std::string_view text) {
        while (!text.empty()) {
            const auto length = next_length(text);
            const auto piece = text.substr(0, length);
            text.remove_prefix(length);
            take(piece);
        }
        if (quote_ != 0 || escaped_) {
            return std::unexpected(ManagedObjectError::invalid_value(unfinished_text));
        }
        close_word();
        return std::move(words_);
    }

private:
    static std::size_t next_length(std::string_view text) {
        const auto decoded = snmp::decode_utf8(text);
        // Invalid UTF-8 falls back to a single byte, so the loop always advances and stray bytes
        // are copied into the word.
        return decoded ? decoded->length : 1;
    }

    static bool white(std::string_view piece) {
        const auto decoded = snmp::decode_utf8(piece);
        return decoded && snmp::is_white_space(decoded->value);
    }

    void take(std::string_view piece) {
        // An escaped piece is taken literally whatever it is, including a quote or white space.
        if (escaped_) {
            escaped_ = false;
            append(piece);
            return;
        }
        if (quote_ == '\'') {
            // A backslash is plain text inside single quotes, which is why this branch comes
            // before the backslash check.
            if (piece == "'") {
                quote_ = 0;
            } else {
                append(piece);
            }
            return;
        }
        // This check runs before the double-quote branch, so inside double quotes a backslash
        // escapes the next piece, such as \".
        if (piece == "\\") {
            escaped_ = true;
            open_ = true;
            return;
        }
        if (quote_ == '"') {
            if (piece == "\"") {
                quote_ = 0;
            } else {
                append(piece);
            }
            return;
        }
        if (piece == "'" || piece == "\"") {
            quote_ = piece[0];
            open_ = true;
            return;
        }
        if (white(piece)) {
            close_word();
            return;
        }
        append(piece);
    }

    void append(std::string_view piece) {
        word_ += piece;
        open_ = true;
    }

    void close_word() {
        if (open_) {
            words_.push_back(std::move(word_));
            // A moved-from string is in an unspecified state, so clearing it makes the next word
            // start empty.
            word_.clear();
            open_ = false;
        }
    }

    std::vector<std::string> words_;
    std::string word_;
    bool open_ = false;
    bool escaped_ = false;
    char quote_ = 0;
};

} // namespace

ManagedResult<CommandInvocation> command_invocation(const ExtendRow& row) {
    if (row.exec_type == config::ExtendExecType::Shell) {
        auto script = row.command;
        // Args made only of Unicode white space are left off, so the script is exactly the
        // command.
        if (!snmp::trim_unicode(row.args).empty()) {
            script += ' ';
            script += row.args;
        }
        return CommandInvocation{"/bin/sh", {"-c", std::move(script)}};
    }
    QUARVEL_TRY_ASSIGN(auto words, WordSplitter().split(row.args));
    return CommandInvocation{row.command, std::move(words)};
}

ExtendOutput output_from_stdout(std::span<const std::uint8_t> stdout_bytes, std::int32_t result,
                                std::uint64_t generation, Clock::time_point now) {
    ExtendOutput output;
    output.updated_at = now;
    output.generation = generation;
    output.result = result;
    std::size_t start = 0;
    for (;;) {
        const auto rest = stdout_bytes.subspan(start);
        const auto length = static_cast<std::size_t>(std::ranges::find(rest, '\n') - rest.begin());
        const bool last = length == rest.size();
        auto piece = rest.first(length);
        if (!piece.empty() && piece.back() == '\r') {
            piece = piece.first(piece.size() - 1);
        }
        // A final empty piece is dropped. So "a\r\nb\n" gives the lines "a" and "b", "a\n\nb"
        // keeps its empty middle line, and empty output gives no lines.
        if (last && piece.empty()) {
            break;
        }
        // Lines past max_lines are still scanned but not kept, and each kept line is cut to
        // max_line_bytes.
        if (output.lines.size() < max_lines) {
            piece = piece.first(std::min(piece.size(), max_line_bytes));
            output.lines.emplace_back(piece.begin(), piece.end());
        }
        if (last) {
            break;
        }
        start += length + 1;
    }
    if (!output.lines.empty()) {
        output.first_line = output.lines.front();
    }
    // full is the raw output, newlines included, cut to max_full_bytes.
    const auto full = stdout_bytes.first(std::min(stdout_bytes.size(), max_full_bytes));
    output.full.assign(full.begin(), full.end());
    return output;
}

ExtendOutput failed_run_output(std::uint64_t generation, Clock::time_point now) {
    ExtendOutput output;
    // Only the time and generation are set. Because updated_at is set, the cache timer restarts as
    // it would after a successful run.
    output.updated_at = now;
    output.generation = generation;
    return output;
}

bool output_cache_expired(const ExtendRow& row, Clock::time_point now) {
    if (row.run_type == config::ExtendRunType::RunOnSet) {
        return false;
    }
    // A cache time of 0 or less makes every read due. A missing updated_at means the row has never
    // run.
    if (row.cache_time <= 0 || !row.output.updated_at) {
        return true;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now - *row.output.updated_at);
    // duration_cast truncates. With cache_time 5, a run 4.9 s ago counts as 4 s and is not
    // expired, while 5 s or more is.
    return elapsed.count() >= row.cache_time;
}

bool needs_run(const ExtendRow& row, bool force, Clock::time_point now) {
    if (!row.active()) {
        return false;
    }
    // A forced trigger runs only run-on-set rows and ignores the cache. An unforced read runs only
    // expired rows, and run-on-set rows never expire.
    return force ? row.run_type == config::ExtendRunType::RunOnSet : output_cache_expired(row, now);
}

} // namespace quarvel::agent::extend

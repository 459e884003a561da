/*
 * Parses the program's arguments into Options, or into an early exit that carries standard output,
 * standard error and a status. ArgumentWalk keeps a cursor. An option that takes a value pulls the
 * next argument through next, which moves the cursor, so the loop's advance then skips the
 * consumed value. Path values are taken as raw bytes; other values must be valid UTF-8 and pass a
 * parser whose error text becomes the message. A failure exits with status 2, help and version
 * exit with 0, and --service is accepted during the walk but refused after it.
 */
#include "agent/app/command_line.hpp"

#include <optional>

#include <fmt/format.h>

#include "agent/config/readers.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::app {

namespace {

// Inclusive bounds that parse_bounded checks for --log-max-size and --log-max-files.
constexpr std::uint64_t min_log_size = 1024;
constexpr std::uint64_t max_log_size = 1099511627776;
constexpr std::uint64_t min_log_files = 1;
constexpr std::uint64_t max_log_files = 100;

using Message = std::string;

// The arguments with a cursor; `next` hands out the argument after the current one.
class ArgumentWalk {
public:
    explicit ArgumentWalk(std::span<const std::string> arguments) : arguments_(arguments) {}

    // The walk ends once the cursor passes the last argument.
    bool done() const { return position_ >= arguments_.size(); }
    const std::string& current() const { return arguments_[position_]; }
    void advance() { ++position_; }
    // Returns null without moving when the current argument is the last one; otherwise moves onto
    // the next argument and returns it. For example, with {"-c"} the cursor is at 0 and 0 + 1 >=
    // 1, so null.
    const std::string* next() {
        if (position_ + 1 >= arguments_.size()) {
            return nullptr;
        }
        return &arguments_[++position_];
    }

private:
    std::span<const std::string> arguments_;
    std::size_t position_ = 0;
};

// The option's value taken whole as bytes.
std::expected<std::string, Message> required_bytes(ArgumentWalk& walk, std::string_view option) {
    // The value is taken unchecked, even if it starts with a dash: "--log-file --help" uses
    // "--help" as the path.
    const auto* value = walk.next();
    if (value == nullptr) {
        return std::unexpected(fmt::format("{} requires a value", option));
    }
    return *value;
}

// A missing value is reported before any UTF-8 check can run.
std::expected<std::string, Message> required_string(ArgumentWalk& walk, std::string_view option) {
    auto value = required_bytes(walk, option);
    if (value && !snmp::is_valid_utf8(*value)) {
        return std::unexpected(fmt::format("{} requires a valid Unicode value", option));
    }
    return value;
}

// Stores the option's value as a path; the message when it is missing.
template <typename Target>
std::optional<Message> take_path(ArgumentWalk& walk, std::string_view option, Target& target) {
    // No UTF-8 check, so paths whose bytes are not valid Unicode are accepted.
    auto value = required_bytes(walk, option);
    if (!value) {
        return value.error();
    }
    target = std::filesystem::path(std::move(*value));
    return std::nullopt;
}

// A trimmed unsigned decimal count for `option` within [minimum, maximum].
std::expected<std::uint64_t, Message> parse_bounded(std::string_view option, std::string_view text,
                                                    std::uint64_t minimum, std::uint64_t maximum) {
    // The text is trimmed first, so " 5 " parses as 5. "0" for --log-max-files parses but fails
    // the range check with "must be between 1 and 100".
    const auto value = config::parse_integer<std::uint64_t>(snmp::trim_unicode(text));
    if (!value) {
        return std::unexpected(fmt::format("invalid {}: {}", option, value.error()));
    }
    // Both ends are inclusive.
    if (*value < minimum || *value > maximum) {
        return std::unexpected(
            fmt::format("{} must be between {} and {}", option, minimum, maximum));
    }
    return *value;
}

std::expected<std::uint64_t, Message> parse_log_max_files(std::string_view text) {
    return parse_bounded("--log-max-files", text, min_log_files, max_log_files);
}

// Runs `parse` on the option's value and stores the result; the message of the first failure.
template <typename Parse, typename Target>
std::optional<Message> take_value(ArgumentWalk& walk, std::string_view option, Parse parse,
                                  Target& target) {
    // A missing value or one that is not valid UTF-8 is reported before the parser runs.
    const auto text = required_string(walk, option);
    if (!text) {
        return text.error();
    }
    auto value = parse(*text);
    if (!value) {
        // The parser's error is converted to the walk's message type.
        return Message(value.error());
    }
    target = std::move(*value);
    return std::nullopt;
}

// The configuration error's display text as the walk's message.
template <typename T>
std::expected<T, Message> with_message(Result<T> parsed) {
    // Keeps the configuration error's message text only.
    if (!parsed) {
        return std::unexpected(parsed.error().message());
    }
    return *parsed;
}

CommandLineExit finish(std::string standard_output, std::string standard_error, int status) {
    return {std::move(standard_output), std::move(standard_error), status};
}

// Prints the usage text on standard output and "program: message" on standard error, with status
// 2.
CommandLineExit usage_error(std::string_view message) {
    return finish(usage_text(), fmt::format("{}: {}\n", program_name, message), 2);
}

} // namespace

std::string usage_text() {
    return fmt::format("{} {}\n", product_name, product_version) +
           "Usage: quarvel-snmp-agent [OPTIONS] [CONFIG]\n"
           "\n"
           "Options:\n"
           "-c, --config PATH   Use the specified SnmpAgent.xml file\n"
           "--check-config Validate the configuration and exit\n"
           "--service      Run under the Windows Service Control Manager\n"
           "--log-level LEVEL Override logging.level for this process\n"
           "--log-destination DEST Override logging.destination: stderr, file, or syslog\n"
           "--log-file PATH Override logging.filePath for this process\n"
           "--log-max-size BYTES Override logging.maxFileSizeBytes for this process\n"
           "--log-max-files COUNT Override logging.maxFiles for this process\n"
           "-h, --help         Show this help\n"
           "-V, --version      Show the version\n";
}

// The configuration path is kept in a local optional so that a second positional argument can be
// detected; the default in Options is kept when none is given.
std::expected<Options, CommandLineExit> parse_command_line(std::span<const std::string> arguments) {
    Options options;
    std::optional<std::filesystem::path> config_path;
    bool service = false;
    auto& logging = options.logging;
    for (ArgumentWalk walk(arguments); !walk.done(); walk.advance()) {
        const auto& argument = walk.current();
        std::optional<Message> failure;
        // A non-UTF-8 argument is taken as the configuration path before any option matching, even
        // if it starts with a dash. It is an error if a path is already set, whether by a
        // positional argument or by -c.
        if (!snmp::is_valid_utf8(argument)) {
            if (config_path) {
                return std::unexpected(usage_error("an argument is not valid Unicode"));
            }
            config_path = argument;
        } else if (argument == "-c" || argument == "--config") {
            // -c overwrites an earlier path, so the last one wins; a positional argument after -c
            // is rejected as unexpected.
            failure = take_path(walk, "--config", config_path);
        } else if (argument == "--log-file") {
            failure = take_path(walk, argument, logging.file_path);
        } else if (argument == "--check-config") {
            options.check_config = true;
        } else if (argument == "--service") {
            service = true;
        } else if (argument == "--log-level") {
            failure = take_value(
                walk, argument,
                [](std::string_view text) {
                    return with_message(config::LoggingLevel::parse(text));
                },
                logging.level);
        } else if (argument == "--log-destination") {
            failure = take_value(
                walk, argument,
                [](std::string_view text) {
                    return with_message(config::LoggingDestination::parse(text));
                },
                logging.destination);
        } else if (argument == "--log-max-size") {
            failure = take_value(
                walk, argument,
                [](std::string_view text) {
                    return parse_bounded("--log-max-size", text, min_log_size, max_log_size);
                },
                logging.max_file_size_bytes);
        } else if (argument == "--log-max-files") {
            failure = take_value(walk, argument, parse_log_max_files, logging.max_files);
        } else if (argument == "-h" || argument == "--help") {
            // Help and version exit at once with status 0, ignoring any arguments after them.
            return std::unexpected(finish(usage_text(), "", 0));
        } else if (argument == "-V" || argument == "--version") {
            return std::unexpected(
                finish(fmt::format("{} {}\n", product_name, product_version), "", 0));
        } else if (argument.starts_with("-")) {
            failure = fmt::format("unknown option: {}", argument);
        } else if (config_path) {
            failure = fmt::format("unexpected argument: {}", argument);
        } else {
            config_path = argument;
        }
        if (failure) {
            return std::unexpected(usage_error(*failure));
        }
    }
    // --service is refused only after the walk, so argument errors are reported first.
    if (service) {
        return std::unexpected(finish(
            "", fmt::format("{}: --service is supported only on Windows\n", program_name), 2));
    }
    // The default path is replaced only when one was given.
    if (config_path) {
        options.config_path = std::move(*config_path);
    }
    return options;
}

} // namespace quarvel::agent::app

/*
 * Checks a SET on the extension configuration table and turns it into a PreparedExtendSet.
 * Bindings are grouped by token, then Preparation applies each token's columns to a private copy
 * of the store's rows, checks the command rules, settles the RowStatus and collects run-command
 * tokens; the first refusal stops the whole SET. PreparedExtendSet then reserves trigger-queue
 * places in commit, installs the rows through PreparedStateSet and sends the tokens in
 * after_commit. During preparation the only shared thing that changes is the store's epoch
 * counter.
 */
#include "agent/extend/extend_set.hpp"

#include <array>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "agent/config/managed_block.hpp"
#include "agent/extend/extend_instances.hpp"
#include "agent/framework/rows/row_status.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend {
namespace {

using snmp::ErrorStatus;

// The byte limit for a token and for each text column, so a 256-byte value is refused.
constexpr std::size_t max_text_bytes = 255;

// The refusal for a binding that names an absent token without a status that creates_row accepts.
constexpr const char* new_row_text = "new extension rows require createAndGo or createAndWait";
// Serves both as the not-ready refusal of extend_rules and as the refusal of check_command's
// second rule.
constexpr const char* needs_command_text = "active extension row requires a command";

// A new row is checked when it is added; a refusal names the status binding.
constexpr RowRules extend_rules{
    .new_row = nullptr,
    .not_ready = needs_command_text,
    .unrequested_settles = false,
    .not_in_service_needs_ready = true,
};

// The readiness test handed to settle_rows: a row is ready once its command is non-empty, whatever
// its args or exec type.
bool ready(const ExtendRow& row) {
    return !row.command.empty();
}

// One decoded binding. position is its 1-based place in the request, and value points into the
// caller's binding span, so it is used only while prepare_extend_set runs.
struct ColumnBinding {
    std::uint32_t position;
    std::uint32_t column;
    const snmp::Value* value;
};

// The bindings of each token in request order, the tokens in byte order.
using TokenBindings = std::map<Token, std::vector<ColumnBinding>>;

// Stops at the first binding whose name does not decode (NoCreation) or that names an output table
// (NotWritable), and reports i+1, so a bad third binding is refused at position 3. Each token
// keeps its bindings in request order, and that order later decides which of two bindings of one
// column wins.
ManagedResult<TokenBindings> group_by_token(std::span<const snmp::VarBind> bindings) {
    TokenBindings grouped;
    for (std::uint32_t i = 0; i < bindings.size(); ++i) {
        const auto position = i + 1;
        auto instance = decode_instance(bindings[i].name);
        if (!instance) {
            return std::unexpected(
                set_error(ErrorStatus::NoCreation, position, "invalid extension instance"));
        }
        if (instance->table != ExtendTable::Config) {
            return std::unexpected(
                set_error(ErrorStatus::NotWritable, position, "output is read-only"));
        }
        grouped[std::move(instance->token)].push_back(
            {position, instance->column, &bindings[i].value});
    }
    return grouped;
}

// Returns the INTEGER payload; any other value type is WrongType at the binding's position, with
// the given text.
ManagedResult<std::int32_t> integer_value(const ColumnBinding& binding, const char* wrong_type) {
    const auto* number = binding.value->get_if<snmp::value::Integer>();
    if (number == nullptr) {
        return std::unexpected(set_error(ErrorStatus::WrongType, binding.position, wrong_type));
    }
    return number->value;
}

std::unexpected<ManagedObjectError> wrong_value(const ColumnBinding& binding, const char* text) {
    return std::unexpected(set_error(ErrorStatus::WrongValue, binding.position, text));
}

// What the bindings of one token ask besides their column values.
struct RowRequest {
    // destroy once a binding asks it, else the last status requested and its binding.
    PendingRow status;
    // The earliest positions of a command binding and of an exec-type binding for this token.
    // value_or keeps them fixed against later bindings, and check_command reports its refusals at
    // these positions.
    std::optional<std::uint32_t> first_command;
    std::optional<std::uint32_t> first_exec_type;
};

// Works on updated_, a copy of the state the SET started from, one token at a time. take_updated
// and take_run_tokens act on an rvalue and move their members out, so each is called once, after
// every token has been applied.
class Preparation {
public:
    // A store without a configuration file makes new rows volatile and refuses nonVolatile
    // storage.
    Preparation(const ExtendStore& store, ExtendState previous)
        : store_(store), file_backed_(store.config_file() != nullptr),
          updated_(std::move(previous)) {}

    ManagedResult<void> apply_token(const Token& token, const std::vector<ColumnBinding>& bindings);
    ExtendState take_updated() && { return std::move(updated_); }
    std::vector<Token> take_run_tokens() && { return std::move(run_tokens_); }

private:
    ManagedResult<ExtendRow*> row_for(const Token& token,
                                      const std::vector<ColumnBinding>& bindings);
    ManagedResult<void> apply_column(ExtendRow& row, const ColumnBinding& binding,
                                     RowRequest& request);
    ManagedResult<void> check_command(const ExtendRow& row, const RowRequest& request,
                                      std::uint32_t first_position) const;

    // Used for the row limit and for fresh epochs. Epochs taken for a SET that is later refused
    // are just skipped, since take_epoch never goes back.
    const ExtendStore& store_;
    bool file_backed_;
    ExtendState updated_;
    std::vector<Token> run_tokens_;
};

// An existing row is returned whatever its status bindings ask. For an absent token the first
// status binding decides. A missing status, a non-INTEGER one, one that does not map, or one
// creates_row rejects is NoCreation. A full table, for example 128 rows with max_entries 128, is
// ResourceUnavailable. Both are reported at the token's first position. The returned pointer stays
// valid while later tokens insert rows, since std::map nodes do not move.
ManagedResult<ExtendRow*> Preparation::row_for(const Token& token,
                                               const std::vector<ColumnBinding>& bindings) {
    const auto first = bindings.front().position;
    auto& rows = updated_.rows;
    if (auto found = rows.find(token); found != rows.end()) {
        return &found->second;
    }
    const auto status = std::ranges::find(bindings, column::status, &ColumnBinding::column);
    const auto* number =
        status == bindings.end() ? nullptr : status->value->get_if<snmp::value::Integer>();
    const auto requested = number == nullptr ? std::nullopt : row_status_from(number->value);
    if (!creates_row(requested)) {
        return std::unexpected(set_error(ErrorStatus::NoCreation, first, new_row_text));
    }
    if (rows.size() >= store_.settings().max_entries) {
        return std::unexpected(
            set_error(ErrorStatus::ResourceUnavailable, first, "extension row limit reached"));
    }
    ExtendRow row;
    row.token = token;
    row.storage_type = file_backed_ ? StorageType::non_volatile : StorageType::volatile_storage;
    // New rows start notReady; settle_rows applies the requested status afterwards.
    row.status = RowStatus::not_ready;
    row.epoch = store_.take_epoch();
    return &rows.emplace(token, std::move(row)).first->second;
}

// Writes one column into the row, so when one column has two bindings, the later one wins. Status
// is the exception: it is only recorded in request here and is applied later by settle_rows.
// Because of this, row.status still holds the row's status from before this SET.
ManagedResult<void> Preparation::apply_column(ExtendRow& row, const ColumnBinding& binding,
                                              RowRequest& request) {
    const auto position = binding.position;
    switch (binding.column) {
    case column::command: {
        request.first_command = request.first_command.value_or(position);
        QUARVEL_TRY_ASSIGN(row.command, utf8_value(*binding.value, position, "command"));
        return {};
    }
    case column::args: {
        QUARVEL_TRY_ASSIGN(row.args, utf8_value(*binding.value, position, "args"));
        return {};
    }
    case column::input: {
        QUARVEL_TRY_ASSIGN(row.input, utf8_value(*binding.value, position, "input"));
        return {};
    }
    case column::cache_time: {
        QUARVEL_TRY_ASSIGN(const auto seconds,
                           integer_value(binding, "cache time must be INTEGER"));
        // Accepts -1 and any non-negative count; -2 is WrongValue.
        if (seconds < -1) {
            return wrong_value(binding, "cache time must be -1 or non-negative");
        }
        row.cache_time = seconds;
        return {};
    }
    case column::exec_type: {
        request.first_exec_type = request.first_exec_type.value_or(position);
        QUARVEL_TRY_ASSIGN(const auto type, integer_value(binding, "exec type must be INTEGER"));
        if (type != 1 && type != 2) {
            return wrong_value(binding, "exec type must be exec(1) or shell(2)");
        }
        row.exec_type = static_cast<config::ExtendExecType>(type);
        return {};
    }
    case column::run_type: {
        QUARVEL_TRY_ASSIGN(const auto type, integer_value(binding, "run type must be INTEGER"));
        // run-command(3) is never stored into run_type, so it does not change the definition. It
        // needs the row to be run-on-set, with its pre-SET status active and its command, as set
        // so far, non-empty; a row created in the same SET is therefore refused. Each accepted
        // binding appends the token once more, so two such bindings queue it twice.
        if (type == 3) {
            if (row.run_type != config::ExtendRunType::RunOnSet || !row.active()) {
                return std::unexpected(set_error(ErrorStatus::InconsistentValue, position,
                                                 "run-command requires an active run-on-set "
                                                 "row"));
            }
            run_tokens_.push_back(row.token);
            return {};
        }
        if (type != 1 && type != 2) {
            return wrong_value(binding, "run type must be run-on-read(1), run-on-set(2), or "
                                        "run-command(3)");
        }
        row.run_type = static_cast<config::ExtendRunType>(type);
        return {};
    }
    case column::storage: {
        QUARVEL_TRY_ASSIGN(const auto type, integer_value(binding, "storage type must be INTEGER"));
        // Volatile is always accepted and nonVolatile only with a configuration file. Any other
        // value, permanent included, is WrongValue.
        if (type == std::to_underlying(StorageType::volatile_storage)) {
            row.storage_type = StorageType::volatile_storage;
            return {};
        }
        if (type != std::to_underlying(StorageType::non_volatile)) {
            return wrong_value(binding, "storage must be volatile(2) or nonVolatile(3)");
        }
        if (!file_backed_) {
            return std::unexpected(set_error(ErrorStatus::InconsistentValue, position,
                                             "nonVolatile storage requires a file-backed "
                                             "configuration"));
        }
        row.storage_type = StorageType::non_volatile;
        return {};
    }
    case column::status: {
        QUARVEL_TRY_ASSIGN(const auto number, integer_value(binding, "status must be INTEGER"));
        const auto status = requested_status_from(number);
        if (!status) {
            return wrong_value(binding, "unsupported RowStatus transition");
        }
        // destroy is sticky: once requested, the token's later status bindings are ignored;
        // otherwise the last status wins and its position is kept. createAndGo then destroy gives
        // destroy, and so does destroy then active.
        if (request.status.requested_status != RowStatus::destroy) {
            request.status.requested_status = status;
            request.status.position = position;
        }
        return {};
    }
    // Columns without a case here are NotWritable.
    default:
        return std::unexpected(
            set_error(ErrorStatus::NotWritable, position, "extension column is not writable"));
    }
}

// The exec-path rule, and the rule that an active row the file holds keeps a command when no
// status is requested (a file with an active row without one would not load).
ManagedResult<void> Preparation::check_command(const ExtendRow& row, const RowRequest& request,
                                               std::uint32_t first_position) const {
    const bool requested = request.status.requested_status.has_value();
    if (row.exec_type == config::ExtendExecType::Exec && !row.command.empty() &&
        !row.command.starts_with('/')) {
        // A row of exec type exec whose non-empty command does not start with '/' is refused,
        // whichever of its columns this SET changed. The blame goes to the first command binding,
        // else the first exec-type binding, else the status binding, else the token's first
        // binding. For example, a row holding "ls" whose SET only sets exec type exec at position
        // 2 is refused at position 2.
        const auto position = request.first_command.value_or(
            request.first_exec_type.value_or(requested ? request.status.position : first_position));
        return std::unexpected(
            set_error(ErrorStatus::WrongValue, position, "exec command must be an absolute path"));
    }
    if (!requested && row.status == RowStatus::active && row.command.empty() && file_backed_ &&
        row.storage_type == StorageType::non_volatile) {
        return std::unexpected(set_error(ErrorStatus::WrongValue,
                                         request.first_command.value_or(first_position),
                                         needs_command_text));
    }
    return {};
}

// Validates the token, finds or creates its row, applies the bindings in order, checks the command
// rules unless destroying, then settles the status. A token that is empty, longer than 255 bytes
// or not UTF-8 is NoCreation; one the configuration file cannot hold is WrongValue; both are
// reported at the first position.
ManagedResult<void> Preparation::apply_token(const Token& token,
                                             const std::vector<ColumnBinding>& bindings) {
    const auto first = bindings.front().position;
    if (token.empty() || token.size() > max_text_bytes || !snmp::is_valid_utf8(token)) {
        return std::unexpected(set_error(ErrorStatus::NoCreation, first,
                                         "extension token must contain 1 through 255 UTF-8 "
                                         "bytes"));
    }
    if (!config::check_xml_characters(token)) {
        return std::unexpected(set_error(ErrorStatus::WrongValue, first,
                                         "extension token holds characters the configuration "
                                         "file cannot hold"));
    }
    // Read before row_for, which inserts new rows, so the settle step learns whether the row
    // existed when the SET began.
    const bool existed = updated_.rows.contains(token);
    QUARVEL_TRY_ASSIGN(auto* row, row_for(token, bindings));
    // Checked after row_for, so a new token is never permanent, and a configured row refuses every
    // binding, status included.
    if (row->permanent) {
        return std::unexpected(set_error(ErrorStatus::NotWritable, first,
                                         "permanent XML extension rows cannot be modified"));
    }
    // This copy is kept so that, after the bindings are applied, the code can tell whether the
    // definition changed.
    const auto before = *row;
    RowRequest request;
    request.status.existed = existed;
    for (const auto& binding : bindings) {
        QUARVEL_TRY(apply_column(*row, binding, request));
    }
    const bool destroy = request.status.requested_status == RowStatus::destroy;
    if (!destroy) {
        QUARVEL_TRY(check_command(*row, request, first));
    }
    const std::array pending{std::pair{token, request.status}};
    QUARVEL_TRY(settle_rows(updated_.rows, pending, extend_rules, ready));
    // A changed definition clears the cached output and gives the row a new epoch, so store_output
    // discards a run still going for the old definition rather than storing its output here. A
    // destroy skips this.
    if (!destroy && !row->same_definition(before)) {
        row->output = ExtendOutput{};
        row->epoch = store_.take_epoch();
    }
    return {};
}

} // namespace

// Wraps the message as a SetFailed carrying the SNMP error status and the binding's position.
ManagedObjectError set_error(snmp::ErrorStatus status, std::uint32_t position,
                             std::string_view message) {
    return ManagedObjectError::set_failed(std::string(message), status, position);
}

// Checks in this order: OCTET STRING (else WrongType), at most 255 octets (else WrongLength),
// valid UTF-8, then characters the file can hold (both WrongValue). A 300-octet value is therefore
// WrongLength even if it is not UTF-8.
ManagedResult<std::string> utf8_value(const snmp::Value& value, std::uint32_t position,
                                      std::string_view label) {
    const auto* octets = value.get_if<snmp::value::OctetString>();
    if (octets == nullptr) {
        return std::unexpected(set_error(ErrorStatus::WrongType, position,
                                         fmt::format("{} must be an OCTET STRING", label)));
    }
    if (octets->octets.size() > max_text_bytes) {
        return std::unexpected(set_error(ErrorStatus::WrongLength, position,
                                         fmt::format("{} exceeds 255 octets", label)));
    }
    std::string text(octets->octets.begin(), octets->octets.end());
    if (!snmp::is_valid_utf8(text)) {
        return std::unexpected(set_error(ErrorStatus::WrongValue, position,
                                         fmt::format("{} must contain UTF-8", label)));
    }
    if (!config::check_xml_characters(text)) {
        return std::unexpected(set_error(
            ErrorStatus::WrongValue, position,
            fmt::format("{} holds characters the configuration file cannot hold", label)));
    }
    return text;
}

// Copies the current state once as previous. Preparation receives its own copy, so previous
// remains the pre-SET state that undo puts back. Tokens are applied in map order, so run tokens
// come in token order and, within a token, in binding order.
ManagedResult<std::unique_ptr<PreparedExtendSet>>
prepare_extend_set(std::shared_ptr<ExtendStore> store, std::span<const snmp::VarBind> bindings) {
    QUARVEL_TRY_ASSIGN(const auto grouped, group_by_token(bindings));
    auto previous = *store->current();
    Preparation preparation(*store, previous);
    for (const auto& [token, token_bindings] : grouped) {
        QUARVEL_TRY(preparation.apply_token(token, token_bindings));
    }
    auto run_tokens = std::move(preparation).take_run_tokens();
    auto updated = std::move(preparation).take_updated();
    return std::make_unique<PreparedExtendSet>(std::move(store), std::move(previous),
                                               std::move(updated), std::move(run_tokens));
}

// rows_ is declared before store_ and so is initialised first, from store while it still holds the
// pointer; store_ then takes that pointer by move. Swapping the two declarations would hand rows_
// an empty pointer.
PreparedExtendSet::PreparedExtendSet(std::shared_ptr<ExtendStore> store, ExtendState previous,
                                     ExtendState updated, std::vector<Token> run_tokens)
    : rows_(store, std::move(previous), std::move(updated)), store_(std::move(store)),
      run_tokens_(std::move(run_tokens)) {}

ManagedResult<void> PreparedExtendSet::commit() {
    // Cleared so a repeated commit does not keep places from an earlier attempt. Every place is
    // reserved before the rows are installed, so a full queue refuses the commit with
    // ResourceUnavailable before rows_.commit runs.
    slots_.clear();
    for (std::size_t i = 0; i < run_tokens_.size(); ++i) {
        auto slot = store_->trigger_sender().try_reserve();
        if (!slot) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        slots_.push_back(std::move(*slot));
    }
    return rows_.commit();
}

ManagedResult<void> PreparedExtendSet::undo() {
    return rows_.undo();
}

ManagedResult<void> PreparedExtendSet::after_commit() {
    // Both members are emptied by exchange, so a second call finds nothing to send. Tokens and
    // places pair up by index, with the i-th token sent through the i-th place.
    auto tokens = std::exchange(run_tokens_, {});
    auto slots = std::exchange(slots_, {});
    for (std::size_t i = 0; i < tokens.size() && i < slots.size(); ++i) {
        std::move(slots[i]).send(std::move(tokens[i]));
    }
    return {};
}

} // namespace quarvel::agent::extend

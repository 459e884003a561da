#include "agent/platform/process_table.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <ranges>
#include <unistd.h>

#include "agent/platform/host_files.hpp"
#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::platform {

namespace {

// The kernel's flag of a kernel thread in the stat file's flags field.
constexpr std::uint32_t kernel_thread_flag = 0x00200000;
// A stat line is far shorter; a longer one counts as unreadable.
constexpr std::size_t stat_limit = 4096;
constexpr std::size_t statm_limit = 256;
// Arguments are served cut to 128 octets: the first 4096 octets of a command line are plenty.
constexpr std::size_t arguments_limit = 4096;

// A process directory's name as a process id; nothing for any other entry.
std::optional<std::int32_t> process_id(std::string_view name) {
    std::int32_t pid = 0;
    const auto* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data(), end, pid);
    if (name.empty() || error != std::errc{} || stop != end || pid < 0) {
        return std::nullopt;
    }
    return pid;
}

// "<pid>/<file>", relative to the /proc descriptor.
std::string process_file(std::int32_t pid, std::string_view file) {
    auto path = std::to_string(pid);
    path += '/';
    path += file;
    return path;
}

// At most `limit` octets of a file under the /proc descriptor; nothing when it cannot be opened
// or read (the process exited), or is longer than `limit` when `whole` is asked.
std::optional<std::string> read_at(int proc, const std::string& path, std::size_t limit,
                                   bool whole) {
    const UniqueFd fd(::openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string text(limit + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const auto got = ::read(fd.get(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > limit && whole) {
        return std::nullopt;
    }
    text.resize(std::min(size, limit));
    return text;
}

std::string read_link_at(int proc, const std::string& path) {
    std::array<char, 4096> target{};
    const auto size = ::readlinkat(proc, path.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) == target.size()) {
        return {};
    }
    return {target.data(), static_cast<std::size_t>(size)};
}

// The NUL-separated arguments of a command line.
std::vector<std::string> split_arguments(std::string_view line) {
    if (line.ends_with('\0')) {
        line.remove_suffix(1);
    }
    std::vector<std::string> arguments;
    if (line.empty()) {
        return arguments;
    }
    for (const auto argument : std::views::split(line, '\0')) {
        arguments.emplace_back(argument.begin(), argument.end());
    }
    return arguments;
}

// The exact resident pages from statm; the stat file's figure lags behind by up to the kernel's
// per-CPU counter batches.
std::optional<std::uint64_t> resident_pages(int proc, std::int32_t pid) {
    const auto line = read_at(proc, process_file(pid, "statm"), statm_limit, true);
    if (!line) {
        return std::nullopt;
    }
    auto fields = std::views::split(std::string_view(*line), ' ');
    auto field = std::ranges::next(fields.begin(), 1, fields.end());
    if (field == fields.end()) {
        return std::nullopt;
    }
    return parse_decimal(trim_ascii(std::string_view((*field).begin(), (*field).end())));
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::uint64_t page_size() {
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcessStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    // Fields counted from 1 after the ")": 1 state, 7 flags, 12 utime, 13 stime, 20 start time,
    // 22 resident pages.
    std::array<std::string_view, 22> fields{};
    std::size_t count = 0;
    for (const auto field : std::views::split(line.substr(close + 1), ' ')) {
        if (count == fields.size()) {
            break;
        }
        if (!field.empty()) {
            fields[count++] = std::string_view(field.begin(), field.end());
        }
    }
    if (count < fields.size() || fields[0].size() != 1) {
        return std::nullopt;
    }
    const auto flags = parse_decimal(fields[6]);
    const auto user = parse_decimal(fields[11]);
    const auto system = parse_decimal(fields[12]);
    const auto start = parse_decimal(fields[19]);
    const auto resident = parse_decimal(trim_ascii(fields[21]));
    if (!flags || !user || !system || !start || !resident) {
        return std::nullopt;
    }
    stat.state = fields[0][0];
    stat.flags = static_cast<std::uint32_t>(*flags);
    if (*user <= std::numeric_limits<std::uint64_t>::max() - *system) {
        stat.cpu_ticks = *user + *system;
    }
    stat.start_time = *start;
    stat.resident_pages = *resident;
    return stat;
}

ProcessTable::Constants ProcessTable::read_constants(int proc, std::int32_t pid,
                                                     const ProcessStat& stat) const {
    Constants constants;
    constants.start_time = stat.start_time;
    constants.name = stat.name;
    constants.path = read_link_at(proc, process_file(pid, "exe"));
    if (detail_ == ProcessDetail::ColumnsAndArguments) {
        const auto line = read_at(proc, process_file(pid, "cmdline"), arguments_limit, false);
        constants.arguments = split_arguments(line.value_or(""));
    }
    return constants;
}

std::optional<ProcessEntry>
ProcessTable::read_process(int proc, std::int32_t pid,
                           std::unordered_map<std::int32_t, Constants>& seen) {
    if (detail_ == ProcessDetail::Ids) {
        ProcessEntry entry;
        entry.pid = pid;
        return entry;
    }
    const auto line = read_at(proc, process_file(pid, "stat"), stat_limit, true);
    const auto stat = line ? parse_process_stat(*line) : std::nullopt;
    if (!stat) {
        return std::nullopt;
    }
    // The same process as at the last refresh when its start time and name are unchanged (an
    // exec changes the name).
    const auto known = constants_.find(pid);
    const bool same = known != constants_.end() && known->second.start_time == stat->start_time &&
                      known->second.name == stat->name;
    auto constants = same ? std::move(known->second) : read_constants(proc, pid, *stat);
    const auto& kept = seen.insert_or_assign(pid, std::move(constants)).first->second;
    ProcessEntry entry;
    entry.pid = pid;
    entry.name = stat->name;
    entry.path = kept.path;
    entry.arguments = kept.arguments;
    entry.memory = resident_pages(proc, pid).value_or(stat->resident_pages) * page_size();
    entry.cpu_ticks = stat->cpu_ticks;
    entry.state = stat->state;
    entry.kernel_thread = (stat->flags & kernel_thread_flag) != 0;
    return entry;
}

void ProcessTable::refresh() {
    entries_.clear();
    std::unordered_map<std::int32_t, Constants> seen;
    const auto proc_path = root_ / "proc";
    const int proc = ::open(proc_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        constants_.clear();
        return;
    }
    // The stream owns the descriptor and closes it.
    const std::unique_ptr<DIR, CloseDir> listing(::fdopendir(proc));
    if (!listing) {
        ::close(proc);
        constants_.clear();
        return;
    }
    while (const auto* entry = ::readdir(listing.get())) {
        const auto pid = process_id(entry->d_name);
        if (!pid) {
            continue;
        }
        if (auto process = read_process(proc, *pid, seen)) {
            entries_.push_back(std::move(*process));
        }
    }
    // Processes not seen in this pass have exited: their constants go with them.
    constants_ = std::move(seen);
    std::ranges::sort(entries_, {}, &ProcessEntry::pid);
}

} // namespace quarvel::agent::platform

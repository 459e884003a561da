#include "agent/platform/process_table.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits>
#include <span>
#include <unistd.h>

#include "agent/platform/directory_listing.hpp"
#include "agent/platform/host_files.hpp"
#include "agent/platform/unique_fd.hpp"
#include "snmp/text.hpp"

namespace quarvel::agent::platform {

namespace {

// The kernel's flag of a kernel thread in the stat file's flags field.
constexpr std::uint32_t kernel_thread_flag = 0x00200000;
// A stat line is far shorter; a longer one counts as unreadable.
constexpr std::size_t stat_limit = 4096;
constexpr std::size_t statm_limit = 256;
// The first read of a command line, and the room that holds what is kept of it.
constexpr std::size_t command_line_read = 4096;
// The kernel refuses an argument longer than 32 pages at exec, so argv[0] ends within them.
constexpr std::size_t argument_pages = 32;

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

// "<pid>/<file>", relative to the /proc descriptor, built without allocating.
class ProcessFile {
public:
    ProcessFile(std::int32_t pid, std::string_view file) {
        auto* end = std::to_chars(text_.data(), text_.data() + text_.size(), pid).ptr;
        *end++ = '/';
        end = std::ranges::copy(file, end).out;
        *end = '\0';
    }
    const char* c_str() const { return text_.data(); }

private:
    // The longest id, "/", the longest file name ("cmdline") and the NUL fit.
    std::array<char, 24> text_;
};

std::uint64_t page_size() {
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// One read of `fd` into `buffer`, retried when interrupted; 0 at the end or on an error.
std::size_t read_once(int fd, std::span<char> buffer) {
    ssize_t got = -1;
    do {
        got = ::read(fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The command line `path` names under the /proc descriptor, in `buffer` (the class comment
// tells how far it is read). The kernel gives a command line in one read up to the size asked, so
// a read that leaves the buffer room holds all of it. When a full buffer holds fewer than
// `wanted` octets after argv[0], argv[0] is cut to leave room for its NUL and those octets, and
// reading goes on past its rest until they are held, the line ends, or the longest argv[0] exec
// allows and those octets were read. `wanted` is less than the buffer. Empty when the file cannot
// be read (the process exited).
std::string_view read_command_line(int proc, const char* path, std::span<char> buffer,
                                   std::size_t wanted) {
    const UniqueFd fd(::openat(proc, path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return {};
    }
    auto read_total = read_once(fd.get(), buffer);
    const std::string_view first(buffer.data(), read_total);
    if (read_total < buffer.size()) {
        return first;
    }
    const auto program_end = first.find('\0');
    if (program_end != std::string_view::npos && read_total - program_end - 1 >= wanted) {
        return first;
    }
    const auto parameters = buffer.size() - wanted;
    buffer[parameters - 1] = '\0';
    auto* held = buffer.data() + parameters;
    bool program_ended = program_end != std::string_view::npos;
    if (program_ended) {
        // Moved towards the front: what follows argv[0] starts after its cut.
        held = std::ranges::copy(first.substr(program_end + 1), held).out;
    }
    auto* const full = buffer.data() + buffer.size();
    const auto limit = argument_pages * page_size() + wanted;
    std::array<char, command_line_read> chunk;
    while (held < full && read_total < limit) {
        const auto got =
            read_once(fd.get(), std::span(chunk).first(std::min(chunk.size(), limit - read_total)));
        if (got == 0) {
            break;
        }
        read_total += got;
        std::string_view more(chunk.data(), got);
        if (!program_ended) {
            const auto end = more.find('\0');
            if (end == std::string_view::npos) {
                continue;
            }
            program_ended = true;
            more.remove_prefix(end + 1);
        }
        held = std::ranges::copy(more.substr(0, static_cast<std::size_t>(full - held)), held).out;
    }
    return {buffer.data(), held};
}

// The NUL-separated arguments of a command line.
std::vector<std::string> split_arguments(std::string_view line) {
    if (line.ends_with('\0')) {
        line.remove_suffix(1);
    }
    std::vector<std::string> arguments;
    while (!line.empty()) {
        const auto end = line.find('\0');
        arguments.emplace_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    }
    return arguments;
}

// The exact resident pages from statm; the stat file's figure lags behind by up to the kernel's
// per-CPU counter batches.
std::optional<std::uint64_t> resident_pages(int proc, std::int32_t pid) {
    std::array<char, statm_limit + 1> buffer;
    const auto line = read_file_at(proc, ProcessFile(pid, "statm").c_str(), buffer);
    // "size resident shared ...": the second field.
    const auto first = line ? line->find(' ') : std::string_view::npos;
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto resident = line->substr(first + 1);
    return parse_decimal(snmp::trim_ascii(resident.substr(0, resident.find(' '))));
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
    // 22 resident pages; 24 start of code, 25 end of code, 26 start of stack.
    constexpr std::size_t required = 22;
    std::array<std::string_view, 26> fields;
    std::size_t count = 0;
    // Split by hand: find_first_of with a set of two scans the set for every octet.
    const auto blank = [](char octet) {
        return octet == ' ' || octet == '\n';
    };
    const auto* at = line.data() + close + 1;
    const auto* const end = line.data() + line.size();
    for (auto& field : fields) {
        at = std::find_if_not(at, end, blank);
        if (at == end) {
            break;
        }
        const auto* const field_end = std::find_if(at, end, blank);
        field = std::string_view(at, field_end);
        at = field_end;
        ++count;
    }
    if (count < required) {
        return std::nullopt;
    }
    if (fields[0].size() != 1) {
        return std::nullopt;
    }
    const auto flags = parse_decimal(fields[6]);
    const auto user = parse_decimal(fields[11]);
    const auto system = parse_decimal(fields[12]);
    const auto start = parse_decimal(fields[19]);
    const auto resident = parse_decimal(fields[21]);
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
    if (count == fields.size()) {
        const auto start_code = parse_decimal(fields[23]);
        const auto end_code = parse_decimal(fields[24]);
        const auto start_stack = parse_decimal(fields[25]);
        if (start_code && end_code && start_stack) {
            stat.image = {*start_code, *end_code, *start_stack};
        }
    }
    return stat;
}

void ProcessTable::read_constants(int proc, ProcessEntry& entry) const {
    entry.path = read_link_at(proc, ProcessFile(entry.pid, "exe").c_str());
    if (detail_ == ProcessDetail::ColumnsAndArguments) {
        std::array<char, command_line_read> buffer;
        entry.arguments = split_arguments(read_command_line(
            proc, ProcessFile(entry.pid, "cmdline").c_str(), buffer, parameter_octets_));
    }
}

ProcessEntry* ProcessTable::previous_entry(std::int32_t pid, const ProcessStat& stat) {
    const auto known = std::ranges::lower_bound(previous_, pid, {}, &ProcessEntry::pid);
    // The same program as at the last refresh when the start time, the name and the program
    // image are unchanged: an exec places a new image, whether or not it changes the name.
    if (known == previous_.end() || known->pid != pid || known->start_time != stat.start_time ||
        known->name != stat.name || (stat.image.shown() && stat.image != known->image)) {
        return nullptr;
    }
    return &*known;
}

void ProcessTable::read_process(int proc, std::int32_t pid) {
    if (detail_ == ProcessDetail::Ids) {
        entries_.emplace_back().pid = pid;
        return;
    }
    std::array<char, stat_limit + 1> buffer;
    const auto line = read_file_at(proc, ProcessFile(pid, "stat").c_str(), buffer);
    const auto stat = line ? parse_process_stat(*line) : std::nullopt;
    if (!stat) {
        return;
    }
    if (auto* known = previous_entry(pid, *stat)) {
        entries_.push_back(std::move(*known));
    } else {
        auto& entry = entries_.emplace_back();
        entry.pid = pid;
        entry.name = stat->name;
        entry.start_time = stat->start_time;
        entry.image = stat->image;
        read_constants(proc, entry);
    }
    auto& entry = entries_.back();
    entry.memory = resident_pages(proc, pid).value_or(stat->resident_pages) * page_size();
    entry.cpu_ticks = stat->cpu_ticks;
    entry.state = stat->state;
    entry.kernel_thread = (stat->flags & kernel_thread_flag) != 0;
}

void ProcessTable::refresh() {
    // The previous entries lend what never changes to the processes met again, then go; both
    // vectors keep their capacity from refresh to refresh.
    previous_.swap(entries_);
    entries_.clear();
    DirectoryListing listing(root_ / "proc");
    while (const char* name = listing.next()) {
        if (const auto pid = process_id(name)) {
            read_process(listing.fd(), *pid);
        }
    }
    previous_.clear();
    // /proc lists processes in ascending id order; another tree may not.
    if (!std::ranges::is_sorted(entries_, {}, &ProcessEntry::pid)) {
        std::ranges::sort(entries_, {}, &ProcessEntry::pid);
    }
}

} // namespace quarvel::agent::platform

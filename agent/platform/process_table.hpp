#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::agent::platform {

// What a refresh reads of each process: the ids alone (no file per process), the columns of the
// process's stat file, or those and its argument list.
enum class ProcessDetail : std::uint8_t { Ids, Columns, ColumnsAndArguments };

// Where exec placed a process's program: the start and end of its code and the start of its
// stack. Every exec places them anew (the stack at a random address), so a change tells that the
// process now runs another program, even one of the same name.
struct ProgramImage {
    std::uint64_t start_code = 0;
    std::uint64_t end_code = 0;
    std::uint64_t start_stack = 0;

    // The kernel shows no stack for a process without a memory map (a kernel thread, a zombie)
    // or one the reader may not inspect: the image then tells nothing.
    bool shown() const { return start_stack != 0; }

    friend bool operator==(const ProgramImage&, const ProgramImage&) = default;
};

// One process of the host's process table. Texts are the kernel's octets, not decoded.
struct ProcessEntry {
    std::int32_t pid = 0;
    std::string name;
    // The executable's path; empty when the kernel shows none (kernel threads, no permission).
    std::string path;
    // The command line's arguments, argv[0] first, as far as the table reads them: the last one
    // may be cut, and so may a long argv[0].
    std::vector<std::string> arguments;
    // Resident memory in octets.
    std::uint64_t memory = 0;
    // User plus system time in clock ticks; nothing when the sum overflows.
    std::optional<std::uint64_t> cpu_ticks;
    // Clock ticks from boot to the process's start: with the pid, it tells one process life from
    // the next.
    std::uint64_t start_time = 0;
    // The program image the path and arguments were read with.
    ProgramImage image;
    // The state letter of the stat file.
    char state = '?';
    bool kernel_thread = false;
};

// The fields of a /proc/<pid>/stat line that the table uses; the name is a view into the line.
struct ProcessStat {
    std::string_view name;
    char state = '?';
    std::uint32_t flags = 0;
    std::optional<std::uint64_t> cpu_ticks;
    std::uint64_t start_time = 0;
    std::uint64_t resident_pages = 0;
    ProgramImage image;
};

// Parses a stat line; the command name is what lies between the first "(" and the last ")", so
// names holding spaces and parentheses are read whole. Nothing when a field is missing; a line
// that ends before the program image leaves the image unshown.
std::optional<ProcessStat> parse_process_stat(std::string_view line);

// The host's processes, listed from the numeric directories of /proc under `root` ("/" on a real
// host; a fixture tree in tests) in one pass, every file opened relative to the /proc descriptor.
// Each refresh replaces the whole table: processes that have exited are dropped, and one that
// exits while it is read is skipped. What only an exec changes (the path and arguments) is read
// once per program a process runs: kept from the previous refresh while the process id, start
// time, name and program image stay the same.
//
// A command line is read once, 4096 octets, which holds all of an ordinary one. When that read
// leaves fewer than `parameter_octets` octets after argv[0] (a long program name), the name is
// cut and reading goes on past it until that many octets of the arguments after it (with the NULs
// between them) are held, the command line ends, or the read passed the kernel's limit on one
// argument at exec (32 pages) plus those octets. `parameter_octets` is at most 2048.
class ProcessTable {
public:
    explicit ProcessTable(std::filesystem::path root = "/",
                          ProcessDetail detail = ProcessDetail::Ids,
                          std::size_t parameter_octets = 0)
        : root_(std::move(root)), detail_(detail),
          parameter_octets_(std::min(parameter_octets, max_parameter_octets)) {}

    // Lists /proc again; an unreadable /proc leaves the table empty.
    void refresh();
    // In ascending process id order.
    const std::vector<ProcessEntry>& entries() const { return entries_; }

private:
    // Appends the entry of process `pid`, unless it exited before its stat file was read.
    void read_process(int proc, std::int32_t pid);
    // The previous refresh's entry of the process life `stat` shows; null for a new one.
    ProcessEntry* previous_entry(std::int32_t pid, const ProcessStat& stat);
    void read_constants(int proc, ProcessEntry& entry) const;

    static constexpr std::size_t max_parameter_octets = 2048;

    std::filesystem::path root_;
    ProcessDetail detail_;
    std::size_t parameter_octets_;
    std::vector<ProcessEntry> entries_;
    // The previous refresh's entries while a refresh runs, moved out as their processes are
    // met again; kept empty between refreshes for its capacity.
    std::vector<ProcessEntry> previous_;
};

} // namespace quarvel::agent::platform

// quarvel-snmp-agent: reads the command line, runs the agent in the foreground and turns the
// outcome into the exit status.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/app/command_line.hpp"
#include "agent/app/foreground.hpp"
#include "agent/core/log.hpp"
#include "agent/runtime/runtime.hpp"

namespace {

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    using namespace quarvel::agent;
    using namespace quarvel::agent::app;
    // A closed pipe on standard error or a socket must fail the write, not end the agent;
    // commands the agent starts get the default action back.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    auto options = parse_command_line(arguments);
    if (!options) {
        print(stderr, options.error().standard_error);
        print(stdout, options.error().standard_output);
        return options.error().status;
    }
    // One heap for all threads: a heap per thread keeps what each thread freed resident, many
    // times the live data at host scale, while the threads seldom allocate at once.
    ::mallopt(M_ARENA_MAX, 1);
    // Blocks of 1 MiB and more (a refreshed table's row and index arrays) are mapped apart and go
    // back to the kernel when freed. Left to itself the threshold rises to the largest block freed,
    // and such blocks then stay in the heap between refreshes, where the heap grows around them.
    // Smaller blocks stay in the heap: mapping each one apart costs a page fault per page on every
    // refresh.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Fixing that threshold fixes the trim threshold too; at its default of 128 KiB the top of the
    // heap would go back to the kernel after every refresh and be taken again by the next.
    ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    auto runtime = runtime::Runtime::create();
    if (!runtime) {
        print(stderr, fmt::format("{}: cannot create the asynchronous runtime: {}\n", program_name,
                                  runtime.error().message()));
        return 1;
    }
    const auto outcome = run_foreground(**runtime, std::move(*options));
    if (!outcome) {
        log::error(log::target_agent, "{} exited with an error: {}", product_name, outcome.error());
        print(stderr, fmt::format("{}: {}\n", program_name, outcome.error()));
        std::_Exit(1);
    }
    // The stopped agent's tasks were aborted; they end at their next suspension point and free
    // what they hold, unless one outlasts the grace.
    (*runtime)->drain(std::chrono::seconds(2));
    return 0;
}

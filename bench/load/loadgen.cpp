// Closed-loop UDP load generator: keeps a window of requests outstanding against an SNMP agent
// (or a UDP echo server), sending the next request of a slot as soon as its answer arrives, and
// reports answers per second and latency percentiles as one line of key=value pairs.
//
//   quarvel-loadgen --target 127.0.0.1:16161 --workload get --window 32 --duration 5
//
// Workloads: get (v2c GET sysDescr.0), getnext (v2c GETNEXT walk of the system group), getbulk
// (v2c GETBULK max-repetitions 10), v3get (authPriv SHA/AES-128 GET sysDescr.0), mixed (all four
// in turn), vacmset (each window slot a manager creating and destroying its own
// vacmViewTreeFamilyTable row, authPriv). --check verifies every answer; --malformed-every N adds a
// malformed datagram after every N requests.

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench/load/discovery.hpp"
#include "bench/load/requests.hpp"

namespace {

using namespace quarvel::bench;

// Command-line settings, filled by parse and read-only afterwards; each Generator keeps a
// reference to the one instance. The workload defaults to GET only and the time-out to one second.
struct Options {
    Target target;
    std::vector<Kind> kinds{Kind::Get};
    std::size_t window = 32;
    std::size_t sockets = 1;
    // Counts from the common start with the warm-up included, so the measured span is duration_s
    // minus warmup_s.
    double duration_s = 5;
    double warmup_s = 0.5;
    std::size_t malformed_every = 0;
    std::int64_t timeout_ns = 1'000'000'000;
    bool check = false;
};

// One outstanding request of a generator's window. id is the request-id (or msgID) its answer must
// carry. step is the walk index for GETNEXT and the manager number for vacmset, kept so
// check_reply knows which name the answer must hold.
struct Slot {
    std::int32_t id = 0;
    Kind kind = Kind::Get;
    std::size_t step = 0;
    std::int64_t sent_ns = 0;
    bool row_created = false; // vacmset: the slot's last SET created its row
};

// Per-thread tallies, summed in main. malformed counts malformed datagrams sent, client_drops is
// the kernel's drop counter for the socket, and faults keeps at most five check messages per
// thread.
struct Counts {
    std::uint64_t sent = 0;
    std::uint64_t responses = 0; // answered inside the measured interval
    std::uint64_t answered = 0;  // answered at any time
    std::uint64_t lost = 0;
    std::uint64_t late = 0;
    std::uint64_t wrong = 0;
    std::uint64_t unexpected = 0;
    std::uint64_t malformed = 0;
    std::uint64_t client_drops = 0;
    std::vector<std::int64_t> latencies_ns;
    std::vector<std::string> faults;
};

// Prints the problem and the usage text to stderr and exits with status 2, so every parse error,
// and --help too, ends the same way.
[[noreturn]] void usage(std::string_view problem) {
    fmt::print(
        stderr,
        "quarvel-loadgen: {}\nusage: quarvel-loadgen --target ADDR:PORT [--workload "
        "get|getnext|getbulk|v3get|vacmset|mixed] [--window W] [--sockets S] [--duration SEC] "
        "[--warmup SEC] [--community C] [--user U --auth PASS --priv PASS] "
        "[--malformed-every N] [--get-oid OID] [--timeout-ms MS] [--check] [--echo]\n",
        problem);
    std::exit(2);
}

// Parses the whole of `text` as T. Trailing characters such as "32x", an empty string or a value
// out of T's range all end in usage.
template <class T>
T number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        usage(fmt::format("not a number: {}", text));
    }
    return value;
}

sockaddr_in address_of(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        usage("the target needs ADDR:PORT");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(number<std::uint16_t>(text.substr(colon + 1)));
    const std::string host(text.substr(0, colon));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        usage(fmt::format("not an IPv4 address: {}", host));
    }
    return address;
}

std::vector<Kind> kinds_of(std::string_view name) {
    if (name == "get") {
        return {Kind::Get};
    }
    if (name == "getnext") {
        return {Kind::GetNext};
    }
    if (name == "getbulk") {
        return {Kind::GetBulk};
    }
    if (name == "v3get") {
        return {Kind::V3Get};
    }
    if (name == "vacmset") {
        return {Kind::VacmSet};
    }
    // mixed rotates through the four read workloads; vacmset is left out and runs only on its own.
    if (name == "mixed") {
        return {Kind::Get, Kind::GetNext, Kind::GetBulk, Kind::V3Get};
    }
    usage(fmt::format("unknown workload {}", name));
}

// Walks argv once. --check, --echo and --help take no value, every other flag consumes the next
// argument, and an unknown flag or a missing value ends in usage. Checks that span several flags
// run after the loop, so flag order does not matter.
Options parse(int argc, char** argv) {
    Options options;
    options.target.community = "public";
    bool have_target = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--check") {
            options.check = true;
            continue;
        }
        if (flag == "--echo") {
            options.target.echo = true;
            continue;
        }
        if (flag == "--help") {
            usage("a closed-loop UDP load generator for SNMP agents");
        }
        if (i + 1 >= argc) {
            usage(fmt::format("{} needs a value", flag));
        }
        const std::string_view value = argv[++i];
        if (flag == "--target") {
            options.target.address = address_of(value);
            have_target = true;
        } else if (flag == "--workload") {
            options.kinds = kinds_of(value);
        } else if (flag == "--window") {
            options.window = number<std::size_t>(value);
        } else if (flag == "--sockets") {
            options.sockets = number<std::size_t>(value);
        } else if (flag == "--duration") {
            options.duration_s = number<double>(value);
        } else if (flag == "--warmup") {
            options.warmup_s = number<double>(value);
        } else if (flag == "--community") {
            options.target.community = value;
        } else if (flag == "--user") {
            options.target.user = std::string(value);
        } else if (flag == "--auth") {
            options.target.auth_password = value;
        } else if (flag == "--priv") {
            options.target.priv_password = value;
        } else if (flag == "--malformed-every") {
            options.malformed_every = number<std::size_t>(value);
        } else if (flag == "--get-oid") {
            auto name = quarvel::snmp::Oid::from_str(value);
            if (!name) {
                usage(fmt::format("not an OID: {}", value));
            }
            options.target.get_name = std::move(*name);
        } else if (flag == "--timeout-ms") {
            options.timeout_ns = number<std::int64_t>(value) * 1'000'000;
        } else {
            usage(fmt::format("unknown option {}", flag));
        }
    }
    if (!have_target) {
        usage("--target is required");
    }
    // Requires the window to be at least the socket count so each thread gets at least one slot.
    // The cap of 64 also keeps every thread number within the 8 bits request_id gives it.
    if (options.sockets == 0 || options.sockets > 64 || options.window < options.sockets) {
        usage("need 1 to 64 sockets and at least one request per socket");
    }
    // Only the SNMPv3 workloads use a user; for the others any --user is dropped, so the target
    // carries none.
    if (std::ranges::any_of(options.kinds, [](Kind kind) {
            return kind == Kind::V3Get || kind == Kind::VacmSet;
        })) {
        if (!options.target.user) {
            usage("SNMPv3 workloads need --user, --auth and --priv");
        }
    } else {
        options.target.user.reset();
    }
    // Turns checking off for an echo server, which returns the request itself, a datagram
    // check_reply would reject.
    if (options.target.echo) {
        options.check = false;
    }
    return options;
}

// Datagrams the agent must drop without an answer.
std::vector<quarvel::snmp::Bytes> malformed_datagrams(const Workload& workload) {
    // Returns four datagrams that issue cycles through: the GET template cut to half its length,
    // the GET template with the octet after its leading tag raised by 7 (wrapping modulo 256), and
    // two fixed short byte strings.
    const auto& get = workload.get.octets;
    quarvel::snmp::Bytes truncated(get.begin(), get.begin() + static_cast<long>(get.size() / 2));
    quarvel::snmp::Bytes wrong_length = get;
    wrong_length[1] = static_cast<std::uint8_t>(wrong_length[1] + 7);
    return {truncated, wrong_length, {0x30, 0x84, 0xff, 0xff, 0xff, 0xff, 0x02}, {0x00}};
}

// Drops counted by the kernel on the socket with inode `inode` (last column of /proc/net/udp).
std::uint64_t socket_drops(int fd) {
    // The socket's inode from fstat identifies its row in /proc/self/net/udp. A failed fstat, an
    // unreadable file or no matching row all give 0.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return 0;
    }
    std::ifstream table("/proc/self/net/udp");
    std::string line;
    // The first line is the column header.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string column; fields >> column;) {
            columns.push_back(column);
        }
        // In the whitespace-split fields, index 9 is the inode and index 12 is the kernel's count
        // of datagrams dropped on that socket.
        if (columns.size() >= 13 && columns[9] == std::to_string(info.st_ino)) {
            return std::stoull(columns[12]);
        }
    }
    return 0;
}

// Drives one socket from one thread and keeps one request in flight per slot; an answer or a
// time-out reissues that slot at once with a fresh id. The templates are copied out of the shared
// Workload, so patching a request-id in place touches only this thread's octets.
class Generator {
public:
    Generator(const Options& options, const Workload& workload, std::uint32_t thread,
              std::size_t window, std::int64_t start_ns)
        : options_(options), workload_(workload), thread_(thread), slots_(window),
          malformed_(malformed_datagrams(workload)),
          measure_from_(start_ns + static_cast<std::int64_t>(options.warmup_s * 1e9)),
          end_(start_ns + static_cast<std::int64_t>(options.duration_s * 1e9)), get_(workload.get),
          bulk_(workload.bulk), walk_(workload.walk_steps) {
        // Reserves room for about a million latency samples up front, so recording samples during
        // the measured interval rarely reallocates.
        counts_.latencies_ns.reserve(1 << 20);
    }

    Counts run() {
        fd_ = connected_socket(options_.target);
        // Replaces the socket's receive time-out with 20 ms so recv returns regularly even when
        // nothing arrives, letting the loop notice end_ and sweep on time.
        const timeval poll_interval{.tv_sec = 0, .tv_usec = 20'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &poll_interval, sizeof poll_interval);
        // Fills the whole window before reading anything; from then on, each answer or time-out
        // sends exactly one new request.
        for (auto& slot : slots_) {
            issue(slot, monotonic_ns());
        }
        std::uint8_t buffer[65536];
        // Sweeps every quarter time-out, so a lost request is noticed between 1 and 1.25 time-outs
        // after its send: 1 s to 1.25 s with the default.
        std::int64_t next_sweep = monotonic_ns() + options_.timeout_ns / 4;
        for (;;) {
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            const auto now = monotonic_ns();
            // Checks the clock before handling the datagram, so an answer arriving at or after
            // end_ is neither counted nor followed by a new request.
            if (now >= end_) {
                break;
            }
            if (n > 0) {
                answer(std::span(buffer, static_cast<std::size_t>(n)), now);
            }
            if (now >= next_sweep) {
                sweep(now);
                next_sweep = now + options_.timeout_ns / 4;
            }
        }
        // Reads the drop counter before close, while the socket's row still exists in /proc.
        counts_.client_drops = socket_drops(fd_);
        ::close(fd_);
        return std::move(counts_);
    }

private:
    void issue(Slot& slot, std::int64_t now) {
        // Rotates the kind per issue across the whole thread, not per slot, so with mixed the
        // sends go Get, GetNext, GetBulk, V3Get in turn whichever slot makes them.
        slot.kind = options_.kinds[next_kind_++ % options_.kinds.size()];
        slot.id = request_id(thread_, ++sequence_);
        slot.step = 0;
        // v3 owns the octets of an SNMPv3 request and is declared outside the switch, so the span
        // still points at live memory when send runs.
        std::span<const std::uint8_t> octets;
        quarvel::snmp::Bytes v3;
        switch (slot.kind) {
        case Kind::Get:
            octets = patched(get_, slot.id);
            break;
        case Kind::GetNext:
            // Hands out walk steps round robin too, so the window covers every step of the
            // system-group walk.
            slot.step = next_step_++ % walk_.size();
            octets = patched(walk_[slot.step], slot.id);
            break;
        case Kind::GetBulk:
            octets = patched(bulk_, slot.id);
            break;
        case Kind::V3Get:
            v3 = v3_get(*workload_.v3, slot.id, next_salt(), now);
            octets = v3;
            break;
        case Kind::VacmSet:
            // Builds the manager number from the thread in the high bits and the slot index in the
            // low 16 bits: thread 1, slot 3 gives 65539. A slot keeps the same row for all its
            // requests.
            slot.step = (std::size_t{thread_} << 16) | static_cast<std::size_t>(&slot - &slots_[0]);
            // Flips the flag on each issue, so a slot alternates createAndGo and destroy of its
            // row, starting with createAndGo.
            slot.row_created = !slot.row_created;
            v3 = vacm_set(*workload_.v3, static_cast<std::uint32_t>(slot.step), slot.row_created,
                          slot.id, next_salt(), now);
            octets = v3;
            break;
        }
        slot.sent_ns = now;
        ::send(fd_, octets.data(), octets.size(), 0);
        ++counts_.sent;
        // With --malformed-every 100, one malformed datagram follows this thread's 100th, 200th, …
        // request. counts_.malformed both counts them and picks the next of the four in turn.
        if (options_.malformed_every != 0 && counts_.sent % options_.malformed_every == 0) {
            const auto& bad = malformed_[counts_.malformed++ % malformed_.size()];
            ::send(fd_, bad.data(), bad.size(), 0);
        }
    }

    // Puts a 56-bit counter in the low bits and the thread number in the top octet, so two threads
    // of one run never use the same salt.
    std::uint64_t next_salt() { return salt_++ | (std::uint64_t{thread_} << 56); }

    // Writes the id into this generator's own copy and returns a view of it, which stays valid
    // until the same template is patched again, after the send.
    static std::span<const std::uint8_t> patched(Template& request, std::int32_t id) {
        patch_id(request.octets, request.id_offset, id);
        return request.octets;
    }

    void answer(std::span<const std::uint8_t> datagram, std::int64_t now) {
        const auto id = reply_id(datagram);
        auto slot = id ? std::ranges::find(slots_, id->id, &Slot::id) : slots_.end();
        if (slot == slots_.end()) {
            // Bits 22 to 29 of an id hold the issuing thread. An id of this thread that no slot
            // holds any more answers a request already swept as lost, or repeats an answer, so it
            // counts as late; anything else counts as unexpected.
            const bool ours = id && (static_cast<std::uint32_t>(id->id) >> 22 & 0xFFu) == thread_;
            ++(ours ? counts_.late : counts_.unexpected);
            return;
        }
        ++counts_.answered;
        if (options_.check) {
            if (auto fault = check_reply(workload_, slot->kind, slot->step, slot->id, datagram)) {
                ++counts_.wrong;
                if (counts_.faults.size() < 5) {
                    counts_.faults.push_back(std::move(*fault));
                }
            }
        }
        // Answers during the warm-up keep the loop going but add no response and no latency
        // sample.
        if (now >= measure_from_) {
            ++counts_.responses;
            counts_.latencies_ns.push_back(now - slot->sent_ns);
        }
        // Closes the loop: the answered slot sends its next request at once.
        issue(*slot, now);
    }

    // Requests unanswered for longer than the time-out count as lost and their slots go on.
    void sweep(std::int64_t now) {
        // Gives a lost request's slot a new id, so any answer still arriving for the old one is
        // counted as late.
        for (auto& slot : slots_) {
            if (now - slot.sent_ns > options_.timeout_ns) {
                ++counts_.lost;
                issue(slot, now);
            }
        }
    }

    // Both references point at objects owned by main, which joins every thread before they go out
    // of scope.
    const Options& options_;
    const Workload& workload_;
    std::uint32_t thread_;
    std::vector<Slot> slots_;
    std::vector<quarvel::snmp::Bytes> malformed_;
    // Both count from the start taken in main before any thread runs, so all threads share one
    // measured interval.
    std::int64_t measure_from_;
    std::int64_t end_;
    Template get_;
    Template bulk_;
    std::vector<Template> walk_;
    Counts counts_;
    int fd_ = -1;
    // Only the low 22 bits of sequence_ reach the id, so a thread's ids repeat after 4194304
    // requests.
    std::uint32_t sequence_ = 0;
    std::size_t next_kind_ = 0;
    std::size_t next_step_ = 0;
    std::uint64_t salt_ = 0;
};

// Expects samples sorted ascending. Returns microseconds, or 0 when there are no samples.
double percentile_us(std::vector<std::int64_t>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    // Nearest rank: the smallest sample with at least `fraction` of all samples at or below it.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    // With 10 samples and fraction 0.9, the rank is 9 and the index 8; with 5 samples and 0.5,
    // ceil(2.5) = 3 picks index 2. max keeps fraction 0 on the first sample.
    return static_cast<double>(sorted[std::max<std::size_t>(rank, 1) - 1]) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    const auto workload = discover(options.target);
    const auto start = monotonic_ns();
    std::vector<Counts> results(options.sockets);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < options.sockets; ++i) {
        // Splits the window as evenly as possible, with the first window % sockets threads taking
        // one extra: window 10 on 3 sockets gives 4, 3 and 3.
        const auto window =
            options.window / options.sockets + (i < options.window % options.sockets);
        // The lambda takes options, workload and results by reference. Each thread writes only its
        // own results[i], and main reads results only after every join.
        threads.emplace_back([&, i, window] {
            Generator generator(options, workload, static_cast<std::uint32_t>(i), window, start);
            results[i] = generator.run();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Counts total;
    for (auto& result : results) {
        total.sent += result.sent;
        total.responses += result.responses;
        total.answered += result.answered;
        total.lost += result.lost;
        total.late += result.late;
        total.wrong += result.wrong;
        total.unexpected += result.unexpected;
        total.malformed += result.malformed;
        total.client_drops += result.client_drops;
        total.latencies_ns.insert(total.latencies_ns.end(), result.latencies_ns.begin(),
                                  result.latencies_ns.end());
        total.faults.insert(total.faults.end(), result.faults.begin(), result.faults.end());
    }
    // Sorts once after merging, as percentile_us requires ascending order.
    std::ranges::sort(total.latencies_ns);
    for (const auto& fault : total.faults) {
        fmt::print(stderr, "loadgen: wrong answer: {}\n", fault);
    }
    // Divides the response count by the measured span alone: duration 5 and warm-up 0.5 give 4.5
    // s.
    const double measured_s = options.duration_s - options.warmup_s;
    fmt::print("responses_per_s={:.0f} p50_us={:.1f} p90_us={:.1f} p99_us={:.1f} sent={} "
               "answered={} lost={} late={} wrong={} unexpected={} malformed={} client_drops={}\n",
               static_cast<double>(total.responses) / measured_s,
               percentile_us(total.latencies_ns, 0.50), percentile_us(total.latencies_ns, 0.90),
               percentile_us(total.latencies_ns, 0.99), total.sent, total.answered, total.lost,
               total.late, total.wrong, total.unexpected, total.malformed, total.client_drops);
    // Exits with status 1 only for wrong or unexpected answers; lost and late answers are reported
    // but do not fail the run.
    return total.wrong == 0 && total.unexpected == 0 ? 0 : 1;
}

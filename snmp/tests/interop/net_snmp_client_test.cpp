// Decodes the requests of the real net-snmp command-line clients, re-encodes them byte for byte,
// and answers them, so the clients also judge the encoder's Responses.

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/message.hpp"

// Declared here so posix_spawnp can pass the test's own environment to the client, which lets PATH
// lookup find the tools.
extern char** environ;

namespace quarvel::snmp::message {
namespace {

// A file descriptor closed on destruction.
class Fd {
public:
    // -1 means the object owns no descriptor, and the destructor then closes nothing.
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Move-assignment swaps the two descriptors, so the old one ends up in other and is closed
        // when other is destroyed. This is how output_fd_ = Fd() closes the read end.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Returns true only when poll reports the one descriptor ready. That includes hang-up, after which
// read returns 0. A time-out returns 0 and an error returns -1, and both give false.
bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

// One client run: its standard output and error through a pipe, reaped exactly once.
class Client {
public:
    // If pipe2 fails, the constructor returns with pid_ still -1 and no descriptor. started() is
    // then false, and finish returns empty output with status -1.
    explicit Client(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        // Both pipe ends are wrapped so they close when the constructor returns. The parent must
        // drop its write end, or the read side would never see end of file.
        Fd read_end(fds[0]);
        Fd write_end(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output and error both go to the write end. dup2 leaves the new
        // descriptors 1 and 2 without close-on-exec, so they survive the exec while the pipe2
        // originals close.
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
        std::vector<char*> argv;
        for (auto& arg : args) {
            // argv points into the strings of args, which stay alive until after the spawn call.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawnp searches PATH, so bare names such as snmpget work. If the spawn fails, pid_
        // is set back to -1 so started() reports false.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Only the read end is kept; the write end closes at the end of the constructor.
        output_fd_ = std::move(read_end);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { finish(); }

    bool started() const { return pid_ > 0; }

    // Everything the client printed and its wait status, once it has exited; a client that
    // stays silent for ten seconds without closing its output is killed (status -1).
    std::pair<std::string, int> finish() {
        std::string output;
        bool closed = false;
        char buffer[4096];
        // Output is collected until read returns 0 (end of file), read fails, or ten seconds pass
        // with nothing readable.
        while (output_fd_.get() >= 0 && readable(output_fd_.get(), 10000)) {
            ssize_t n = ::read(output_fd_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                // Only a clean end of file counts as closed; a read error, or leaving the loop on
                // a time-out, does not.
                closed = n == 0;
                break;
            }
            output.append(buffer, static_cast<std::size_t>(n));
        }
        // Dropping the read end makes a later call skip the read loop. The destructor's call after
        // an explicit finish therefore returns at once.
        output_fd_ = Fd();
        int status = -1;
        if (pid_ > 0) {
            // If the client never closed its output, it is killed first so that the waitpid below
            // cannot block forever.
            if (!closed) {
                ::kill(pid_, SIGKILL);
            }
            ::waitpid(pid_, &status, 0);
            // After a kill, the status is forced to -1, so the test's check for a status of 0
            // fails and prints whatever output was captured.
            status = closed ? status : -1;
            // Clearing pid_ makes sure the child is reaped only once across finish and the
            // destructor.
            pid_ = -1;
        }
        return {output, status};
    }

private:
    pid_t pid_ = -1;
    Fd output_fd_;
};

struct ClientCase {
    std::string name;
    // The test swaps this exact token for the agent address; other arguments pass through
    // unchanged.
    std::vector<std::string> command; // "{agent}" stands for 127.0.0.1:port
    SnmpVersion version;
    PduType type;
    std::string community;
    std::vector<std::string> expected_output;
    // GetBulk carries non-repeaters and max-repetitions here.
    std::int32_t error_status = 0;
    std::int32_t error_index = 0;
};

// gtest uses this to print a parameter by its case name instead of dumping its bytes.
void PrintTo(const ClientCase& c, std::ostream* out) {
    *out << c.name;
}

// The values the responder hands out for retrievals, one per binding in turn.
const std::vector<Value> kAnswers = {
    Value::octet_string("quarvel agent"),
    Value::integer(-5),
    Value::counter32(4294967295u),
    Value::gauge32(8),
    Value::time_ticks(12345),
    Value::ip_address({10, 1, 2, 3}),
    Value::object_identifier(Oid{1, 3, 6, 1, 4, 1, 8072}),
    Value::counter64(18446744073709551615u),
    Value::no_such_object(),
    Value::opaque({0x9F, 0x78, 0x04, 0x3F, 0x80, 0x00, 0x00}),
};

// Entry i is how the client prints kAnswers[i], so the two lists must stay the same length and in
// the same order; first_answers relies on this.
const std::vector<std::string> kAnswerTexts = {
    "STRING: \"quarvel agent\"",
    "INTEGER: -5",
    "Counter32: 4294967295",
    "Gauge32: 8",
    "Timeticks: (12345)",
    "IpAddress: 10.1.2.3",
    "OID: .1.3.6.1.4.1.8072",
    "Counter64: 18446744073709551615",
    "No Such Object available on this agent at this OID",
    "Opaque: Float: 1.000000",
};

// The Response the agent side sends: retrievals get kAnswers, a SET is echoed.
Pdu response_to(const Pdu& request) {
    // Copying the request keeps its request ID and binding names. The error fields are zeroed
    // because a GetBulk request carries its non-repeaters and max-repetitions in them.
    Pdu response = request;
    response.pdu_type = PduType::Response;
    response.error_status = 0;
    response.error_index = 0;
    // A SET Response echoes the request's values unchanged, so the client prints back what it
    // sent.
    if (request.pdu_type != PduType::Set) {
        for (std::size_t i = 0; i < response.varbinds.size(); ++i) {
            // The index is taken modulo the number of answers, so an eleventh binding would get
            // the first value again.
            response.varbinds[i].value = kAnswers[i % kAnswers.size()];
        }
    }
    return response;
}

class NetSnmpClient : public testing::TestWithParam<ClientCase> {
protected:
    void SetUp() override {
        // The socket binds to loopback with port 0, so the kernel picks a free port; getsockname
        // then reads that port back for the client's address.
        socket_ = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(socket_.get(), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        agent_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }

    Fd socket_;
    std::string agent_;
};

TEST_P(NetSnmpClient, RequestDecodesReencodesAndTheAnswerIsUnderstood) {
    const ClientCase& c = GetParam();
    std::vector<std::string> command = c.command;
    for (auto& arg : command) {
        if (arg == "{agent}") {
            arg = agent_;
        }
    }
    // One try, a one-second time-out, numeric OIDs, no MIB loading.
    command.insert(command.begin() + 1, {"-r", "0", "-t", "1", "-On", "-m", ""});
    Client client(command);
    ASSERT_TRUE(client.started()) << "cannot run " << command[0];

    // The test waits up to five seconds for the request. With no retries the client sends just one
    // datagram, and only that one is read.
    ASSERT_TRUE(readable(socket_.get(), 5000)) << "no datagram from " << command[0];
    std::array<std::uint8_t, 65535> buffer;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    ssize_t received = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&peer), &peer_length);
    ASSERT_GT(received, 0);
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(received));

    auto request = decode_community_request(datagram, datagram.size());
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->version, c.version);
    EXPECT_EQ(request->pdu.pdu_type, c.type);
    EXPECT_EQ(request->pdu.error_status, c.error_status);
    EXPECT_EQ(request->pdu.error_index, c.error_index);
    EXPECT_EQ(std::string(request->community.begin(), request->community.end()), c.community);
    auto reencoded = encode_community_message(request->version, request->community, request->pdu);
    ASSERT_TRUE(reencoded);
    // The re-encoding must equal the received datagram octet for octet, not just decode to the
    // same value.
    EXPECT_TRUE(std::ranges::equal(*reencoded, datagram)) << "re-encoding differs";

    // The Response is encoded with the encoder overload and sent back to the address the request
    // came from.
    ber::Encoder out;
    ASSERT_TRUE(encode_community_message(out, request->version, request->community,
                                         response_to(request->pdu)));
    ASSERT_EQ(::sendto(socket_.get(), out.bytes().data(), out.size(), 0,
                       reinterpret_cast<sockaddr*>(&peer), peer_length),
              static_cast<ssize_t>(out.size()));

    // finish waits for the client to exit. An exit status of 0 shows the client accepted the
    // Response, and its output is shown on failure.
    auto [output, status] = client.finish();
    EXPECT_EQ(status, 0) << output;
    // Each expected text only has to appear somewhere in the combined output.
    for (const auto& text : c.expected_output) {
        EXPECT_NE(output.find(text), std::string::npos) << "missing " << text << " in\n" << output;
    }
}

// count must not exceed the number of answer texts, which is ten.
std::vector<std::string> first_answers(std::size_t count) {
    return {kAnswerTexts.begin(), kAnswerTexts.begin() + static_cast<std::ptrdiff_t>(count)};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Clients, NetSnmpClient,
    testing::Values(
        ClientCase{"GetV1",
                   {"snmpget", "-v1", "-c", "public", "{agent}",
                    "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"},
                   SnmpVersion::V1, PduType::Get, "public",
                   {".1.3.6.1.2.1.1.1.0 = STRING: \"quarvel agent\"",
                    ".1.3.6.1.2.1.1.3.0 = INTEGER: -5"}},
        ClientCase{"GetV2cEveryKind",
                   {"snmpget", "-v2c", "-c", "community with blanks", "{agent}",
                    "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.3.0",
                    "1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.5.1",
                    "1.3.6.1.2.1.4.20.1.1.10.1.2.3", "1.3.6.1.4.1.4294967295.1", "2.999.0",
                    "1.3.6.1.2.1.1.9.0", "1.3.6.1.4.1.2021.10.1.6.1"},
                   SnmpVersion::V2c, PduType::Get, "community with blanks",
                   first_answers(10)},
        ClientCase{"GetNextV2c",
                   {"snmpgetnext", "-v2c", "-c", "public", "{agent}", "1.3.6.1.2.1.1"},
                   SnmpVersion::V2c, PduType::GetNext, "public",
                   first_answers(1)},
        ClientCase{"BulkV2c",
                   {"snmpbulkget", "-v2c", "-c", "public", "-Cn1", "-Cr17", "{agent}",
                    "1.3.6.1.2.1.1.3", "1.3.6.1.2.1.2.2.1.2"},
                   SnmpVersion::V2c, PduType::GetBulk, "public",
                   first_answers(2), 1, 17},
        ClientCase{"SetV2cEveryType",
                   {"snmpset", "-v2c", "-c", "private", "{agent}",
                    "1.3.6.1.2.1.1.5.0", "s", "hello",
                    "1.3.6.1.4.1.1.0", "i", "-5",
                    "1.3.6.1.4.1.2.0", "a", "10.1.2.3",
                    "1.3.6.1.4.1.3.0", "o", "1.3.6.1.4.1",
                    "1.3.6.1.4.1.4.0", "u", "4294967295",
                    "1.3.6.1.4.1.5.0", "x", "DEADBEEF",
                    "1.3.6.1.4.1.6.0", "t", "12345"},
                   SnmpVersion::V2c, PduType::Set, "private",
                   {"STRING: \"hello\"", "INTEGER: -5", "IpAddress: 10.1.2.3",
                    "OID: .1.3.6.1.4.1", "Gauge32: 4294967295", "Hex-STRING: DE AD BE EF",
                    "Timeticks: (12345)"}},
        ClientCase{"SetV1",
                   {"snmpset", "-v1", "-c", "private", "{agent}", "1.3.6.1.2.1.1.6.0", "s", ""},
                   SnmpVersion::V1, PduType::Set, "private",
                   {".1.3.6.1.2.1.1.6.0 = \"\""}}));
// clang-format on

} // namespace
} // namespace quarvel::snmp::message

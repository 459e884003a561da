// Real SNMPv3 managers (net-snmp's snmpget, pysnmp) talk to the message processor over loopback
// UDP: every request must authenticate, decrypt and decode, and every answer must be accepted.

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "snmp/tests/agent_fixture.hpp"
#include "snmp/tests/hex.hpp"

extern char** environ;

namespace quarvel::snmp {
namespace {

using namespace testing_agent;

// Selects which manager program runs a case and so which command line is built.
enum class Client { NetSnmp, PySnmp };

struct InteropCase {
    std::string_view name;
    Client client;
    UsmAuthProtocol auth;
    std::optional<UsmPrivProtocol> priv;
    // The protocol names as each client spells them. For net-snmp they are option values; for
    // pysnmp they are hlapi attribute names that the script looks up with getattr.
    std::string_view auth_name; // the client's name of the protocol
    std::string_view priv_name;
};

// The single object every client asks for and the responder answers.
const Oid sys_descr{1, 3, 6, 1, 2, 1, 1, 1, 0};
constexpr std::string_view auth_password = "interop-auth-pass";
constexpr std::string_view priv_password = "interop-priv-pass";

// A loopback UDP socket on a free port.
class UdpSocket {
public:
    // Binding loopback to port 0 lets the kernel pick a free port, and getsockname reads the
    // chosen port back into port_.
    UdpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() { ::close(fd_); }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A client process whose standard output and error go to files in a private directory.
class ClientProcess {
public:
    // Standard input reads from /dev/null. Standard output and error go to fresh owner-only files
    // in dir, which are truncated on each run.
    ClientProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
        const std::string out = (dir / "stdout").string();
        const std::string err = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Keep the clients away from the user's files: configuration, MIBs, persistent state.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + dir.string(),
                                        "SNMPCONFPATH=" + dir.string(),
                                        "SNMP_PERSISTENT_DIR=" + dir.string(),
                                        "MIBS=",
                                        "MIBDIRS=" + dir.string()};
        // posix_spawn takes non-const char pointers. They point into the caller's argv strings,
        // which outlive the spawn call.
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so args[0] must be a full path. envp replaces the
        // whole environment with the restricted list above.
        started_ = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The file paths are kept so output() and errors() can read them after the client exits.
        out_ = out;
        err_ = err;
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;
    // A client that is still running is killed and reaped, so it cannot outlive the test.
    ~ClientProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    bool started() const { return started_; }
    bool running() {
        // status_ is set once the child has been reaped; from then on running() makes no further
        // waitpid calls.
        if (!started_ || status_) {
            return false;
        }
        int status = 0;
        // WNOHANG checks without blocking; waitpid returns the pid only once the child has exited.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return !status_;
    }
    int wait() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, 0) == pid_) {
            status_ = status;
        }
        // Returns the exit code only for a normal exit; a signal death, or a child that was never
        // reaped, gives -1.
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    std::string output() const { return read(out_); }
    std::string errors() const { return read(err_); }

private:
    static std::string read(const std::string& path) {
        // Reads the whole file; a file that cannot be opened gives an empty string.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

// The command fixes the agent's engine ID in lower-case hex and uses no retries with a two-second
// time-out. -Oqv prints only the value, which the test then searches for.
std::vector<std::string> net_snmp_argv(const InteropCase& c, std::uint16_t port) {
    std::vector<std::string> argv = {"/usr/bin/snmpget",
                                     "-v3",
                                     "-e",
                                     testing_hex::lower_hex(agent_engine),
                                     "-r",
                                     "0",
                                     "-t",
                                     "2",
                                     "-u",
                                     std::string(c.name),
                                     "-a",
                                     std::string(c.auth_name),
                                     "-A",
                                     std::string(auth_password)};
    // With privacy the security level is authPriv plus the privacy protocol and password; without
    // it, authNoPriv and no privacy options.
    if (c.priv) {
        argv.insert(argv.end(), {"-l", "authPriv", "-x", std::string(c.priv_name), "-X",
                                 std::string(priv_password)});
    } else {
        argv.insert(argv.end(), {"-l", "authNoPriv"});
    }
    // to_string yields the dotted form with a leading dot, which snmpget accepts.
    argv.insert(argv.end(),
                {"-On", "-Oqv", fmt::format("udp:127.0.0.1:{}", port), sys_descr.to_string()});
    return argv;
}

// pysnmp's command generator, given user, passwords, protocol names, engine ID, port and OID.
constexpr std::string_view pysnmp_script = R"(import sys
from pysnmp import hlapi
name, auth_password, priv_password, auth, priv, engine, port, oid = sys.argv[1:]
user = hlapi.UsmUserData(name, auth_password, priv_password,
                         authProtocol=getattr(hlapi, auth), privProtocol=getattr(hlapi, priv),
                         securityEngineId=hlapi.OctetString(hexValue=engine))
error, status, index, binds = next(hlapi.getCmd(
    hlapi.SnmpEngine(), user,
    hlapi.UdpTransportTarget(('127.0.0.1', int(port)), timeout=2, retries=0),
    hlapi.ContextData(), hlapi.ObjectType(hlapi.ObjectIdentity(oid))))
if error or status:
    print(error or status.prettyPrint(), file=sys.stderr)
    sys.exit(1)
print(binds[0][1].prettyPrint())
)";

// The script gets its eight values through sys.argv in the order it unpacks them. A case without
// privacy still passes the privacy password, with usmNoPrivProtocol as the protocol. substr(1)
// removes the leading dot from the OID text.
std::vector<std::string> pysnmp_argv(const InteropCase& c, std::uint16_t port) {
    return {"/usr/bin/python3",
            "-c",
            std::string(pysnmp_script),
            std::string(c.name),
            std::string(auth_password),
            std::string(priv_password),
            std::string(c.auth_name),
            std::string(c.priv ? c.priv_name : "usmNoPrivProtocol"),
            testing_hex::lower_hex(agent_engine),
            std::to_string(port),
            sys_descr.to_string().substr(1)};
}

class RealClient : public testing::TestWithParam<InteropCase> {};

TEST_P(RealClient, RequestDecodesAndResponseIsAccepted) {
    const InteropCase& c = GetParam();
    // The case is skipped, not failed, when the client program is not present at its fixed path.
    const char* binary = c.client == Client::NetSnmp ? "/usr/bin/snmpget" : "/usr/bin/python3";
    if (::access(binary, X_OK) != 0) {
        GTEST_SKIP() << binary << " is not installed";
    }
    TestAgent agent;
    // The agent's seam clock moves forward 4242 seconds before any request arrives.
    agent.seam.advance(std::chrono::seconds(4242));
    // The user's keys are derived from the same name, protocols and passwords that the client is
    // given.
    agent.users->add(std::string(c.name),
                     derive(c.name, c.auth, c.priv, auth_password, priv_password));
    const std::string value = fmt::format("quarvel interop {}", c.name);

    UdpSocket socket;
    // The process ID and case name make the directory unique, so different runs and cases do not
    // share client files.
    const auto dir = std::filesystem::temp_directory_path() /
                     fmt::format("quarvel-interop-{}-{}", ::getpid(), c.name);
    std::filesystem::create_directories(dir);
    ClientProcess client(c.client == Client::NetSnmp ? net_snmp_argv(c, socket.port())
                                                     : pysnmp_argv(c, socket.port()),
                         dir);
    ASSERT_TRUE(client.started());

    int requests = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop answers datagrams until the client exits or twenty seconds pass. The 50 ms poll
    // means running() is checked again often.
    while (client.running() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{socket.fd(), POLLIN, 0};
        // A poll time-out or error just goes around the loop again.
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        std::uint8_t buffer[65535];
        sockaddr_in peer{};
        socklen_t peer_length = sizeof peer;
        const ssize_t got = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&peer), &peer_length);
        ASSERT_GT(got, 0);
        auto outcome = agent.processor->decode_request(
            std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        Bytes answer;
        // decode_request yields either a report whose octets are ready to send, or an AgentRequest
        // that needs a Response encoded.
        if (const auto* report = std::get_if<AgentReport>(&*outcome)) {
            answer = report->octets; // time synchronisation
        } else {
            const auto& request = std::get<AgentRequest>(*outcome);
            const auto& usm = std::get<UsmSecurity>(request.security);
            EXPECT_EQ(usm.user_name, c.name);
            EXPECT_EQ(usm.level, c.priv ? SecurityLevel::AuthPriv : SecurityLevel::AuthNoPriv);
            EXPECT_EQ(request.pdu.pdu_type, PduType::Get);
            ASSERT_EQ(request.pdu.varbinds.size(), 1U);
            EXPECT_EQ(request.pdu.varbinds[0].name, sys_descr);
            Pdu response;
            response.pdu_type = PduType::Response;
            // The Response copies the request ID so the client can match it to its request.
            response.request_id = request.pdu.request_id;
            response.varbinds.push_back(VarBind{sys_descr, Value::octet_string(value)});
            auto encoded = agent.processor->encode_response(request, response);
            ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
            answer = std::move(*encoded);
            // Only real requests are counted, not reports, so at least one Get must have reached
            // the responder.
            ++requests;
        }
        ::sendto(socket.fd(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 peer_length);
    }
    // wait reaps the client and must see exit code 0; the client's error output is shown
    // otherwise.
    EXPECT_EQ(client.wait(), 0) << client.errors();
    EXPECT_GE(requests, 1);
    // The value text includes the case name, so finding it in the output shows this run's Response
    // was decoded.
    EXPECT_NE(client.output().find(value), std::string::npos) << client.output() << client.errors();
    // The client's files are removed once the checks have run.
    std::filesystem::remove_all(dir);
}

// Each case name labels its test instance, so gtest test names end in md5, sha, aes256c and so on.
// The net-snmp rows cover the authentication protocols, DES and AES, and the pysnmp rows cover
// 3DES and the longer AES keys.
INSTANTIATE_TEST_SUITE_P(
    Matrix, RealClient,
    testing::Values(
        InteropCase{"md5", Client::NetSnmp, UsmAuthProtocol::HmacMd5, std::nullopt, "MD5", ""},
        InteropCase{"sha", Client::NetSnmp, UsmAuthProtocol::HmacSha1, std::nullopt, "SHA", ""},
        InteropCase{"sha224", Client::NetSnmp, UsmAuthProtocol::HmacSha224, std::nullopt, "SHA-224",
                    ""},
        InteropCase{"sha256", Client::NetSnmp, UsmAuthProtocol::HmacSha256, std::nullopt, "SHA-256",
                    ""},
        InteropCase{"sha384", Client::NetSnmp, UsmAuthProtocol::HmacSha384, std::nullopt, "SHA-384",
                    ""},
        InteropCase{"sha512", Client::NetSnmp, UsmAuthProtocol::HmacSha512, std::nullopt, "SHA-512",
                    ""},
        InteropCase{"des", Client::NetSnmp, UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Des, "SHA",
                    "DES"},
        InteropCase{"aes128", Client::NetSnmp, UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes128,
                    "SHA", "AES"},
        InteropCase{"aes192c", Client::NetSnmp, UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes192,
                    "SHA", "AES-192-C"},
        InteropCase{"aes256c", Client::NetSnmp, UsmAuthProtocol::HmacSha256,
                    UsmPrivProtocol::Aes256, "SHA-256", "AES-256-C"},
        InteropCase{"py3des", Client::PySnmp, UsmAuthProtocol::HmacMd5,
                    UsmPrivProtocol::TripleDesEde, "usmHMACMD5AuthProtocol",
                    "usm3DESEDEPrivProtocol"},
        InteropCase{"py3dessha", Client::PySnmp, UsmAuthProtocol::HmacSha1,
                    UsmPrivProtocol::TripleDesEde, "usmHMACSHAAuthProtocol",
                    "usm3DESEDEPrivProtocol"},
        InteropCase{"pyaes192", Client::PySnmp, UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes192,
                    "usmHMACSHAAuthProtocol", "usmAesCfb192Protocol"},
        InteropCase{"pyaes256", Client::PySnmp, UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Aes256,
                    "usmHMACMD5AuthProtocol", "usmAesCfb256Protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarvel::snmp

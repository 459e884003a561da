// UDP echo server: the physical limit of the loopback path for the load generator. It sends every
// datagram back to its sender, reading and writing in batches, on one thread.
//
//   quarvel-udp-echo [--address 127.0.0.1] [--port 0]
//
// Prints "listening on udp://ADDR:PORT" once bound and runs until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t batch = 64;
constexpr std::size_t datagram_size = 65536;

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quarvel-udp-echo: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--address") {
            host = argv[i + 1];
        } else if (flag == "--port") {
            port = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: quarvel-udp-echo [--address ADDR] [--port PORT]\n");
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = stop; // no SA_RESTART: a signal ends the blocking receive
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "quarvel-udp-echo: not an IPv4 address: %s\n", host.c_str());
        return 2;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("bind");
    }
    // A signal that lands between the stop check and the receive is seen within this interval.
    const timeval poll_interval{.tv_sec = 0, .tv_usec = 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &poll_interval, sizeof poll_interval);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on udp://%s:%u\n", host.c_str(), ntohs(address.sin_port));
    std::fflush(stdout);

    static std::array<std::array<char, datagram_size>, batch> buffers;
    std::array<iovec, batch> vectors{};
    std::array<sockaddr_in, batch> peers{};
    std::array<mmsghdr, batch> messages{};
    while (stopping == 0) {
        for (std::size_t i = 0; i < batch; ++i) {
            vectors[i] = {.iov_base = buffers[i].data(), .iov_len = datagram_size};
            messages[i].msg_hdr = msghdr{.msg_name = &peers[i],
                                         .msg_namelen = sizeof peers[i],
                                         .msg_iov = &vectors[i],
                                         .msg_iovlen = 1,
                                         .msg_control = nullptr,
                                         .msg_controllen = 0,
                                         .msg_flags = 0};
        }
        const int received = ::recvmmsg(fd, messages.data(), batch, MSG_WAITFORONE, nullptr);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            fail("recvmmsg");
        }
        for (int i = 0; i < received; ++i) {
            vectors[i].iov_len = messages[i].msg_len;
        }
        ::sendmmsg(fd, messages.data(), static_cast<unsigned>(received), 0);
    }
    ::close(fd);
    return 0;
}

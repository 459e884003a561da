// The floor of one refresh of the interfaces group: the kernel reads no refresh can do without,
// made with bare system calls and nothing kept between refreshes. One rtnetlink dump of the
// links (the index, name, flags, MTU, address and state of every interface), /proc/net/dev (the
// traffic counters), and per interface its `speed` and `statistics/multicast` files under
// /sys/class/net (each opened, read once and closed). Run it beside interfaces_bench in the same
// network namespace (bench/interfaces_refresh does).
#include <array>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Reads the small file `path` under `directory` once; its length, or -1.
ssize_t read_once(int directory, const char* path, char* buffer, std::size_t size) {
    const int fd = ::openat(directory, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const auto length = ::read(fd, buffer, size);
    ::close(fd);
    return length;
}

// The names of every interface, from one dump of the links; empty when the dump fails.
std::vector<std::string> dump_link_names() {
    std::vector<std::string> names;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return names;
    }
    struct {
        nlmsghdr header;
        ifinfomsg link;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.link.ifi_family = AF_UNSPEC;
    alignas(nlmsghdr) static std::array<char, 65536> buffer;
    bool done = ::send(fd, &request, sizeof request, 0) < 0;
    while (!done) {
        const auto received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received <= 0) {
            break;
        }
        auto left = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(message));
            auto length = IFLA_PAYLOAD(message);
            for (auto* attribute = IFLA_RTA(link); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                if (attribute->rta_type == IFLA_IFNAME) {
                    names.emplace_back(static_cast<const char*>(RTA_DATA(attribute)));
                }
            }
        }
    }
    ::close(fd);
    return names;
}

void BM_KernelReads(benchmark::State& state) {
    std::array<char, 4096> buffer;
    static std::array<char, 1 << 20> net_dev;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto names = dump_link_names();
        const int proc = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
        while (::read(proc, net_dev.data(), net_dev.size()) > 0) {
        }
        ::close(proc);
        const int net_class = ::open("/sys/class/net", O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (const auto& name : names) {
            benchmark::DoNotOptimize(
                read_once(net_class, (name + "/speed").c_str(), buffer.data(), buffer.size()));
            benchmark::DoNotOptimize(read_once(net_class, (name + "/statistics/multicast").c_str(),
                                               buffer.data(), buffer.size()));
        }
        ::close(net_class);
        listed = names.size();
    }
    state.counters["interfaces"] = static_cast<double>(listed);
}

BENCHMARK(BM_KernelReads)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();

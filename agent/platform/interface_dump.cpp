/*
 * Turns rtnetlink dump datagrams into ListedInterface records. parse walks each datagram's
 * messages, rejects any from another port or request, and passes link messages to add_link and
 * address messages to add_address. add_link records each new index's slot in positions_, and
 * add_address finds its interface only through that map, so the link dump must be parsed first.
 * Attribute values are copied out with memcpy and size-checked helpers. take hands over the list.
 */
#include "agent/platform/interface_dump.hpp"

#include <algorithm>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <optional>
#include <sys/socket.h>

#include "support/expected.hpp"

namespace quarvel::agent::platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The attributes following a fixed header of `header_size` octets, each handed to `visit`
// (type, payload). Every attribute must lie inside the message.
template <class Visit>
std::expected<void, NetlinkError> for_each_attribute(Bytes payload, std::size_t header_size,
                                                     Visit visit) {
    if (payload.size() < header_size) {
        return std::unexpected(NetlinkError::Malformed);
    }
    // Attributes start at the header size rounded up to netlink's 4-octet alignment. min stops a
    // payload whose length falls between the header size and its aligned size from starting past
    // its end.
    const auto start = std::min(payload.size(), MNL_ALIGN(header_size));
    auto remaining = static_cast<int>(payload.size() - start);
    const auto* attribute = reinterpret_cast<const nlattr*>(payload.data() + start);
    // mnl_attr_ok checks that the attribute header fits and that its length is at least a header
    // and within `remaining`, so each value handed to visit lies inside the message.
    while (mnl_attr_ok(attribute, remaining)) {
        const auto* data = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attribute));
        visit(mnl_attr_get_type(attribute), Bytes(data, mnl_attr_get_payload_len(attribute)));
        // For a final unpadded attribute this can go negative; for example, nla_len 5 with 5
        // octets left gives -3, which ends the loop.
        remaining -= static_cast<int>(MNL_ALIGN(attribute->nla_len));
        attribute = mnl_attr_next(attribute);
    }
    // The last attribute may lack its padding; anything longer is a broken attribute.
    if (remaining >= static_cast<int>(MNL_ALIGNTO)) {
        // Four or more leftover octets could hold an attribute header, so they are an attribute
        // mnl_attr_ok refused, not padding.
        return std::unexpected(NetlinkError::Malformed);
    }
    return {};
}

template <class T>
std::optional<T> read_exact(Bytes bytes) {
    // On a size mismatch IFLA_MTU stores an absent MTU, while IFLA_OPERSTATE and IFA_FLAGS keep
    // their earlier value.
    if (bytes.size() != sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

template <class T>
T read_header(Bytes payload) {
    T header;
    // Callers check that the payload holds at least sizeof(T); memcpy avoids reading through a
    // possibly unaligned pointer.
    std::memcpy(&header, payload.data(), sizeof(T));
    return header;
}

// A NUL-terminated string attribute without its terminator; nothing when it has none.
std::optional<std::string> read_string(Bytes bytes) {
    if (bytes.empty() || bytes.back() != 0) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    // strnlen stops at the first NUL, so "eth0\0x\0" becomes "eth0".
    return std::string(text, ::strnlen(text, bytes.size()));
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> read_octets(Bytes bytes) {
    if (bytes.size() != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> octets{};
    std::ranges::copy(bytes, octets.begin());
    return octets;
}

// mnl_nlmsg_ok compares the length as a signed number: a length above 2 GiB would pass it.
bool is_whole_message(const nlmsghdr* message, int remaining) {
    // The comparisons are unsigned, so a huge nlmsg_len fails instead of passing as negative.
    return remaining >= static_cast<int>(sizeof(nlmsghdr)) &&
           message->nlmsg_len >= sizeof(nlmsghdr) &&
           message->nlmsg_len <= static_cast<unsigned>(remaining);
}

OperationalState oper_state_of(std::uint8_t state) {
    // Values up to IF_OPER_UP are cast straight to OperationalState; anything larger becomes
    // Unknown.
    return state <= IF_OPER_UP ? static_cast<OperationalState>(state) : OperationalState::Unknown;
}

} // namespace

std::string_view to_string(NetlinkError error) {
    switch (error) {
    case NetlinkError::SocketFailed:
        return "netlink socket failed";
    case NetlinkError::Truncated:
        return "truncated netlink message";
    case NetlinkError::Malformed:
        return "malformed netlink message";
    case NetlinkError::WrongSequence:
        return "netlink message answers another request";
    case NetlinkError::ForeignSender:
        return "netlink message from another sender";
    case NetlinkError::KernelError:
        return "netlink request refused by the kernel";
    case NetlinkError::Interrupted:
        return "netlink dump interrupted";
    }
    return "netlink error";
}

std::expected<DumpStep, NetlinkError> InterfaceDump::parse(NetlinkDatagram datagram,
                                                           std::uint32_t sequence) {
    // A nonzero source port means the datagram came from a user-space sender rather than the
    // kernel.
    if (datagram.sender_port != 0) {
        return std::unexpected(NetlinkError::ForeignSender);
    }
    // mnl_nlmsg_next lowers `remaining` by each message's aligned length until no message is left.
    auto remaining = static_cast<int>(datagram.bytes.size());
    const auto* message = reinterpret_cast<const nlmsghdr*>(datagram.bytes.data());
    while (remaining > 0) {
        if (!is_whole_message(message, remaining)) {
            return std::unexpected(NetlinkError::Truncated);
        }
        if (!mnl_nlmsg_portid_ok(message, port_)) {
            return std::unexpected(NetlinkError::ForeignSender);
        }
        if (message->nlmsg_seq != sequence) {
            return std::unexpected(NetlinkError::WrongSequence);
        }
        // The lister answers Interrupted by starting the whole dump again rather than keeping a
        // possibly inconsistent list.
        if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            return std::unexpected(NetlinkError::Interrupted);
        }
        const auto* data = static_cast<const std::uint8_t*>(mnl_nlmsg_get_payload(message));
        const Bytes payload(data, mnl_nlmsg_get_payload_len(message));
        switch (message->nlmsg_type) {
        case NLMSG_DONE:
            // Any messages after DONE in the same datagram are ignored.
            return DumpStep::Done;
        case NLMSG_ERROR:
            // Every NLMSG_ERROR ends the dump, including one carrying error 0.
            return std::unexpected(NetlinkError::KernelError);
        case NLMSG_NOOP:
            break;
        case RTM_NEWLINK:
            QUARVEL_TRY(add_link(payload));
            break;
        case RTM_NEWADDR:
            QUARVEL_TRY(add_address(payload));
            break;
        default:
            return std::unexpected(NetlinkError::Malformed);
        }
        // Messages handled before a failure have already been added; only the later ones are
        // skipped.
        message = mnl_nlmsg_next(message, &remaining);
    }
    return DumpStep::More;
}

std::expected<void, NetlinkError> InterfaceDump::add_link(Bytes payload) {
    if (payload.size() < sizeof(ifinfomsg)) {
        return std::unexpected(NetlinkError::Malformed);
    }
    const auto header = read_header<ifinfomsg>(payload);
    ListedInterface listed;
    // Stored unsigned so that it matches ifa_index, which add_address uses to look it up.
    listed.index = static_cast<std::uint32_t>(header.ifi_index);
    listed.flags = header.ifi_flags;
    listed.link_type = header.ifi_type;
    bool named = false;
    bool valid = true;
    auto added =
        for_each_attribute(payload, sizeof(ifinfomsg), [&](std::uint16_t type, Bytes value) {
            switch (type) {
            case IFLA_IFNAME:
                if (auto name = read_string(value)) {
                    listed.name = std::move(*name);
                    named = true;
                } else {
                    // A name without a terminator fails the link, since the name is required; a
                    // bad alias is merely skipped.
                    valid = false;
                }
                break;
            case IFLA_IFALIAS:
                if (auto alias = read_string(value)) {
                    listed.description = std::move(*alias);
                }
                break;
            case IFLA_ADDRESS:
                listed.hardware_address = read_octets<6>(value);
                break;
            case IFLA_MTU:
                listed.mtu = read_exact<std::uint32_t>(value);
                break;
            case IFLA_OPERSTATE:
                if (auto state = read_exact<std::uint8_t>(value)) {
                    listed.oper_state = oper_state_of(*state);
                }
                break;
            case IFLA_STATS64: {
                // Older kernels send a shorter structure; the byte counters lead every version.
                rtnl_link_stats64 stats{};
                // The four leading counters (rx_packets, tx_packets, rx_bytes, tx_bytes) end where
                // rx_errors begins, so a shorter value would cut the byte counters.
                if (value.size() < offsetof(rtnl_link_stats64, rx_errors)) {
                    valid = false;
                    break;
                }
                // Copying at most sizeof(stats) drops the tail of a longer structure; fields a
                // shorter one lacks stay zero.
                std::memcpy(&stats, value.data(), std::min(value.size(), sizeof(stats)));
                listed.received_bytes = stats.rx_bytes;
                listed.transmitted_bytes = stats.tx_bytes;
                break;
            }
            default:
                break;
            }
        });
    if (!added) {
        return added;
    }
    if (!named || !valid) {
        return std::unexpected(NetlinkError::Malformed);
    }
    // A repeated index keeps its first entry, as the kernel never repeats one within a dump.
    if (positions_.try_emplace(listed.index, interfaces_.size()).second) {
        interfaces_.push_back(std::move(listed));
    }
    return {};
}

std::expected<void, NetlinkError> InterfaceDump::add_address(Bytes payload) {
    if (payload.size() < sizeof(ifaddrmsg)) {
        return std::unexpected(NetlinkError::Malformed);
    }
    const auto header = read_header<ifaddrmsg>(payload);
    std::optional<Bytes> address;
    std::optional<Bytes> local;
    std::uint32_t flags = header.ifa_flags;
    auto added =
        for_each_attribute(payload, sizeof(ifaddrmsg), [&](std::uint16_t type, Bytes value) {
            switch (type) {
            case IFA_ADDRESS:
                address = value;
                break;
            case IFA_LOCAL:
                local = value;
                break;
            case IFA_FLAGS:
                // IFA_FLAGS carries the full 32-bit flags; without it the header's 8-bit ifa_flags
                // stand.
                flags = read_exact<std::uint32_t>(value).value_or(flags);
                break;
            default:
                break;
            }
        });
    if (!added) {
        return added;
    }
    const auto position = positions_.find(header.ifa_index);
    if (position == positions_.end()) {
        return {};
    }
    auto& listed = interfaces_[position->second];
    // Families other than IPv4 and IPv6 are accepted and ignored.
    if (header.ifa_family == AF_INET) {
        // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is the interface's own.
        const auto own = read_octets<4>(local.value_or(address.value_or(Bytes{})));
        if (!own || header.ifa_prefixlen > 32) {
            return std::unexpected(NetlinkError::Malformed);
        }
        listed.ipv4.push_back({.address = *own, .prefix_length = header.ifa_prefixlen});
    } else if (header.ifa_family == AF_INET6) {
        // IPv6 tries IFA_ADDRESS before IFA_LOCAL, the reverse of the IPv4 order.
        const auto own = read_octets<16>(address.value_or(local.value_or(Bytes{})));
        if (!own || header.ifa_prefixlen > 128) {
            return std::unexpected(NetlinkError::Malformed);
        }
        listed.ipv6.push_back(
            {.address = *own, .prefix_length = header.ifa_prefixlen, .flags = flags});
    }
    return {};
}

std::vector<ListedInterface> InterfaceDump::take() && {
    // Clearing positions_ keeps the moved-from dump from holding slots into an emptied vector.
    positions_.clear();
    return std::move(interfaces_);
}

} // namespace quarvel::agent::platform

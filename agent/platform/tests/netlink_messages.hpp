/*
 * Builds byte buffers of consecutive rtnetlink messages with libmnl, for parser tests and fuzz
 * seeds. Each call to message, link, address or done appends a header at the next aligned offset
 * in a large scratch area. The caller fills the returned header before starting another message.
 * The length that the last started message records in its header decides both where the next
 * message begins and where bytes() cuts the buffer.
 */
#pragma once

// Hand-made rtnetlink datagrams for the parser's tests and fuzz seeds.

#include <cstdint>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace quarvel::agent::platform::testing {

// A datagram of whole netlink messages, written one after the other.
class Datagram {
public:
    // Starts a message; attributes go into the message started last.
    nlmsghdr* message(std::uint16_t type, std::uint32_t sequence, std::uint32_t port,
                      std::uint16_t flags = NLM_F_MULTI) {
        // Trims the previous message's unused scratch down to its aligned length so that this
        // message starts right after it.
        align();
        const auto offset = bytes_.size();
        // 16384 octets of scratch keep the headers and anything written through the returned
        // pointer inside the vector. Resizing may reallocate, so a pointer to an earlier message
        // must not be used once a new one starts.
        bytes_.resize(offset + 16384);
        auto* header = mnl_nlmsg_put_header(bytes_.data() + offset);
        header->nlmsg_type = type;
        header->nlmsg_seq = sequence;
        header->nlmsg_pid = port;
        header->nlmsg_flags = flags;
        // From here on, this header's nlmsg_len decides the trimming done by align and bytes.
        last_ = offset;
        return header;
    }

    // Appends an RTM_NEWLINK message whose ifinfomsg holds the interface index, flags and link
    // type.
    nlmsghdr* link(std::uint32_t sequence, std::uint32_t port, int index, unsigned flags,
                   std::uint16_t type = 1) {
        auto* header = message(RTM_NEWLINK, sequence, port);
        auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
        info->ifi_index = index;
        info->ifi_flags = flags;
        info->ifi_type = type;
        return header;
    }

    // Appends an RTM_NEWADDR message whose ifaddrmsg holds the family, interface index, prefix
    // length and flags.
    nlmsghdr* address(std::uint32_t sequence, std::uint32_t port, std::uint8_t family, int index,
                      std::uint8_t prefix_length, std::uint8_t flags = 0) {
        auto* header = message(RTM_NEWADDR, sequence, port);
        auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
        info->ifa_family = family;
        info->ifa_index = static_cast<std::uint32_t>(index);
        info->ifa_prefixlen = prefix_length;
        info->ifa_flags = flags;
        return header;
    }

    // Closes a multipart dump with an NLMSG_DONE message whose int payload is zero.
    void done(std::uint32_t sequence, std::uint32_t port) {
        auto* header = message(NLMSG_DONE, sequence, port);
        *static_cast<int*>(mnl_nlmsg_put_extra_header(header, sizeof(int))) = 0;
    }

    // The bytes written so far, the last message ending where its length says.
    std::vector<std::uint8_t> bytes() const {
        // Works on a copy so that the builder can keep appending. Only the last message still has
        // scratch to cut, because align trimmed each earlier one; with no message started the copy
        // is returned as is.
        auto out = bytes_;
        if (last_ < out.size()) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(out.data() + last_);
            out.resize(last_ + header->nlmsg_len);
        }
        return out;
    }

private:
    void align() {
        if (last_ < bytes_.size()) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(bytes_.data() + last_);
            bytes_.resize(last_ + MNL_ALIGN(header->nlmsg_len));
        }
    }

    std::vector<std::uint8_t> bytes_;
    // SIZE_MAX stands for no message started, which makes both last_ < size checks false.
    std::size_t last_ = SIZE_MAX;
};

} // namespace quarvel::agent::platform::testing

#include "olv/ipc/socket_owner.h"

#ifdef __linux__

#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace olv::socket_owner {

namespace {

bool same_endpoint(const QHostAddress& a, quint16 a_port, const QHostAddress& b, quint16 b_port)
{
    return a_port == b_port && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

bool same_end(const tcp_end& a, const tcp_end& b)
{
    return same_endpoint(a.local_address, a.local_port, b.local_address, b.local_port) &&
           same_endpoint(a.remote_address, a.remote_port, b.remote_address, b.remote_port);
}

// The IPv4 form of an address, also of an IPv4-mapped IPv6 one.
bool ipv4_of(const QHostAddress& address, quint32& ipv4)
{
    bool ok = false;
    ipv4 = address.toIPv4Address(&ok);
    return ok;
}

class descriptor
{
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Address words of a sock_diag socket id in network byte order.
void put_address(__be32 (&words)[4], const QHostAddress& address, bool ipv4)
{
    std::memset(words, 0, sizeof words);
    if (ipv4) {
        quint32 value = 0;
        ipv4_of(address, value);
        words[0] = qToBigEndian(value);
    } else {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(words, bytes.c, sizeof words);
    }
}

QHostAddress address_of(const __be32 (&words)[4], unsigned char family)
{
    if (family == AF_INET) {
        return QHostAddress(qFromBigEndian(words[0]));
    }
    Q_IPV6ADDR bytes;
    std::memcpy(bytes.c, words, sizeof bytes.c);
    return QHostAddress(bytes);
}

// Parses one "address:port" column of the kernel's TCP tables: the address
// as 8 (IPv4) or 32 (IPv6) hex digits, printed as 32-bit words in host byte
// order, and the port as 4 hex digits.
bool parse_endpoint(const std::string& text, QHostAddress& address, quint16& port)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.size() - colon - 1 != 4) {
        return false;
    }
    auto parse_hex = [](const std::string& digits, quint32& value) {
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        char* end = nullptr;
        value = quint32(std::strtoul(digits.c_str(), &end, 16));
        return end == digits.c_str() + digits.size();
    };
    quint32 port_value = 0;
    if (!parse_hex(text.substr(colon + 1), port_value)) {
        return false;
    }
    port = quint16(port_value);
    const std::string hex = text.substr(0, colon);
    if (hex.size() == 8) {
        quint32 word = 0;
        if (!parse_hex(hex, word)) {
            return false;
        }
        uchar bytes[4];
        std::memcpy(bytes, &word, sizeof bytes);
        address = QHostAddress(qFromBigEndian<quint32>(bytes));
        return true;
    }
    if (hex.size() == 32) {
        Q_IPV6ADDR bytes;
        for (int i = 0; i < 4; ++i) {
            quint32 word = 0;
            if (!parse_hex(hex.substr(std::size_t(i) * 8, 8), word)) {
                return false;
            }
            std::memcpy(&bytes.c[i * 4], &word, sizeof word);
        }
        address = QHostAddress(bytes);
        return true;
    }
    return false;
}

} // namespace

netlink_answer netlink_owner(const tcp_end& end, uid_t& uid)
{
    const descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        return netlink_answer::refused;
    }
    timeval wait{1, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        return netlink_answer::refused;
    }

    // IPv4 when both ends have an IPv4 form: the kernel's IPv4 lookup also
    // finds an IPv6 socket connected through a mapped address.
    quint32 unused = 0;
    const bool ipv4 = ipv4_of(end.local_address, unused) && ipv4_of(end.remote_address, unused);
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    constexpr __u32 sequence = 1;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = ipv4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = qToBigEndian(end.local_port);
    message.request.id.idiag_dport = qToBigEndian(end.remote_port);
    put_address(message.request.id.idiag_src, end.local_address, ipv4);
    put_address(message.request.id.idiag_dst, end.remote_address, ipv4);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        return netlink_answer::refused;
    }

    // The answer is one message (the socket, or an error); a few reads at
    // most, each bounded by the receive time-out.
    alignas(nlmsghdr) char buffer[8192];
    for (int reads = 0; reads < 4; ++reads) {
        const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return netlink_answer::refused;
        }
        int left = static_cast<int>(received);
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != sequence) {
                continue;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    return netlink_answer::refused;
                }
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                return error->error == -ENOENT ? netlink_answer::not_found : netlink_answer::refused;
            }
            if (h->nlmsg_type == NLMSG_DONE) {
                return netlink_answer::not_found;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            tcp_end answered;
            answered.local_address = address_of(diag->id.idiag_src, diag->idiag_family);
            answered.local_port = qFromBigEndian(diag->id.idiag_sport);
            answered.remote_address = address_of(diag->id.idiag_dst, diag->idiag_family);
            answered.remote_port = qFromBigEndian(diag->id.idiag_dport);
            // A listener may answer a lookup whose socket is gone; sockets in
            // TIME_WAIT and orphans have no owner any more.
            if (!same_end(answered, end) || diag->idiag_state == TCP_TIME_WAIT || diag->idiag_state == TCP_LISTEN ||
                diag->idiag_inode == 0) {
                return netlink_answer::not_found;
            }
            uid = diag->idiag_uid;
            return netlink_answer::found;
        }
    }
    return netlink_answer::refused;
}

std::optional<uid_t> table_owner(std::istream& table, const tcp_end& end)
{
    constexpr unsigned time_wait_state = 0x06;
    std::string line;
    if (!std::getline(table, line)) {
        return std::nullopt; // not even a header
    }
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        tcp_end row;
        if (!parse_endpoint(local, row.local_address, row.local_port) ||
            !parse_endpoint(remote, row.remote_address, row.remote_port) || !same_end(row, end)) {
            continue;
        }
        // Sockets in TIME_WAIT and orphaned sockets (inode 0) have no owner
        // any more.
        if (std::strtoul(state.c_str(), nullptr, 16) == time_wait_state || inode == 0) {
            continue;
        }
        return uid_t(uid);
    }
    return std::nullopt;
}

owner connecting_end_owner(const tcp_end& connecting)
{
    uid_t uid = 0;
    switch (netlink_owner(connecting, uid)) {
    case netlink_answer::found:
        return {uid, lookup::netlink};
    case netlink_answer::not_found: {
        // Our own end is open for as long as the caller holds it: when it is
        // not found either, netlink cannot see TCP sockets here (no
        // diagnostics module), which is a refusal too.
        const tcp_end ours{connecting.remote_address, connecting.remote_port, connecting.local_address,
                           connecting.local_port};
        uid_t our_uid = 0;
        if (netlink_owner(ours, our_uid) == netlink_answer::found) {
            return {std::nullopt, lookup::netlink};
        }
        break;
    }
    case netlink_answer::refused:
        break;
    }
    // A client on a dual-stack IPv6 socket shows up only in tcp6, as
    // ::ffff:127.0.0.1.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        if (const std::optional<uid_t> found = table_owner(table, connecting)) {
            return {found, lookup::proc_tables};
        }
    }
    return {std::nullopt, lookup::proc_tables};
}

} // namespace olv::socket_owner

#endif

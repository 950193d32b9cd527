#pragma once

// The user that owns the connecting end of a TCP connection accepted on this
// host, for the command channel's same-user check (Linux).
//
// The kernel is asked for that one socket with a single NETLINK_SOCK_DIAG
// request for its exact addresses and ports; only where netlink is refused
// (or cannot see TCP sockets at all) are the /proc/net/tcp tables read, up to
// the first row of that socket. So another local user cannot stall the
// caller by growing the socket table.

#include <QHostAddress>
#include <QtGlobal>

#include <istream>
#include <optional>
#include <sys/types.h>

namespace olv::socket_owner {

// One end of a connection, seen from that end: its own address and port, and
// the address and port of the other end.
struct tcp_end
{
    QHostAddress local_address;
    quint16 local_port = 0;
    QHostAddress remote_address;
    quint16 remote_port = 0;
};

enum class netlink_answer
{
    found,     // uid holds the owner
    not_found, // no live socket with that owner: gone, closing or orphaned
    refused,   // netlink cannot be used here
};

// Asks the kernel for the socket of that end with one sock_diag request.
// Sockets in TIME_WAIT, listeners and orphans (no inode) count as not found.
// Waits at most a second for the answer.
netlink_answer netlink_owner(const tcp_end& end, uid_t& uid);

// The owner in a kernel TCP table in the text form of /proc/net/tcp and
// /proc/net/tcp6 (a header line, then one row per socket): the first row of
// that end that still has an owner. Reading stops there.
std::optional<uid_t> table_owner(std::istream& table, const tcp_end& end);

enum class lookup
{
    netlink,
    proc_tables,
};

struct owner
{
    std::optional<uid_t> uid; // none: unknown
    lookup through = lookup::netlink;
};

// The owner of the connecting end of an accepted connection, given as the
// connecting end (its local end is the accepted socket's peer). Netlink
// first; the /proc tables only where netlink is refused, or where it does
// not find our own end of the connection either.
owner connecting_end_owner(const tcp_end& connecting);

} // namespace olv::socket_owner

// The owner of the connecting end of an accepted loopback connection: the
// netlink answer for live sockets of this and another user, and the /proc
// table reader that is used where netlink is refused.

#include "ipc_test_support.h"

#include "olv/ipc/socket_owner.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

namespace {

using ipc_test::wait_until;

// An accepted loopback connection: the connecting socket and ours.
struct accepted_pair
{
    QTcpServer listener;
    QTcpSocket* ours = nullptr;

    bool accept_from(int client_fd_or_minus_one, QTcpSocket* client)
    {
        if (!listener.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
            return false;
        }
        if (client != nullptr) {
            client->connectToHost(QHostAddress(QHostAddress::LocalHost), listener.serverPort());
            if (!client->waitForConnected(2000)) {
                return false;
            }
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(listener.serverPort());
            if (::connect(client_fd_or_minus_one, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return false;
            }
        }
        if (!listener.waitForNewConnection(2000)) {
            return false;
        }
        ours = listener.nextPendingConnection();
        return ours != nullptr;
    }

    olv::socket_owner::tcp_end connecting_end() const
    {
        return {ours->peerAddress(), ours->peerPort(), ours->localAddress(), ours->localPort()};
    }
};

TEST(SocketOwner, NetlinkAnswersForTheExactConnection)
{
    accepted_pair pair;
    QTcpSocket client;
    ASSERT_TRUE(pair.accept_from(-1, &client));
    const olv::socket_owner::tcp_end end = pair.connecting_end();

    uid_t uid = 0;
    ASSERT_EQ(olv::socket_owner::netlink_owner(end, uid), olv::socket_owner::netlink_answer::found)
        << "netlink sock_diag is not available here";
    EXPECT_EQ(uid, geteuid());
    const olv::socket_owner::owner found = olv::socket_owner::connecting_end_owner(end);
    EXPECT_EQ(found.through, olv::socket_owner::lookup::netlink);
    ASSERT_TRUE(found.uid.has_value());
    EXPECT_EQ(*found.uid, geteuid());

    // Another port, or the ends swapped around a port that nobody uses:
    // nothing, and not our own socket.
    olv::socket_owner::tcp_end other = end;
    other.local_port = quint16(end.local_port == 65535 ? 1 : end.local_port + 1);
    EXPECT_EQ(olv::socket_owner::netlink_owner(other, uid), olv::socket_owner::netlink_answer::not_found);

    // Once the client has closed its end, it has no owner any more; our end
    // is still there, so the tables are not read.
    client.disconnectFromHost();
    if (client.state() != QAbstractSocket::UnconnectedState) {
        ASSERT_TRUE(client.waitForDisconnected(2000));
    }
    ASSERT_TRUE(wait_until([&] {
        uid_t ignored = 0;
        return olv::socket_owner::netlink_owner(end, ignored) == olv::socket_owner::netlink_answer::not_found;
    }));
    const olv::socket_owner::owner gone = olv::socket_owner::connecting_end_owner(end);
    EXPECT_FALSE(gone.uid.has_value());
    EXPECT_EQ(gone.through, olv::socket_owner::lookup::netlink);
}

TEST(SocketOwner, NetlinkTellsAnotherUsersSocket)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a socket to another user needs root";
    }
    const int fd = ipc_test::socket_of_user(65534);
    ASSERT_GE(fd, 0);
    accepted_pair pair;
    const bool connected = pair.accept_from(fd, nullptr);
    ASSERT_TRUE(connected);
    const olv::socket_owner::owner found = olv::socket_owner::connecting_end_owner(pair.connecting_end());
    EXPECT_EQ(found.through, olv::socket_owner::lookup::netlink);
    ASSERT_TRUE(found.uid.has_value());
    EXPECT_EQ(*found.uid, uid_t(65534));
    ::close(fd);
}

TEST(SocketOwner, TableRowsAreReadUpToTheFirstOneOfTheSocket)
{
    // Our connecting end 127.0.0.1:40000 -> 127.0.0.1:5000 (ports 9C40 and
    // 1388); addresses are printed as words in host byte order.
    const olv::socket_owner::tcp_end end{QHostAddress(QStringLiteral("127.0.0.1")), 40000,
                                         QHostAddress(QStringLiteral("127.0.0.1")), 5000};
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const std::string rows =
        // the other end of the same connection
        "   0: 0100007F:1388 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     7        0 1111 1\n"
        // another port
        "   1: 0100007F:9C41 0100007F:1388 01 00000000:00000000 00:00000000 00000000     8        0 2222 1\n"
        // a malformed row
        "   2: 0100007F 0100007F:1388 01\n"
        // the same ends, but in TIME_WAIT, and orphaned: no owner any more
        "   3: 0100007F:9C40 0100007F:1388 06 00000000:00000000 00:00000000 00000000     0        0 0 1\n"
        "   4: 0100007F:9C40 0100007F:1388 04 00000000:00000000 00:00000000 00000000  1001        0 0 1\n"
        // the row of the socket, last
        "   5: 0100007F:9C40 0100007F:1388 01 00000000:00000000 00:00000000 00000000  1234        0 5555 1\n";
    std::istringstream table(header + rows + "   6: 0100007F:9C40 0100007F:1388 01 0:0 00:0 0  4321 0 6666 1\n");
    const std::optional<uid_t> uid = olv::socket_owner::table_owner(table, end);
    ASSERT_TRUE(uid.has_value());
    EXPECT_EQ(*uid, uid_t(1234));
    // Reading stopped at that row.
    std::string rest;
    std::getline(table, rest);
    EXPECT_NE(rest.find("4321"), std::string::npos);

    std::istringstream without(header + rows.substr(0, rows.rfind("   5:")));
    EXPECT_FALSE(olv::socket_owner::table_owner(without, end).has_value());
    std::istringstream empty("");
    EXPECT_FALSE(olv::socket_owner::table_owner(empty, end).has_value());

    // A dual-stack client is listed in tcp6 under the mapped address.
    std::istringstream tcp6(header +
                            "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1388 01 "
                            "00000000:00000000 00:00000000 00000000  1000        0 7777 1\n");
    const std::optional<uid_t> mapped = olv::socket_owner::table_owner(tcp6, end);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, uid_t(1000));
}

} // namespace

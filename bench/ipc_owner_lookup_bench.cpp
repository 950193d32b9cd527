// The command channel's same-user check: the owner of the connecting end of
// one accepted loopback connection.
//
// BM_ipc_owner_lookup: `ours` is olv::socket_owner::connecting_end_owner
// (one NETLINK_SOCK_DIAG request for the exact addresses and ports), `ref`
// reads the kernel's /proc/net/tcp and /proc/net/tcp6 tables up to the row
// of that socket, as the check did before. The argument is the number of
// other established loopback connections open at the time, which the tables
// list before ours.
#include "bench_common.h"

#include "olv/ipc/socket_owner.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct loopback_connections
{
    int listener = -1;
    std::vector<int> sockets;
    olv::socket_owner::tcp_end last; // the connecting end of the newest one

    explicit loopback_connections(int count)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 128) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (client >= 0) {
                    ::close(client);
                }
                return;
            }
            const int accepted = ::accept(listener, nullptr, nullptr);
            sockets.push_back(client);
            if (accepted >= 0) {
                sockets.push_back(accepted);
            }
            sockaddr_in local{};
            socklen_t local_length = sizeof local;
            ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_length);
            last.local_address = QHostAddress(ntohl(local.sin_addr.s_addr));
            last.local_port = ntohs(local.sin_port);
            last.remote_address = QHostAddress(ntohl(address.sin_addr.s_addr));
            last.remote_port = ntohs(address.sin_port);
        }
    }
    ~loopback_connections()
    {
        for (const int fd : sockets) {
            ::close(fd);
        }
        if (listener >= 0) {
            ::close(listener);
        }
    }
};

void lookup_ours(benchmark::State& state)
{
    const loopback_connections connections(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const olv::socket_owner::owner found = olv::socket_owner::connecting_end_owner(connections.last);
        benchmark::DoNotOptimize(found);
    }
}

void lookup_ref(benchmark::State& state)
{
    const loopback_connections connections(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::optional<uid_t> found;
        for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream table(path);
            found = olv::socket_owner::table_owner(table, connections.last);
            if (found) {
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const int full : {1, 400}) {
        const int count = olv_bench::size(full, full == 1 ? 1 : 20);
        benchmark::RegisterBenchmark("BM_ipc_owner_lookup/ours", lookup_ours)->Arg(count)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_ipc_owner_lookup/ref", lookup_ref)->Arg(count)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#pragma once
// The ML connection that test processes give the main window: a direct
// service on loopback ports where nothing listens, so that no window built by
// a test reaches a service that the application's run started. Header-only,
// without Qt ("../../support/unreachable_ml.h").

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace olv_test {

// A port the kernel hands out for the moment on 127.0.0.1; 0 when none.
inline int free_loopback_port_number()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// "direct://127.0.0.1:<B>/GenericBackgroundRemoval" with B a free port less
// 250 (the service's networks take the ports from B on).
inline std::string unreachable_ml_connection()
{
    const int port = free_loopback_port_number();
    return "direct://127.0.0.1:" + std::to_string(port > 1274 ? port - 250 : 40000) + "/GenericBackgroundRemoval";
}

// Sets SARVELLE_ML_CONNECTION to an unreachable service unless it is set.
inline void set_unreachable_ml_connection()
{
    if (std::getenv("SARVELLE_ML_CONNECTION") == nullptr) {
        setenv("SARVELLE_ML_CONNECTION", unreachable_ml_connection().c_str(), 1);
    }
}

} // namespace olv_test

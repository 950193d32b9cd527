#include "support/direct_ml_harness.h"

#include "../../support/ipc_peer.h"

namespace sarvelle_test {

bool start_direct_ml(MainWindow& window, olv_test::direct_ml_servers& servers, enums::MLProcess process, int edge,
    int timeout_ms)
{
    if (!servers.listen(process, edge)) {
        return false;
    }
    // Construction initialised the integration with the tests' unreachable
    // service; it starts afresh on the servers.
    window.ml_integration.stop();
    window.ml_integration.init(servers.connection_string(), 1);
    if (!window.ml_integration.is_initialised()) {
        return false;
    }
    return olv_test::process_events_until(
        [&] { return window.ml_integration.hd_background_removal_available(); }, timeout_ms);
}

} // namespace sarvelle_test

#pragma once

// The window's ML integration against loopback direct ML servers (one
// DirectStandinServer per network of a process on free ports,
// ../../support/direct_ml_servers.h), initialised with the "direct" method
// and one worker thread. The servers must outlive the integration's use:
// stop it (MainWindow::ml_integration.stop()) before they go, or let the
// window go first.
//
//     olv_test::direct_ml_servers servers;
//     ASSERT_TRUE(sarvelle_test::start_direct_ml(*window, servers, enums::GenericBackgroundRemoval));
//     servers.at("SGenericSegNet").set_compute(...);

#include "window/sv_mainwindow.h"

#include "../../support/direct_ml_servers.h"

namespace sarvelle_test {

// Starts the servers of the process (networks of edge `edge`) and initialises
// the window's integration with them; true once the service has read the
// definition of every network (high-definition background removal
// available) within timeout_ms.
bool start_direct_ml(MainWindow& window, olv_test::direct_ml_servers& servers, enums::MLProcess process,
    int edge = 512, int timeout_ms = 10000);

} // namespace sarvelle_test

#pragma once
// What the main window's construction takes from the process: its arguments
// and the name of its remote-mode server. Both can be overridden for the
// whole process, so that a test builds a window "started" with any arguments
// on a server name of its own. GUI thread only.

#include <QString>
#include <QStringList>

#include <optional>

// The arguments the window is started with: the override when one is set,
// else QCoreApplication::arguments().
QStringList sv_start_arguments();
// Sets the override, or with nullopt removes it.
void sv_set_start_arguments(std::optional<QStringList> arguments);

// The name of the remote-mode IPC server: the override when one is set, else
// the one the environment variable OLV_IPC_SERVER_NAME names (a test that
// runs the program gives it a channel of its own this way), else
// "olv.sarvelleai.ipc".
QString sv_ipc_server_name();
// Sets the override, or with nullopt removes it.
void sv_set_ipc_server_name(std::optional<QString> name);

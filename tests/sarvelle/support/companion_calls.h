#pragma once

// A companion's calls to the real window over the command channel, for the
// tests that drive the program as a child process. Header-only.

#include "support/program_child.h"

#include "../../support/ipc_peer.h"
#include "../../support/window_companion.h"

#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <vector>

namespace sarvelle_test {

using olv_test::answered;

// The window child's home: home with its config and runtime folders (the
// latter for the owner alone, as the system makes it) and the folders named;
// the program's environment points there and names the command channel.
// Empty after a test failure.
inline QProcessEnvironment companion_window_home(
    const QTemporaryDir& home, std::initializer_list<const char*> folders, const QString& channel)
{
    EXPECT_TRUE(home.isValid());
    const QDir dir(home.path());
    bool made = home.isValid() && dir.mkpath(QStringLiteral("config")) && dir.mkpath(QStringLiteral("runtime"));
    for (const char* folder : folders) {
        made = made && dir.mkpath(QString::fromLatin1(folder));
    }
    made = made && QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(made) << "the window's home could not be made";
    EXPECT_FALSE(channel.isEmpty()) << "no free name for the command channel";
    if (!made || channel.isEmpty()) {
        return QProcessEnvironment();
    }
    QProcessEnvironment environment = program_child_environment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("OLV_IPC_SERVER_NAME"), channel);
    return environment;
}

// Connects peer to the window's command channel once the window listens
// there (at most 90 s, and not past the window's end), every ActionDone
// notice it then gets kept in notices; whether it did.
inline bool connect_companion(
    olv::ipc_v2_client& peer, const QString& channel, QProcess& window, std::vector<QVariantMap>& notices)
{
    peer.register_void_command("ActionDone", [&notices](QVariantMap arguments) { notices.push_back(arguments); });
    return olv_test::connect_to_window(peer, channel, window);
}

using olv_test::expect_quit_ends;

} // namespace sarvelle_test

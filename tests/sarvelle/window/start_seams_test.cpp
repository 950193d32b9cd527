// The arguments and the server name the window's construction uses: the
// process's own by default, a test's while it overrides them, and the
// defaults again once the override is removed.
#include "window/sv_start_seams.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

TEST(StartSeamsTest, ArgumentsOverrideAndDefault)
{
    EXPECT_EQ(sv_start_arguments(), QCoreApplication::arguments());
    const QStringList started{"sv", "--enable-remote"};
    sv_set_start_arguments(started);
    EXPECT_EQ(sv_start_arguments(), started);
    // An empty list is an override too: a process started without arguments.
    sv_set_start_arguments(QStringList());
    EXPECT_TRUE(sv_start_arguments().isEmpty());
    sv_set_start_arguments(std::nullopt);
    EXPECT_EQ(sv_start_arguments(), QCoreApplication::arguments());
}

TEST(StartSeamsTest, ServerNameOverrideAndDefault)
{
    EXPECT_EQ(sv_ipc_server_name(), "olv.sarvelleai.ipc");
    sv_set_ipc_server_name(QStringLiteral("olv.test.window.1"));
    EXPECT_EQ(sv_ipc_server_name(), "olv.test.window.1");
    sv_set_ipc_server_name(std::nullopt);
    EXPECT_EQ(sv_ipc_server_name(), "olv.sarvelleai.ipc");
}

TEST(StartSeamsTest, ServerNameFromTheEnvironmentUnderTheOverride)
{
    qputenv("OLV_IPC_SERVER_NAME", "olv.test.program.2");
    EXPECT_EQ(sv_ipc_server_name(), "olv.test.program.2");
    sv_set_ipc_server_name(QStringLiteral("olv.test.window.3"));
    EXPECT_EQ(sv_ipc_server_name(), "olv.test.window.3");
    sv_set_ipc_server_name(std::nullopt);
    // Empty is no name.
    qputenv("OLV_IPC_SERVER_NAME", "");
    EXPECT_EQ(sv_ipc_server_name(), "olv.sarvelleai.ipc");
    qunsetenv("OLV_IPC_SERVER_NAME");
    EXPECT_EQ(sv_ipc_server_name(), "olv.sarvelleai.ipc");
}

} // namespace

/*
 * Keeps one optional override per value and looks at it on each read before falling back to Qt or
 * the environment, so a setter affects only the reads that come after it.
 */
#include "window/sv_start_seams.h"

#include <QCoreApplication>

#include <utility>

namespace {

std::optional<QStringList>& arguments_override()
{
    static std::optional<QStringList> value;
    return value;
}

std::optional<QString>& server_name_override()
{
    static std::optional<QString> value;
    return value;
}

} // namespace

QStringList sv_start_arguments()
{
    if (arguments_override()) {
        return *arguments_override();
    }
    return QCoreApplication::arguments();
}

void sv_set_start_arguments(std::optional<QStringList> arguments)
{
    arguments_override() = std::move(arguments);
}

QString sv_ipc_server_name()
{
    // An override holding an empty string still wins, whereas an environment variable set to an
    // empty value counts as unset.
    if (server_name_override()) {
        return *server_name_override();
    }
    const QString named = qEnvironmentVariable("OLV_IPC_SERVER_NAME");
    if (!named.isEmpty()) {
        return named;
    }
    return QStringLiteral("olv.sarvelleai.ipc");
}

void sv_set_ipc_server_name(std::optional<QString> name)
{
    server_name_override() = std::move(name);
}

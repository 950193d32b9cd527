/*
 * Tells whether this test run can start programs as the user nobody, and starts python3 that way.
 * Call other_user_unavailable() first, as start_python_as_nobody() checks nothing itself.
 */
#include "support/other_user.h"

#include <QFileInfo>

#include <unistd.h>

namespace ml_test {

QString other_user_unavailable()
{
    if (::geteuid() != 0) {
        return QStringLiteral("running a program as another user needs root; the tests run as uid %1")
            .arg(::geteuid());
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/runuser")) && !QFileInfo::exists(QStringLiteral("/sbin/runuser"))) {
        return QStringLiteral("runuser is not installed");
    }
    return QString();
}

void start_python_as_nobody(QProcess& process, const QString& script, const QStringList& arguments)
{
    // No shell is involved, so the script and its arguments need no quoting.
    process.start(QStringLiteral("runuser"),
                  QStringList{"-u", "nobody", "--", "python3", "-c", script} + arguments);
}

} // namespace ml_test

#pragma once
// Programs run as another local user (nobody) for the tests of the
// same-user rule: possible only where the tests run as root and runuser is
// installed.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ml_test {

// Why nothing can be run as another user here; empty when it can.
QString other_user_unavailable();

// Starts python3 running the script with the arguments as the user nobody.
void start_python_as_nobody(QProcess& process, const QString& script, const QStringList& arguments);

} // namespace ml_test

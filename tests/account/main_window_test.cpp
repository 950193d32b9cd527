#include "account/main_window.h"

#include <QMetaObject>
#include <gtest/gtest.h>

namespace {

QString captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { captured += message; }

TEST(AccountMainWindow, IsAToolkitMainWindowWhoseTokenSlotIsInvokableByName)
{
    myolv::main_window window;
    EXPECT_NE(qobject_cast<olv::main_window*>(&window), nullptr);
    captured.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    const bool invoked = QMetaObject::invokeMethod(&window, "login_token_invalid");
    qInstallMessageHandler(previous);
    EXPECT_TRUE(invoked);
    EXPECT_TRUE(captured.contains(QStringLiteral("sign-in token was rejected"))) << captured.toStdString();
}

} // namespace

#pragma once
// What the account tests share: loopback traffic that no proxy sees, scripted
// answers of the stand-in, bounded waits for a result's done(), and a watcher that dismisses every message box
// the client shows and remembers what it said.

#include "../../support/loopback_network.h"
#include "../../support/modal_dialog.h"

#include "account/myolv_api.h"
#include "tools/account_standin/account_standin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

namespace account_test {

using olv_test::clear_proxy_environment;

// A scripted answer of the stand-in.
inline olv_standin::scripted_answer answer(int status, const QByteArray& reason, const QByteArray& body,
                                           const olv_standin::header_list& headers = {})
{
    olv_standin::scripted_answer a;
    a.status = status;
    a.reason = reason;
    a.body = body;
    a.headers = headers;
    return a;
}

// Counts the done() signals of one result.
class done_counter {
public:
    explicit done_counter(api_result* result) : result_(result)
    {
        if (result != nullptr) {
            QObject::connect(result, &api_result::done, [this] { ++count_; });
        }
    }
    int count() const { return count_; }
    // Waits up to `timeout_ms` for the first done(), then lets queued events
    // run so that a second done() would be seen.
    bool wait(int timeout_ms = 15000)
    {
        const bool arrived = QTest::qWaitFor([this] { return count_ > 0; }, timeout_ms);
        QCoreApplication::processEvents();
        QTest::qWait(20);
        return arrived;
    }

private:
    QPointer<api_result> result_;
    int count_ = 0;
};

// While it lives, clicks OK on every message box that opens modally and
// records its title and text.
class box_watch {
public:
    box_watch()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    int count() const { return titles.size(); }

    QStringList titles;
    QStringList texts;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box == last_) {
            return;
        }
        last_ = box;
        titles.append(box->windowTitle());
        texts.append(box->text());
        olv_test::click_button(QDialogButtonBox::Ok)(*box);
    }

    QTimer timer_;
    QPointer<QMessageBox> last_;
};

} // namespace account_test

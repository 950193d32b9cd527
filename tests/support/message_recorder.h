/*
 * Captures log text by swapping in a Qt message handler for the lifetime of an object. The handler
 * is a plain function, so the list, mutex and saved handler are static and shared by all
 * instances; keep one recorder alive at a time. Recorded text stays readable after destruction,
 * until the next construction or clear().
 */
#pragma once
// Records Qt messages while a test looks at what was logged.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace olv_test {

// Records every Qt message (from any thread) while installed; warnings and
// worse still reach the previous handler.
class message_recorder
{
public:
    message_recorder()
    {
        // Held across the install, so a message arriving from another thread waits until
        // previous() is set.
        QMutexLocker lock(&mutex());
        messages().clear();
        previous() = qInstallMessageHandler(&message_recorder::handle);
    }
    ~message_recorder() { qInstallMessageHandler(previous()); }

    message_recorder(const message_recorder&) = delete;
    message_recorder& operator=(const message_recorder&) = delete;

    static QStringList all()
    {
        // Returns a copy made under the lock, so count() can iterate while other threads log.
        QMutexLocker lock(&mutex());
        return messages();
    }
    static int count(const QString& part)
    {
        int n = 0;
        for (const QString& m : all()) {
            // Counts messages, not occurrences: one message containing part twice adds 1.
            n += m.contains(part) ? 1 : 0;
        }
        return n;
    }
    static bool contains(const QString& part) { return count(part) > 0; }
    static void clear()
    {
        QMutexLocker lock(&mutex());
        messages().clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler forward = nullptr;
        {
            // Released before forwarding, so the previous handler can call all() without
            // deadlocking.
            QMutexLocker lock(&mutex());
            messages().append(text);
            forward = previous();
        }
        if (type != QtDebugMsg && type != QtInfoMsg && forward != nullptr) {
            forward(type, context, text);
        }
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

} // namespace olv_test

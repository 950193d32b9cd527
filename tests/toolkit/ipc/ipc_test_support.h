#pragma once

// Helpers shared by the command channel tests: event-loop waits with a
// bound, message capture and byte strings written as hex.

#include "../../support/ipc_peer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtGlobal>

#include <initializer_list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace ipc_test {

using olv_test::process_events_until;

// Processes events until pred holds or timeout_ms has passed; returns
// whether pred holds.
template <class Predicate>
bool wait_until(Predicate pred, int timeout_ms = 5000)
{
    return process_events_until(pred, timeout_ms);
}

// Processes events for about ms milliseconds (to let something that must not
// happen have its chance).
inline void pump(int ms)
{
    wait_until([] { return false; }, ms);
}

// Bytes from hex digits; blanks and '|' separate groups for reading.
inline QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

inline QString hex(const QByteArray& data)
{
    return QString::fromLatin1(data.toHex(' '));
}

struct message
{
    QtMsgType type;
    QString text;
};

// Records every Qt message while alive; warnings and worse are still passed
// on to the previous handler so that a failing test shows them.
class message_capture
{
public:
    message_capture()
    {
        instance() = this;
        previous() = qInstallMessageHandler(&message_capture::handle);
    }
    ~message_capture()
    {
        qInstallMessageHandler(previous());
        instance() = nullptr;
    }
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;

    // Whether a message of that type contains every given part.
    bool contains(QtMsgType type, std::initializer_list<QString> parts) const
    {
        for (const message& m : messages) {
            if (m.type != type) {
                continue;
            }
            bool all = true;
            for (const QString& part : parts) {
                all = all && m.text.contains(part);
            }
            if (all) {
                return true;
            }
        }
        return false;
    }

    bool contains_text(const QString& part) const
    {
        for (const message& m : messages) {
            if (m.text.contains(part)) {
                return true;
            }
        }
        return false;
    }

    std::vector<message> messages;

private:
    static message_capture*& instance()
    {
        static message_capture* current = nullptr;
        return current;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (instance() != nullptr) {
            instance()->messages.push_back({type, text});
        }
        if (type != QtDebugMsg && type != QtInfoMsg && previous() != nullptr) {
            previous()(type, context, text);
        }
    }
};

// A TCP socket owned by another user (root may hand a socket to anyone), or
// -1.
inline int socket_of_user(uid_t uid)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::fchown(fd, uid, static_cast<gid_t>(-1)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stream in the channels' format (version 17) over a byte array.
inline void pin(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_5_6);
}

inline QVariant variant_from(const QByteArray& payload)
{
    QDataStream in(payload);
    pin(in);
    QVariant value;
    in >> value;
    return value;
}

} // namespace ipc_test

#pragma once
// Captures Qt messages with their type and category while a test looks at
// what was logged. The messages are kept, not passed on.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

#include <ostream>
#include <vector>

namespace olv_test {

struct captured_message {
    QtMsgType type;
    QString category;
    QString text;

    bool operator==(const captured_message& other) const
    {
        return type == other.type && category == other.category && text == other.text;
    }
};

inline void PrintTo(const captured_message& m, std::ostream* os)
{
    *os << "{type " << int(m.type) << ", " << m.category.toStdString() << ", \"" << m.text.toStdString() << "\"}";
}

// Installs its handler for its lifetime; one instance at a time.
class message_capture {
public:
    message_capture()
    {
        clear();
        previous = qInstallMessageHandler(&message_capture::handle);
    }
    ~message_capture() { qInstallMessageHandler(previous); }

    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;

    static std::vector<captured_message> take()
    {
        QMutexLocker lock(&mutex());
        std::vector<captured_message> out;
        out.swap(messages());
        return out;
    }
    static void clear() { take(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QMutexLocker lock(&mutex());
        messages().push_back({type, QString::fromUtf8(context.category ? context.category : ""), text});
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static std::vector<captured_message>& messages()
    {
        static std::vector<captured_message> list;
        return list;
    }

    QtMessageHandler previous = nullptr;
};

} // namespace olv_test

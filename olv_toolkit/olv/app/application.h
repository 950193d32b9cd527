#pragma once

#include "olv/app/escaped_exception.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <exception>
#include <utility>

namespace olv {

// The application object of a program with one main window. Every event goes
// to QApplication first; while the main window exists and is visible it is
// then handed to the window as well, whose answer counts. This is how events
// addressed to the application (the platform's file-open requests) reach the
// window.
//
// Two kinds of event act on the object they are delivered to and are never
// handed on: a queued call (QEvent::MetaCall, from a queued connection or a
// zero-delay single shot with the application as context), which the window
// would run a second time, and a deferred deletion, which would delete the
// window.
//
// An exception that a handler throws and nobody catches stops at notify(),
// where the event is handed to its receiver: it is told there (see
// escaped_exception.h) and the event counts as not handled. It never passes
// through Qt's event loop and never ends the process.
template <class T>
class application : public QApplication
{
public:
    // Null until the program's window factory stores the main window.
    QPointer<T> window;

    application(int& argc, char** argv)
        : QApplication(argc, argv)
    {
    }

    ~application() override { window.clear(); }

    bool notify(QObject* receiver, QEvent* e) override
    {
        // Taken before the dispatch: the handler may delete the receiver.
        const char* const receiver_class = receiver != nullptr ? receiver->metaObject()->className() : "";
        const int event_type = e != nullptr ? static_cast<int>(e->type()) : 0;
        std::exception_ptr caught;
        try {
            return QApplication::notify(receiver, e);
        } catch (...) {
            caught = std::current_exception();
        }
        // Told outside the handler: telling may open a box with an event
        // loop of its own.
        tell_escaped_exception(std::move(caught), receiver_class, event_type);
        return false;
    }

    bool event(QEvent* e) override
    {
        const bool handled = QApplication::event(e);
        if (e->type() == QEvent::MetaCall || e->type() == QEvent::DeferredDelete) {
            return handled;
        }
        T* const target = window.data();
        if (target != nullptr && target->isVisible()) {
            return target->event(e);
        }
        return handled;
    }
};

} // namespace olv

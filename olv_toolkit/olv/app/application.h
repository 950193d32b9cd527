#pragma once

#include <QApplication>
#include <QEvent>
#include <QPointer>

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

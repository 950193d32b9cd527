#pragma once

// The application log: the process-wide record of everything the program
// wrote to its log and standard streams, with a window that shows it. The
// process has at most one; instance() is null until it exists. Windows that
// want the log's keyboard shortcuts (Ctrl+Shift+L and Ctrl+Shift+R open the
// log window) call install_shortcuts for themselves once the log exists.
// GUI thread only.

#include <QObject>
#include <QPointer>

class QWidget;

namespace olv {

class application_log : public QObject
{
    Q_OBJECT

public:
    ~application_log() override;

    // The log; null until it was created.
    static application_log* instance();

    // Two window shortcuts on `widget` (children of it): Ctrl+Shift+L and
    // Ctrl+Shift+R, each opening the log window.
    void install_shortcuts(QWidget* widget);

public slots:
    // Shows the log window and brings it to the front.
    virtual void open_log_window() = 0;

protected:
    // Becomes the instance unless a log exists already.
    explicit application_log(QObject* parent = nullptr);
};

} // namespace olv

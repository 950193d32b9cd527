#pragma once

// The one way a person asks the main window to close, from whichever window
// of the program has the keyboard or is blocked.
//
// The quit keys are caught in an application-wide event filter before Qt's
// shortcut map: the ShortcutOverride (and, where none came first, the key
// press) of the quit keys in any window of the program (the main window, the
// saving dialog, the external view, the settings and the other dialogs and
// boxes) asks the main window to close. While a modal dialog or box is open,
// Qt drops the keys addressed to a window it blocks, and which window it
// holds active depends on the order of the window system's focus events; on
// X11 the quit keys are then taken from the key press of the window system
// itself, whichever window it is addressed to. A window blocked by a modal
// dialog gets no close event from Qt either when the window manager's close
// button is pressed; on X11 that message (WM_DELETE_WINDOW) is caught for
// the main window and asked for in the same way. The close itself then waits
// for what the window is doing (MainWindow::close_waits). The filter also
// notices a modal dialog going away, which a waiting close may wait for.

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>

class MainWindow;
class QKeyEvent;

// The platform's Quit keys, or Ctrl+Q where it has none.
QKeySequence sv_quit_keys();

// True when the key event is the quit keys (a keypad modifier aside).
bool sv_is_quit_key(const QKeyEvent& event);

class sv_close_requests : public QObject, public QAbstractNativeEventFilter
{
public:
    // Installs itself on the application (events and native events) for as
    // long as it lives; a child of window.
    explicit sv_close_requests(MainWindow& window);
    ~sv_close_requests() override;

    bool nativeEventFilter(const QByteArray& event_type, void* message, long* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks the window to close from the event loop: the close may open a
    // box, whose event loop must not run inside an event filter (the native
    // one, or Qt's delivery of a shortcut or key).
    void ask_to_close();

    MainWindow& window_;
    // The time stamp of the last quit keys taken from a ShortcutOverride:
    // their key press that follows is eaten, not taken again.
    unsigned long taken_override_time_ = 0;
    bool override_taken_ = false;
};

#include "window/sv_close_requests.h"

#include "window/sv_mainwindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include <xcb/xcb.h>

namespace {

// The atoms of the window manager's close message, interned once on a
// connection of their own to the display the program runs on (atoms are the
// server's, the same for every client); zero where there is no X display.
struct close_message_atoms
{
    std::uint32_t protocols = 0;
    std::uint32_t delete_window = 0;
};

const close_message_atoms& x11_close_message_atoms();

// Whether an X key press (its key code and modifier state) is the quit
// keys.
bool x11_is_quit_key(std::uint8_t keycode, std::uint16_t state);

} // namespace

QKeySequence sv_quit_keys()
{
    const QKeySequence standard(QKeySequence::Quit);
    return standard.isEmpty() ? QKeySequence(Qt::CTRL + Qt::Key_Q) : standard;
}

bool sv_is_quit_key(const QKeyEvent& event)
{
    const int key = event.key();
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
        key == Qt::Key_Meta) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return QKeySequence(key | static_cast<int>(modifiers)).matches(sv_quit_keys()) == QKeySequence::ExactMatch;
}

sv_close_requests::sv_close_requests(MainWindow& window)
    : QObject(&window), window_(window)
{
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
}

sv_close_requests::~sv_close_requests()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
        application->removeNativeEventFilter(this);
    }
}

void sv_close_requests::ask_to_close()
{
    QTimer::singleShot(0, &window_, [window = &window_] { window->request_close(); });
}

bool sv_close_requests::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        if (!watched->isWidgetType() && !watched->isWindowType()) {
            break;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!sv_is_quit_key(*key)) {
            break;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken here, before the shortcut map and the modal check; the
            // key press that follows (where the window is not blocked) is
            // then eaten.
            key->accept();
            taken_override_time_ = key->timestamp();
            override_taken_ = true;
            ask_to_close();
            return true;
        }
        if (override_taken_ && key->timestamp() == taken_override_time_) {
            override_taken_ = false;
            return true;
        }
        ask_to_close();
        return true;
    }
    case QEvent::Hide:
        // A modal dialog or box goes: a close may have waited for it.
        if (watched->isWidgetType()) {
            const auto* widget = static_cast<const QWidget*>(watched);
            if (widget->isWindow() && widget->isModal() && window_.close_retry_pending) {
                QTimer::singleShot(0, &window_, [window = &window_] { window->retry_close(); });
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool sv_close_requests::nativeEventFilter(const QByteArray& event_type, void* message, long*)
{
    if (event_type != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    // Only while a modal dialog or box is open: Qt then drops what goes to
    // a window it blocks, key presses and the close message alike, and
    // which window it holds active (the one the keys reach) depends on the
    // order in which the window system's focus events came.
    QWidget* const modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == &window_) {
        return false;
    }
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    switch (generic->response_type & 0x7F) {
    case XCB_KEY_PRESS: {
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        if (!x11_is_quit_key(key->detail, key->state)) {
            return false;
        }
        ask_to_close();
        return true;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        const WId own = window_.internalWinId();
        if (client->format != 32 || own == 0 || client->window != static_cast<xcb_window_t>(own)) {
            return false;
        }
        const close_message_atoms& atoms = x11_close_message_atoms();
        if (atoms.protocols == 0 || client->type != atoms.protocols ||
            client->data.data32[0] != atoms.delete_window) {
            return false;
        }
        ask_to_close();
        return true;
    }
    default:
        return false;
    }
}

// Xlib after every other header and the code above: it defines macros such as
// None, Bool, Status and KeyPress.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// A connection of its own to the display the program runs on, opened once
// and kept: atoms and the keyboard map are the server's, the same for every
// client. Null where the program does not run on an X display.
Display* own_display()
{
    static Display* const display =
        QGuiApplication::platformName() == QLatin1String("xcb") ? XOpenDisplay(nullptr) : nullptr;
    return display;
}

const close_message_atoms& x11_close_message_atoms()
{
    static const close_message_atoms atoms = [] {
        close_message_atoms found;
        if (Display* display = own_display()) {
            found.protocols = static_cast<std::uint32_t>(XInternAtom(display, "WM_PROTOCOLS", True));
            found.delete_window = static_cast<std::uint32_t>(XInternAtom(display, "WM_DELETE_WINDOW", True));
        }
        return found;
    }();
    return atoms;
}

bool x11_is_quit_key(std::uint8_t keycode, std::uint16_t state)
{
    Display* display = own_display();
    if (display == nullptr) {
        return false;
    }
    // The key's unshifted symbol of the first group: the quit keys are a
    // letter with modifiers.
    const KeySym symbol = XkbKeycodeToKeysym(display, keycode, 0, 0);
    if (symbol < XK_a || symbol > XK_z) {
        return false;
    }
    int combination = Qt::Key_A + static_cast<int>(symbol - XK_a);
    if ((state & ControlMask) != 0) {
        combination |= Qt::CTRL;
    }
    if ((state & ShiftMask) != 0) {
        combination |= Qt::SHIFT;
    }
    if ((state & Mod1Mask) != 0) {
        combination |= Qt::ALT;
    }
    if ((state & Mod4Mask) != 0) {
        combination |= Qt::META;
    }
    return QKeySequence(combination).matches(sv_quit_keys()) == QKeySequence::ExactMatch;
}

} // namespace

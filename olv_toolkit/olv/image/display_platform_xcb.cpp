// X11 display layer: the Qt screens with ICC profile bytes taken from the
// root-window properties that colour managers set on the X server.
#include "olv/image/display_platform.h"

#include <QDebug>
#include <memory>

// Xlib after every Qt header: it defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace olv {

namespace {

// No ICC profile comes near this; a larger property is not taken as one.
constexpr unsigned long max_icc_property_bytes = 128ul << 20;

// Errors reported by the server while a property is read (GUI thread only).
int x_error_count = 0;

int count_x_error(Display*, XErrorEvent*)
{
    ++x_error_count;
    return 0;
}

struct display_closer
{
    void operator()(Display* display) const
    {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

struct x_free
{
    void operator()(unsigned char* data) const
    {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

using x_data = std::unique_ptr<unsigned char, x_free>;

// Routes server errors to a counter instead of Xlib's handler, which would
// end the process, for as long as the object lives.
class x_error_trap
{
public:
    explicit x_error_trap(Display* display) : display_(display)
    {
        x_error_count = 0;
        previous_ = XSetErrorHandler(count_x_error);
    }
    ~x_error_trap()
    {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    x_error_trap(const x_error_trap&) = delete;
    x_error_trap& operator=(const x_error_trap&) = delete;

    bool failed() const
    {
        XSync(display_, False);
        return x_error_count != 0;
    }

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

struct property_reply
{
    bool ok = false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long bytes_after = 0;
    x_data data;
};

property_reply get_property(Display* display, Window window, Atom property, long length_in_words)
{
    property_reply reply;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, length_in_words, False, AnyPropertyType,
                                          &reply.type, &reply.format, &reply.items, &reply.bytes_after, &data);
    reply.data.reset(data);
    reply.ok = status == Success;
    return reply;
}

class x11_display_platform : public qt_display_platform
{
public:
    explicit x11_display_platform(QByteArray display_name) : display_name_(std::move(display_name)) {}

    std::optional<QByteArray> icc_data(int display) override
    {
        if (display < 0) {
            return std::nullopt;
        }
        return read_x11_icc_property(display_name_, x11_icc_property_name(display, main_display()));
    }

private:
    QByteArray display_name_;
};

} // namespace

std::optional<QByteArray> read_x11_icc_property(const QByteArray& display_name, const QByteArray& property_name)
{
    std::unique_ptr<Display, display_closer> display(
        XOpenDisplay(display_name.isEmpty() ? nullptr : display_name.constData()));
    if (!display) {
        qDebug() << "Cannot open X display" << display_name;
        return std::nullopt;
    }
    x_error_trap trap(display.get());

    // Only an existing atom can name a set property.
    const Atom atom = XInternAtom(display.get(), property_name.constData(), True);
    if (atom == None || trap.failed()) {
        return std::nullopt;
    }
    const Window root = DefaultRootWindow(display.get());

    // Ask for the size first, then for the whole value. Another client may
    // change the property in between; the read is retried a few times then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        property_reply head = get_property(display.get(), root, atom, 0);
        if (!head.ok || trap.failed()) {
            return std::nullopt;
        }
        if (head.type != XA_CARDINAL || head.format != 8 || head.bytes_after == 0) {
            return std::nullopt; // missing, empty or not an ICC profile property
        }
        if (head.bytes_after > max_icc_property_bytes) {
            qDebug() << "ICC profile property" << property_name << "is too large:" << head.bytes_after << "bytes";
            return std::nullopt;
        }
        const unsigned long size = head.bytes_after;
        property_reply body = get_property(display.get(), root, atom, static_cast<long>((size + 3) / 4));
        if (!body.ok || trap.failed()) {
            return std::nullopt;
        }
        if (body.type != XA_CARDINAL || body.format != 8 || body.bytes_after != 0 || !body.data) {
            continue;
        }
        if (body.items == 0) {
            return std::nullopt;
        }
        return QByteArray(reinterpret_cast<const char*>(body.data.get()), static_cast<int>(body.items));
    }
    return std::nullopt;
}

std::shared_ptr<display_platform> make_x11_display_platform(const QByteArray& display_name)
{
    return std::make_shared<x11_display_platform>(display_name);
}

} // namespace olv

#pragma once

#include <QByteArray>
#include <QRect>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace olv {

// What the display profile lookup needs to know about the desktop. A display
// is named by an int; every answer of one layer uses the same numbering.
class display_platform
{
public:
    virtual ~display_platform();

    // Number of the screen that shows the widget (-1 when there is none).
    virtual int screen_number(QWidget* widget) = 0;

    // Displays whose area intersects the rectangle (global desktop
    // coordinates), in the layer's list order.
    virtual std::vector<int> displays_in_rect(const QRect& rect) = 0;

    // The main (primary) display, -1 when there is none.
    virtual int main_display() = 0;

    // ICC profile bytes attached to the display, or nothing when the display
    // has none. An empty answer is never returned as data.
    virtual std::optional<QByteArray> icc_data(int display) = 0;
};

// Displays are the entries of QGuiApplication::screens(); the main display
// is QGuiApplication::primaryScreen(). No display carries ICC data.
class qt_display_platform : public display_platform
{
public:
    int screen_number(QWidget* widget) override;
    std::vector<int> displays_in_rect(const QRect& rect) override;
    int main_display() override;
    std::optional<QByteArray> icc_data(int display) override;
};

// The Qt screens of qt_display_platform, with the ICC bytes read from the X11
// root-window properties "_ICC_PROFILE" (main display) and "_ICC_PROFILE_<n>"
// (display n). Each lookup opens its own connection to the X server named by
// display_name, or by the DISPLAY environment variable when it is empty.
std::shared_ptr<display_platform> make_x11_display_platform(const QByteArray& display_name = QByteArray());

// Root-window property that holds the ICC profile of a display under X11.
QByteArray x11_icc_property_name(int display, int main_display);

// Reads an ICC profile property (type CARDINAL, format 8) from the root window
// of the default screen of an X server. Nothing when the server cannot be
// reached or the property is missing, empty or of another type or format.
std::optional<QByteArray> read_x11_icc_property(const QByteArray& display_name, const QByteArray& property_name);

// The layer for the running application: the X11 layer when the Qt platform
// is "xcb", otherwise qt_display_platform.
std::shared_ptr<display_platform> make_default_display_platform();

} // namespace olv

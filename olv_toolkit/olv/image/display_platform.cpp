/*
 * Answers display questions from Qt's screen list and picks the layer for the running platform;
 * display numbers are positions in that list, so they can shift when screens change.
 */
#include "olv/image/display_platform.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace olv {

display_platform::~display_platform() = default;

int qt_display_platform::screen_number(QWidget* widget)
{
    if (widget == nullptr || QApplication::desktop() == nullptr) {
        return -1;
    }
    return QApplication::desktop()->screenNumber(widget);
}

std::vector<int> qt_display_platform::displays_in_rect(const QRect& rect)
{
    std::vector<int> result;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        // A rectangle spanning x 1900 to 1999 over two 1920-wide screens side by side gives 0 and
        // 1.
        if (screens[i] != nullptr && screens[i]->geometry().intersects(rect)) {
            result.push_back(i);
        }
    }
    return result;
}

int qt_display_platform::main_display()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return -1;
    }
    return QGuiApplication::screens().indexOf(primary);
}

std::optional<QByteArray> qt_display_platform::icc_data(int)
{
    return std::nullopt;
}

QByteArray x11_icc_property_name(int display, int main_display)
{
    // With main display 1, display 0 gets "_ICC_PROFILE_0"; with none (-1), even display 0 is
    // suffixed.
    if (display == main_display) {
        return QByteArrayLiteral("_ICC_PROFILE");
    }
    return QByteArrayLiteral("_ICC_PROFILE_") + QByteArray::number(display);
}

std::shared_ptr<display_platform> make_default_display_platform()
{
    // The name is empty before the QGuiApplication exists, so an earlier call gets the layer
    // without ICC data.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        return make_x11_display_platform();
    }
    return std::make_shared<qt_display_platform>();
}

} // namespace olv

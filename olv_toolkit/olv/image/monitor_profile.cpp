/*
 * Watches which screen a window is on, fetches that display's ICC data and opens it with Little
 * CMS. Display queries go through one shared display_platform, created on first use unless
 * set_platform supplied one. window_moved runs the lookup only when the screen number changes,
 * then hands the profile to a receiver or closes it. The text getters share one function that asks
 * for the size first and the text second.
 */
#include "olv/image/monitor_profile.h"

#include <QDebug>
#include <QMetaMethod>
#include <QMetaType>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <vector>

// The first cmsGetProfileInfo call only measures, the second fills the buffer. The size is in
// bytes but the buffer has that many characters, so zeros follow the text: "sRGB" takes 20 bytes
// with 4-byte characters, the buffer holds 20 characters and the search ends at index 4.
QString get_profile_info(cmsHPROFILE profile, cmsInfoType info_type)
{
    if (profile == nullptr) {
        return QString();
    }
    // Size in bytes of the wide-character text with its terminator.
    const cmsUInt32Number size = cmsGetProfileInfo(profile, info_type, "en", "US", nullptr, 0);
    if (size == 0) {
        return QString();
    }
    // One 32-bit character per byte of the size: more than enough room.
    std::vector<wchar_t> buffer(size, L'\0');
    if (cmsGetProfileInfo(profile, info_type, "en", "US", buffer.data(), size) == 0) {
        return QString();
    }
    // fromUcs4 reads 32-bit units, so a platform with 16-bit wchar_t must fail here instead of
    // yielding garbled text.
    static_assert(sizeof(wchar_t) == sizeof(uint), "UCS-4 wide characters expected");
    const auto end = std::find(buffer.begin(), buffer.end(), L'\0');
    return QString::fromUcs4(reinterpret_cast<const uint*>(buffer.data()), static_cast<int>(end - buffer.begin()));
}

namespace olv {

namespace {

std::shared_ptr<display_platform>& platform_slot()
{
    static std::shared_ptr<display_platform> slot;
    return slot;
}

// Opens ICC bytes; null (with the message) when Little CMS refuses them.
cmsHPROFILE open_icc_bytes(const QByteArray& bytes)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
    if (profile == nullptr) {
        qDebug() << "cmsOpenProfileFromMem failed";
    }
    return profile;
}

// Rectangle of the widget in global desktop coordinates.
QRect global_rect(const QWidget* widget)
{
    // geometry() is in desktop coordinates only for a top-level window; a child's is relative to
    // its parent and needs mapping.
    if (widget->isWindow()) {
        return widget->geometry();
    }
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

monitor_profile_helper::monitor_profile_helper()
{
    qRegisterMetaType<cmsHPROFILE>("cmsHPROFILE");
}

void monitor_profile_helper::set_platform(std::shared_ptr<display_platform> platform)
{
    platform_slot() = std::move(platform);
}

std::shared_ptr<display_platform> monitor_profile_helper::platform()
{
    std::shared_ptr<display_platform>& slot = platform_slot();
    if (!slot) {
        slot = make_default_display_platform();
    }
    return slot;
}

void monitor_profile_helper::window_moved(QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    const int screen = platform()->screen_number(widget);
    if (last_screen_number == -1) {
        last_screen_number = screen;
        return;
    }
    if (screen == last_screen_number) {
        return;
    }
    // Stored before the lookup, so a display without ICC data is not queried again until the
    // screen number changes once more.
    last_screen_number = screen;

    bool found = false;
    cmsHPROFILE profile = get_display_profile(widget, &found);

    const QMetaMethod signal_meta = QMetaMethod::fromSignal(&monitor_profile_helper::profile_changed);
    if (!signal_meta.isValid()) {
        qWarning() << "signal_meta is invalid";
    }
    // Sending passes ownership, so without a connected receiver nobody would close the handle. A
    // null profile is still sent if found is true.
    if (found && signal_meta.isValid() && isSignalConnected(signal_meta)) {
        // The receiver owns the profile from here on.
        emit profile_changed(profile, get_profile_description(profile));
        return;
    }
    qDebug() << "Profile not changed or nobody cares about it...";
    if (profile != nullptr) {
        cmsCloseProfile(profile);
    }
}

cmsHPROFILE monitor_profile_helper::get_display_profile(QWidget* widget, bool* found)
{
    if (widget == nullptr) {
        qDebug() << "Window is not displayed on any displays...?";
        return nullptr;
    }
    const QRect rect = global_rect(widget);
    qDebug() << "Rect is" << rect;

    const std::shared_ptr<display_platform> layer = platform();
    const std::vector<int> displays = layer->displays_in_rect(rect);
    qDebug() << "The requested widget is displayed on" << displays.size() << "displays";
    if (displays.empty()) {
        qDebug() << "Window is not displayed on any displays...?";
        return nullptr;
    }
    const int main = layer->main_display();
    // Displays {2, 0} with main display 0 give 0; {2, 3} give 2. front() is valid because an empty
    // list has already returned.
    const int display = std::find(displays.begin(), displays.end(), main) != displays.end() ? main : displays.front();

    const std::optional<QByteArray> icc = layer->icc_data(display);
    if (!icc || icc->isEmpty()) {
        qDebug() << "Requested screen has no ICC profile assocciated";
        return nullptr;
    }
    cmsHPROFILE profile = open_icc_bytes(*icc);
    // Set even when opening failed: found reports that ICC data exists, the returned handle
    // whether it could be opened.
    if (found != nullptr) {
        *found = true;
    }
    return profile;
}

cmsHPROFILE monitor_profile_helper::get_display_profile(QWidget* widget)
{
    return get_display_profile(widget, nullptr);
}

cmsHPROFILE monitor_profile_helper::get_primary_display_profile()
{
    const std::shared_ptr<display_platform> layer = platform();
    const int main = layer->main_display();
    // A negative display number skips the query and takes the sRGB path; that profile is also a
    // new handle for the caller to close.
    const std::optional<QByteArray> icc = main >= 0 ? layer->icc_data(main) : std::nullopt;
    if (!icc || icc->isEmpty()) {
        // Desktops often set no display profile; images are then shown as sRGB.
        qDebug() << "Requested screen has no ICC profile assocciated";
        return cmsCreate_sRGBProfile();
    }
    return open_icc_bytes(*icc);
}

QString monitor_profile_helper::get_profile_description(cmsHPROFILE profile)
{
    return get_profile_info(profile, cmsInfoDescription);
}

QString monitor_profile_helper::get_profile_copyright(cmsHPROFILE profile)
{
    return get_profile_info(profile, cmsInfoCopyright);
}

QString monitor_profile_helper::get_profile_manufacturer(cmsHPROFILE profile)
{
    return get_profile_info(profile, cmsInfoManufacturer);
}

QString monitor_profile_helper::get_profile_model(cmsHPROFILE profile)
{
    return get_profile_info(profile, cmsInfoModel);
}

} // namespace olv

#pragma once

#include <QObject>
#include <QString>
#include <lcms2.h>
#include <memory>

#include "olv/image/display_platform.h"

class QWidget;

// Text of a profile in language "en", country "US" ("" for a null profile or
// a profile without that text).
QString get_profile_info(cmsHPROFILE profile, cmsInfoType info_type);

namespace olv {

// Finds the ICC profile of the display that shows a window and turns profiles
// into readable texts. GUI thread only.
//
// Ownership: every profile returned by get_display_profile and
// get_primary_display_profile is new and is closed by the caller with
// cmsCloseProfile. A profile sent with profile_changed belongs to the
// receiver (connect one receiver that closes it); window_moved closes every
// profile it looked up and did not send.
class monitor_profile_helper : public QObject
{
    Q_OBJECT

public:
    monitor_profile_helper();

    // Screen seen at the last window_moved; -1 until the first call.
    int last_screen_number = -1;

    // To be called whenever the watched window moves. The first call only
    // records the screen; a later call that finds another screen looks up that
    // display's profile and emits profile_changed when the display has ICC
    // data and a receiver is connected.
    void window_moved(QWidget* widget);

    // Profile of the display under the widget's rectangle (the main display
    // when it is among several, else the first listed), or null. found, when
    // given, is set to true only when that display had ICC data; it is left
    // unchanged otherwise.
    cmsHPROFILE get_display_profile(QWidget* widget, bool* found);
    cmsHPROFILE get_display_profile(QWidget* widget);

    // Profile of the main display; the built-in sRGB profile when the main
    // display has no ICC data, null when its ICC data cannot be opened.
    cmsHPROFILE get_primary_display_profile();

    static QString get_profile_description(cmsHPROFILE profile);
    static QString get_profile_copyright(cmsHPROFILE profile);
    static QString get_profile_manufacturer(cmsHPROFILE profile);
    static QString get_profile_model(cmsHPROFILE profile);

    // Replaces the display layer of every helper; null restores the layer of
    // the running application (make_default_display_platform).
    static void set_platform(std::shared_ptr<display_platform> platform);
    static std::shared_ptr<display_platform> platform();

signals:
    // new_profile may be null when the display's ICC data could not be opened;
    // its description is then empty.
    void profile_changed(cmsHPROFILE new_profile, QString profile_description);
};

} // namespace olv

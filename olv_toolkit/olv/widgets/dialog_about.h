#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

#include <functional>

class QVBoxLayout;
class QWidget;

namespace olv {

// The about box: a logo band at the top, the version line, the maker's
// website, a link to the list of the libraries the application uses and the
// maker's notice with the build's commit at the bottom. The version and the
// library list's header come from QCoreApplication::applicationVersion and
// QGuiApplication::applicationDisplayName, the website from the application
// setting "website_url" (no link while it is empty), the short product
// description after the version from the process-wide string
// "product_description" (olv::global_string; empty by default) and the logo
// from the process-wide string "image_logo" (":/images/logo.png" by
// default), loaded when the first about box of the process is built and
// shared by all of them until exit. GUI thread only.
class dialog_about : public QDialog
{
    Q_OBJECT

public:
    // `unused` is not read. The logo band is 97 pixels high and shows
    // `logo_band_style_sheet` (the band's object name is "logobg"); the logo
    // is `logo_outer - logo_margin` pixels high.
    dialog_about(QWidget* parent, bool unused, const QString& logo_band_style_sheet, int logo_outer, int logo_margin);

    // Sets library_list_handler to open the library list with Qt, then
    // "Exiftool" when `exiftool`, then "FreeImage" and "Little CMS" when
    // `freeimage_and_lcms`.
    void default_3rdparty_libs(bool exiftool, bool freeimage_and_lcms);

    // Centres the dialog on `widget` when the centred rectangle lies entirely
    // inside the primary screen (otherwise it stays where it is), then runs
    // it application-modal; returns the exec() result.
    int exec_centered_on(QWidget* widget);

    // The size of the logo label for an image of `image_size` shown `height`
    // pixels high: (trunc(height * r), height) for the image's aspect ratio
    // r, or (999999, trunc(999999 / r)) when that would be wider than 999999
    // pixels; width 0 for an empty (unloaded) image or a height below 1.
    static QSize logo_size(const QSize& image_size, int height);

    // The dialog's vertical layout (margins 0). An owner that appends widgets
    // fixes the size again as the constructor does.
    QVBoxLayout* main_layout = nullptr;

    // Called with the dialog when the library link is clicked; empty: the
    // click does nothing.
    std::function<void(QWidget*)> library_list_handler;
};

// The list of the libraries the application uses: a header naming the
// application, the Qt entry and one entry per add_library call, each with
// its name, a short notice and optionally its licence text. GUI thread only.
class dialog_3rd_part_lib_info : public QDialog
{
    Q_OBJECT

public:
    explicit dialog_3rd_part_lib_info(QWidget* parent);

    // Appends an entry; with a non-empty `licence_resource`, a read-only text
    // box shows that resource's text (UTF-8, taken as rich text), or "Could
    // not open license text resource at " and the path when it cannot be read.
    void add_library(const QString& name, const QString& notice, const QString& licence_resource);

    // Margins (20, 10, 20, 10), spacing 10.
    QVBoxLayout* main_layout = nullptr;

public slots:
    // Fixes the size to the size hint, then runs the dialog modally.
    int exec() override;
};

} // namespace olv

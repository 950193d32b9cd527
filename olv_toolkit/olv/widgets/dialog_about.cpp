/*
 * Builds two dark, fixed-size dialogs, one with product details and one that lists libraries. The
 * first constructor reads settings, global strings and application properties once, so these must
 * be set beforehand, and it fixes the size only after the last widget is in. The dialogs meet in
 * library_list_handler: default_3rdparty_libs() stores a function there, and a click on the link
 * runs it to create, fill and execute the list. The list takes its size in its own exec(), so
 * entries have to be added before that call.
 */
#include "olv/widgets/dialog_about.h"

#include "olv/app/git_version.h"
#include "olv/core/global_storage.h"
#include "olv/widgets/label.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <QVBoxLayout>

#include <string>

namespace olv {

namespace {

// The year our notice's range starts with; it ends with the current UTC year.
constexpr int notice_first_year = 2018;

// The logo of every about box, loaded with the first one and kept until exit.
const QImage& shared_logo()
{
    // Initialised on the first call only, so a later change of "image_logo" has no effect. Callers
    // may keep the reference.
    static const QImage logo(
        QString::fromStdString(global_string::get("image_logo", std::string(":/images/logo.png"))));
    return logo;
}

QLabel* caption(const QString& text, const QFont& font)
{
    auto* label = new QLabel(text);
    label->setFont(font);
    return label;
}

} // namespace

QSize dialog_about::logo_size(const QSize& image_size, int height)
{
    // Keeps zero divisors out of the lines below: an image without width or height, or a height of
    // 0. A negative height becomes 0.
    if (image_size.isEmpty() || height < 1) {
        return QSize(0, height < 0 ? 0 : height);
    }
    const double ratio = static_cast<double>(image_size.width()) / image_size.height();
    // Tested before the product is cast, because converting a double beyond the int range is
    // undefined. A 400 x 100 image at height 60 has ratio 4, below 16666.65, and gives 240 x 60.
    if (ratio <= 999999.0 / height) {
        return QSize(static_cast<int>(height * ratio), height);
    }
    // The width is capped, so the height shrinks instead: 20000 x 1 at height 100 has ratio 20000,
    // above 9999.99, and gives 999999 x 49.
    return QSize(999999, static_cast<int>(999999.0 / ratio));
}

dialog_about::dialog_about(QWidget* parent, bool, const QString& logo_band_style_sheet, int logo_outer,
                           int logo_margin)
    : QDialog(parent, Qt::WindowFlags())
{
    setFont(QFont(QStringLiteral("FreeSans"), 12));
    const QFont caption_font(QStringLiteral("FreeSansBold"), 14, 75);

    setObjectName(QStringLiteral("dialog_about"));
    // The first rule matches the object name set above, so the two must change together; the
    // second reaches the child widgets as well.
    setStyleSheet(QStringLiteral("#dialog_about{ background-color:rgb(47,47,47); }*{ color:rgb(198,213,210); }"));
    setWindowTitle(tr("About"));
    setWindowFlags(windowFlags() & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMaximizeButtonHint
                                     | Qt::WindowMinimizeButtonHint));

    main_layout = new QVBoxLayout;
    main_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(main_layout);

    // The logo band with the logo centred in it.
    auto* band = new QWidget;
    band->setFixedHeight(97);
    band->setObjectName(QStringLiteral("logobg"));
    band->setStyleSheet(logo_band_style_sheet);
    auto* band_layout = new QHBoxLayout(band);
    band_layout->setContentsMargins(0, 0, 0, 0);
    band_layout->setSpacing(0);
    auto* logo = new label(QString());
    logo->setStyleSheet(QStringLiteral("background-image:none; background-color:none;"));
    const QImage& image = shared_logo();
    logo->setFixedSize(logo_size(image.size(), logo_outer - logo_margin));
    // image refers to the static object in shared_logo(), so this capture stays valid after the
    // constructor returns. The label already has the image's proportions, up to rounding, so
    // filling its rectangle does not distort the logo.
    logo->paint_callback = [logo, &image](QPainter& p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(logo->rect(), image);
    };
    band_layout->addStretch();
    band_layout->addWidget(logo);
    band_layout->addStretch();
    main_layout->addWidget(band);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 0, 20, 0);
    main_layout->addLayout(grid, 1);

    const QString description = QString::fromStdString(global_string::get("product_description", std::string()));
    grid->addWidget(caption(tr("Version:"), caption_font), 0, 0);
    // One arg() call fills both places, so a "%1" inside the description is not replaced in turn.
    // Version 1.2 and description "Viewer" give "1.2 - 64 Bit Viewer".
    grid->addWidget(new QLabel(QCoreApplication::applicationVersion()
                               + QStringLiteral(" - %1 Bit %2").arg(QStringLiteral("64"), description)),
                    0, 1);

    main_layout->setSpacing(20);

    // The maker's website: a link while the setting holds an address. The
    // address is the user's setting, so it is escaped before it becomes
    // markup.
    const QString website = QSettings().value(QStringLiteral("website_url"), QString()).toString();
    auto* website_label = new QLabel;
    if (!website.isEmpty()) {
        // Quotes are escaped too, so the address cannot end the href attribute early.
        const QString escaped = website.toHtmlEscaped();
        website_label->setTextFormat(Qt::RichText);
        website_label->setText(
            QStringLiteral("<a href=\"%1\" style=\"color:#728a84;\">%1</a>").arg(escaped));
    }
    website_label->setOpenExternalLinks(true);
    grid->addWidget(caption(tr("Webseite:"), caption_font), 2, 0);
    grid->addWidget(website_label, 2, 1);

    auto* libraries = new clickable_label(tr("Click here for 3rd party library information"), true);
    // The handler is looked up at click time, so it can be set or replaced after construction.
    connect(libraries, &clickable_label::clicked, this, [this] {
        if (library_list_handler) {
            library_list_handler(this);
        }
    });
    main_layout->addWidget(libraries, 0, Qt::AlignHCenter);

    // The maker's notice with the build's commit.
    const int year = QDateTime::currentDateTimeUtc().date().year();
    // The arguments are filled in one after another, so the organisation name goes last: a "%1" in
    // it is not taken for a placeholder. The commit is joined on afterwards and is not scanned
    // either.
    auto* notice = new QLabel(tr("Copyright %1 %2-%3 %4")
                                  .arg(QChar(0x00A9))
                                  .arg(notice_first_year)
                                  .arg(year)
                                  .arg(QCoreApplication::organizationName())
                              + QStringLiteral(" (") + QString::fromStdString(git_version::version())
                              + QStringLiteral(")"));
    notice->setAlignment(Qt::AlignHCenter);
    notice->setContentsMargins(20, 0, 20, 10);
    main_layout->addWidget(notice);

    // Measured once all widgets are in the layout. The width gets a fifth more: a hint of 401
    // becomes 481.
    const QSize hint = sizeHint();
    setFixedHeight(hint.height());
    setFixedWidth(static_cast<int>(1.2 * hint.width()));
}

void dialog_about::default_3rdparty_libs(bool exiftool, bool freeimage_and_lcms)
{
    // Replaces any earlier handler. The flags are copied into the function, which builds a new
    // list at each click; the list is a child of the about box and goes with it at the latest.
    library_list_handler = [exiftool, freeimage_and_lcms](QWidget* about) {
        auto* list = new dialog_3rd_part_lib_info(about);
        if (exiftool) {
            list->add_library(QStringLiteral("Exiftool"),
                              tr("This application uses ExifTool by Phil Harvey.\n"
                                 "More information: https://exiftool.org/"),
                              QString());
        }
        if (freeimage_and_lcms) {
            list->add_library(QStringLiteral("FreeImage"),
                              tr("This software uses the FreeImage open source image library.\n"
                                 "See https://freeimage.sourceforge.io/ for details.\n"
                                 "FreeImage is used under the FIPL, version 1.0."),
                              QString());
            list->add_library(QStringLiteral("Little CMS"),
                              tr("This software uses the Little CMS open source colour management library.\n"
                                 "See https://www.littlecms.com/ for details."),
                              QString());
        }
        list->exec();
    };
}

int dialog_about::exec_centered_on(QWidget* widget)
{
    if (widget != nullptr) {
        const QRect own = geometry();
        const QRect target = widget->geometry();
        // QRect's right() is left() + width() - 1. A 300 x 200 dialog over an 800 x 600 target at
        // (100, 100) gets x = 999 / 2 - 299 / 2 = 350 and y = 799 / 2 - 199 / 2 = 300.
        const QRect centred((target.left() + target.right()) / 2 - (own.right() - own.left()) / 2,
                            (target.top() + target.bottom()) / 2 - (own.bottom() - own.top()) / 2, own.width(),
                            own.height());
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen != nullptr && screen->geometry().contains(centred)) {
            setGeometry(centred);
        }
    }
    // Set before exec(), as a change of modality does not affect a window that is already visible.
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

dialog_3rd_part_lib_info::dialog_3rd_part_lib_info(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About 3rd party libraries"));
    setStyleSheet(QStringLiteral("QDialog{background-color:rgb(47,47,47); color:rgb(198,213,210);}"));

    main_layout = new QVBoxLayout;
    main_layout->setContentsMargins(20, 10, 20, 10);
    main_layout->setSpacing(10);
    setLayout(main_layout);

    auto* header = new QLabel(tr("%1 uses the following open source and/or 3rd party libraries:")
                                  .arg(QGuiApplication::applicationDisplayName()));
    header->setStyleSheet(QStringLiteral("font-size:16px;"));
    main_layout->addWidget(header);

    // Needs main_layout in place, since add_library() appends to it. QT_VERSION_STR is the version
    // of the Qt headers compiled against, not of the library loaded at run time.
    add_library(QStringLiteral("Qt " QT_VERSION_STR),
                tr("This software links dynamically to Qt, which is licensed under the GNU Lesser General "
                   "Public License (LGPL).\nThe Qt source code is available at https://download.qt.io/archive/qt/"),
                QString());
}

void dialog_3rd_part_lib_info::add_library(const QString& name, const QString& notice,
                                           const QString& licence_resource)
{
    // Has no parent yet; the widgets added here become children of the dialog when the entry joins
    // main_layout at the end.
    auto* entry = new QVBoxLayout;
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(5);

    auto* name_label = new QLabel(name);
    name_label->setStyleSheet(QStringLiteral("font-size:14px; font-weight:bold;"));
    entry->addWidget(name_label);

    auto* notice_label = new QLabel(notice);
    notice_label->setStyleSheet(QStringLiteral("font-size:12px;"));
    entry->addWidget(notice_label);

    if (!licence_resource.isEmpty()) {
        QString text;
        QFile file(licence_resource);
        if (file.open(QIODevice::ReadOnly)) {
            text = QString::fromUtf8(file.readAll());
        } else {
            // Markup-escaped, so the box shows the path exactly.
            text = QStringLiteral("Could not open license text resource at ") + licence_resource.toHtmlEscaped();
        }
        auto* licence = new QTextEdit(text);
        licence->setReadOnly(true);
        entry->addWidget(licence);
    }
    main_layout->addLayout(entry);
}

// Measures the list as late as possible: entries added before the call count in the size, later
// ones do not enlarge the window.
int dialog_3rd_part_lib_info::exec()
{
    setFixedSize(sizeHint());
    return QDialog::exec();
}

} // namespace olv

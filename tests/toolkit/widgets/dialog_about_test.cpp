// The about box and the library list behind its link: the logo's size rule,
// the dialog's make-up (flags, fixed size, version line, notice with the
// build's commit), the shared logo, the library link, the library list's
// entries and licence texts, and centring on a widget.
#include "olv/widgets/dialog_about.h"

#include "../../support/modal_dialog.h"
#include "olv/app/git_version.h"
#include "olv/core/global_storage.h"
#include "olv/widgets/label.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayoutItem>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

// Builds the about box and its library list and checks their texts, sizes, styles, pixels and
// behaviour while running. Widgets are reached by their position in the layouts, so a reordered
// layout has to be followed in the helpers here. Modal dialogs block the caller, so a driver set
// up beforehand looks at them from inside their event loop, copies what it sees into a small
// struct and rejects them. The fixture replaces the application's identity, which the dialogs
// show, and puts it back afterwards. The logo is shared by the whole process, so it outlasts a
// single test.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace
// where Qt declares QSize. Without it a failure would print the raw bytes.
inline void PrintTo(const QSize& size, std::ostream* os)
{
    *os << size.width() << " x " << size.height();
}

// Prints the origin and the extent. QRect's right() and bottom() are one less than origin plus
// extent, which would make the output easy to misread.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}

namespace {

// The rule matches by object name, so it takes effect only while the band is called "logobg"; the
// make_up test checks that name.
const QString band_sheet = QStringLiteral("#logobg{ background-image:url(:/images/Head.png);}");

// The application's identity as the application sets it at start-up; the
// previous values come back afterwards.
class dialog_about_box : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are read before any is replaced. TearDown() also runs after a failed
        // ASSERT in a test body, so the restoring belongs there and not at the end of each test.
        version_ = QCoreApplication::applicationVersion();
        display_name_ = QGuiApplication::applicationDisplayName();
        organisation_ = QCoreApplication::organizationName();
        QCoreApplication::setApplicationVersion(QStringLiteral("2.6.9"));
        QCoreApplication::setOrganizationName(QStringLiteral("Olvanto"));
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Olvanto - Sarvelle AI"));
    }

    void TearDown() override
    {
        QCoreApplication::setApplicationVersion(version_);
        QCoreApplication::setOrganizationName(organisation_);
        QGuiApplication::setApplicationDisplayName(display_name_);
        // Erased after each test because the make_up test expects a version line without a
        // description.
        olv::global_string::erase("product_description");
        QSettings().remove(QStringLiteral("website_url"));
    }

private:
    QString version_;
    QString display_name_;
    QString organisation_;
};

// The parts of an about box, found through its layouts: the logo band, the
// grid with the version and website rows, the library link and the notice.
struct about_parts
{
    // All pointers stay null when the layout does not look as expected, so tests assert on them
    // before use.
    QWidget* band = nullptr;
    olv::label* logo = nullptr;
    QGridLayout* grid = nullptr;
    olv::clickable_label* library_link = nullptr;
    QLabel* notice = nullptr;

    // Gives null for a missing grid, an empty cell or a cell that holds something other than a
    // label, so one check of the result covers all three.
    QLabel* grid_label(int row, int column) const
    {
        QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
        return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    }
};

about_parts parts_of(olv::dialog_about& dialog)
{
    about_parts parts;
    QVBoxLayout* layout = dialog.main_layout;
    // A wrong item count is reported at once and leaves every part null. ADD_FAILURE is used
    // because the ASSERT macros cannot return from a function that has a result.
    if (layout == nullptr || layout->count() != 4) {
        ADD_FAILURE() << "the main layout holds " << (layout ? layout->count() : -1) << " items, not 4";
        return parts;
    }
    parts.band = layout->itemAt(0)->widget();
    // The logo is not an item of the main layout; it is searched for among the band's descendants,
    // and the first olv::label found is taken.
    parts.logo = parts.band ? parts.band->findChild<olv::label*>() : nullptr;
    parts.grid = qobject_cast<QGridLayout*>(layout->itemAt(1)->layout());
    parts.library_link = qobject_cast<olv::clickable_label*>(layout->itemAt(2)->widget());
    parts.notice = qobject_cast<QLabel*>(layout->itemAt(3)->widget());
    return parts;
}

TEST(dialog_about_logo, size_rule)
{
    // The width follows the image's ratio and is truncated, up to a limit of 999999. For 100000 x
    // 1 at height 75 it would be 7500000, so the width becomes 999999 and the height follows from
    // it: 999999 / 100000, truncated to 9. For 3000000 x 2 the same step gives 0.67, hence a
    // height of 0.
    const struct
    {
        // A default QSize is -1 by -1, so the "no image" row covers negative sizes while the row
        // after it covers a zero width.
        QSize image;
        // May be zero or negative, as it comes from a difference; both give 0 x 0 and not a
        // negative size.
        int height;
        QSize expected;
    } cases[] = {
        {{230, 70}, 75, {246, 75}},            // the shipped logo: trunc(75 * 230 / 70)
        {{70, 230}, 75, {22, 75}},             // truncated, not rounded (22.8)
        {{13333, 1}, 75, {999975, 75}},        // just inside the width limit
        {{100000, 1}, 75, {999999, 9}},        // too wide: the width limit rules
        {{3000000, 2}, 1, {999999, 0}},        // too wide even one pixel high
        {QSize(), 75, {0, 75}},                // no image
        {{0, 70}, 75, {0, 75}},                // an empty image
        {{230, 70}, 0, {0, 0}},                // no height for the logo
        {{230, 70}, -5, {0, 0}},               // first int below the second
    };
    for (const auto& c : cases) {
        EXPECT_EQ(olv::dialog_about::logo_size(c.image, c.height), c.expected)
            << c.image.width() << " x " << c.image.height() << " at height " << c.height;
    }
}

TEST(dialog_about_logo, product_images_are_compiled_in)
{
    const QImage logo(QStringLiteral(":/images/logo.png"));
    const QImage head(QStringLiteral(":/images/Head.png"));
    // A missing resource loads as a null image of size 0 x 0, so this line also catches a logo
    // that was not compiled in.
    EXPECT_EQ(logo.size(), QSize(230, 70));
    ASSERT_FALSE(head.isNull());
    // The same 97 pixels that the make_up test expects as the band's fixed height, so the picture
    // fills the band from top to bottom.
    EXPECT_EQ(head.height(), 97);
    // At least as wide as the unscaled logo.
    EXPECT_GE(head.width(), 230);
    // The logo stands on a transparent ground; the band is opaque.
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(logo.pixel(229, 69)), 0);
    EXPECT_EQ(qAlpha(head.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(head.pixel(head.width() - 1, 96)), 255);
}

TEST_F(dialog_about_box, make_up)
{
    olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
    const about_parts parts = parts_of(dialog);
    // The checks below dereference these parts. The band needs no check of its own, because
    // parts_of() finds the logo only inside an existing band.
    ASSERT_NE(parts.logo, nullptr);
    ASSERT_NE(parts.grid, nullptr);
    ASSERT_NE(parts.library_link, nullptr);
    ASSERT_NE(parts.notice, nullptr);

    EXPECT_EQ(dialog.objectName(), QStringLiteral("dialog_about"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(dialog.styleSheet(),
              QStringLiteral("#dialog_about{ background-color:rgb(47,47,47); }*{ color:rgb(198,213,210); }"));
    // Tested bit by bit, so flags that are not named here are free to differ.
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.font().family(), QStringLiteral("FreeSans"));
    EXPECT_EQ(dialog.font().pointSize(), 12);

    // Height as hinted, width 1.2 times the hint, both fixed.
    const QSize hint = dialog.sizeHint();
    // Equal minimum and maximum sizes are how Qt expresses a fixed size.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.maximumHeight(), hint.height());
    // The cast truncates: a hinted width of 333 gives 399.6 and so 399.
    EXPECT_EQ(dialog.maximumWidth(), static_cast<int>(1.2 * hint.width()));
    EXPECT_EQ(dialog.main_layout->contentsMargins(), QMargins(0, 0, 0, 0));

    EXPECT_EQ(parts.band->objectName(), QStringLiteral("logobg"));
    EXPECT_EQ(parts.band->styleSheet(), band_sheet);
    EXPECT_EQ(parts.band->minimumHeight(), 97);
    EXPECT_EQ(parts.band->maximumHeight(), 97);
    EXPECT_EQ(parts.logo->text(), QString());
    EXPECT_EQ(parts.logo->minimumSize(), QSize(246, 75)); // our 230 x 70 logo, 90 - 15 high
    EXPECT_EQ(parts.logo->maximumSize(), QSize(246, 75));

    ASSERT_NE(parts.grid_label(0, 0), nullptr);
    ASSERT_NE(parts.grid_label(0, 1), nullptr);
    ASSERT_NE(parts.grid_label(2, 0), nullptr);
    ASSERT_NE(parts.grid_label(2, 1), nullptr);
    EXPECT_EQ(parts.grid_label(0, 0)->text(), QStringLiteral("Version:"));
    EXPECT_EQ(parts.grid_label(0, 0)->font().pointSize(), 14);
    // 75 is QFont::Bold on Qt's weight scale from 0 to 99.
    EXPECT_EQ(parts.grid_label(0, 0)->font().weight(), 75);
    // The blank at the end separates the product description that follows it; with no description
    // set, the line ends in that blank.
    EXPECT_EQ(parts.grid_label(0, 1)->text(), QStringLiteral("2.6.9 - 64 Bit "));
    EXPECT_EQ(parts.grid_label(2, 0)->text(), QStringLiteral("Webseite:"));
    EXPECT_EQ(parts.grid_label(2, 1)->text(), QString()) << "no website address is built in";
    EXPECT_EQ(parts.grid->contentsMargins(), QMargins(20, 0, 20, 0));

    EXPECT_EQ(parts.library_link->text(), QStringLiteral("Click here for 3rd party library information"));
    EXPECT_TRUE(parts.library_link->clickable);

    // The notice: a range ending with the current UTC year, the maker, and
    // the build's commit in parentheses at the end.
    const QString notice = parts.notice->text();
    // Taken in UTC like the year in the notice; with local time the two could differ for some
    // hours around New Year.
    const QString year = QString::number(QDateTime::currentDateTimeUtc().date().year());
    // Read from the same source as the build's own version, so the test needs no change from
    // commit to commit.
    const QString commit = QString::fromStdString(git_version::version());
    // The hyphen in front of the year shows that it closes a range; the year the range starts with
    // is left open.
    EXPECT_TRUE(notice.contains(QStringLiteral("-") + year + QStringLiteral(" Olvanto"))) << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral(" (") + commit + QStringLiteral(")"))) << notice.toStdString();
}

TEST_F(dialog_about_box, version_line_and_website_come_from_the_application)
{
    // Both values are set before the dialog is built, because its labels are read straight after
    // construction.
    olv::global_string::set("product_description", "Photo Cut-out");
    // The query holds an ampersand and angle brackets on purpose: left unescaped, they would be
    // read as markup in a rich text label.
    QSettings().setValue(QStringLiteral("website_url"), QStringLiteral("https://example.org/?a=1&b=<2>"));
    olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
    const about_parts parts = parts_of(dialog);
    ASSERT_NE(parts.grid_label(0, 1), nullptr);
    ASSERT_NE(parts.grid_label(2, 1), nullptr);
    EXPECT_EQ(parts.grid_label(0, 1)->text(), QStringLiteral("2.6.9 - 64 Bit Photo Cut-out"));

    QLabel* website = parts.grid_label(2, 1);
    // With this on, QLabel opens a clicked link itself instead of only emitting linkActivated().
    EXPECT_TRUE(website->openExternalLinks());
    EXPECT_EQ(website->textFormat(), Qt::RichText);
    // The address is the link's target and its text, escaped as markup.
    EXPECT_EQ(website->text(), QStringLiteral("<a href=\"https://example.org/?a=1&amp;b=&lt;2&gt;\" "
                                              "style=\"color:#728a84;\">https://example.org/?a=1&amp;b=&lt;2&gt;</a>"));
}

TEST_F(dialog_about_box, the_logo_is_drawn_smoothly_scaled_into_the_label)
{
    olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
    const about_parts parts = parts_of(dialog);
    ASSERT_NE(parts.logo, nullptr);
    // The callback is called directly below, so it has to be set.
    ASSERT_TRUE(parts.logo->paint_callback);

    QImage drawn(parts.logo->size(), QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so a callback that paints nothing leaves no opaque pixel and fails
    // the count below.
    drawn.fill(Qt::transparent);
    {
        // The painter's scope ends before the image is read, because the destructor is what
        // finishes painting on it.
        QPainter p(&drawn);
        parts.logo->paint_callback(p);
    }
    // The reference is scaled straight to the label's size. The aspect ratio can be ignored since
    // the label's size already follows it, apart from the truncated fraction of a pixel.
    const QImage expected = QImage(QStringLiteral(":/images/logo.png"))
                                .scaled(parts.logo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(drawn.size(), expected.size());
    long long difference = 0;
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            // Sums the absolute differences of all four channels; alpha is included so that a
            // wrongly placed transparent edge counts too.
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                          + std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
            opaque += qAlpha(a) == 255;
        }
    }
    // The label has 246 * 75 = 18450 pixels. This lower bound keeps two nearly empty images from
    // passing as equal.
    EXPECT_GT(opaque, 1000) << "the logo covers its label";
    // The mean difference per channel, on a scale of 0 to 255. Dividing by 18450 * 4 = 73800
    // values allows a total just under 295200, which leaves room for small differences between two
    // ways of smooth scaling but not for a cropped or shifted logo.
    EXPECT_LT(static_cast<double>(difference) / (drawn.width() * drawn.height() * 4), 4.0)
        << "the whole logo, scaled to the label";
}

TEST_F(dialog_about_box, the_logo_is_loaded_once_per_process)
{
    // Loads the shared logo when no earlier test did.
    olv::dialog_about first(nullptr, true, band_sheet, 90, 15);
    // Names an image that does not exist. If the second dialog loaded its own logo, the label
    // would be 0 x 75, as the size rule gives for no image, and not 246 x 75.
    olv::global_string::set("image_logo", ":/images/nowhere.png");
    olv::dialog_about second(nullptr, true, band_sheet, 90, 15);
    // Erased before the checks, so that a failed ASSERT cannot leave the bad path behind for later
    // tests.
    olv::global_string::erase("image_logo");
    ASSERT_NE(parts_of(second).logo, nullptr);
    EXPECT_EQ(parts_of(second).logo->maximumSize(), QSize(246, 75));
}

TEST_F(dialog_about_box, library_link_calls_the_handler_or_does_nothing)
{
    olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
    olv::clickable_label* link = parts_of(dialog).library_link;
    ASSERT_NE(link, nullptr);
    // A new dialog has no handler; default_3rdparty_libs() installs one, as the test of the
    // default libraries shows.
    EXPECT_FALSE(dialog.library_list_handler);

    // Without a handler: nothing happens (no dialog, no crash).
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    int calls = 0;
    QWidget* passed = nullptr;
    dialog.library_list_handler = [&](QWidget* about) {
        ++calls;
        passed = about;
    };
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    // The handler is given the about box itself, which lets it use the box as the parent of
    // whatever it opens.
    EXPECT_EQ(passed, &dialog);
}

// What the library list shows while it runs.
struct shown_list
{
    QStringList names;
    QString header;
    QWidget* parent = nullptr;
    bool size_fixed = false;
    bool modal = false;
};

// Meant to be called by the driver while the list is running, since isModal() and the sizes are
// wanted as they are at that moment.
shown_list inspect(QWidget& modal)
{
    shown_list shown;
    // Another dialog may be the modal one. Then the failure is recorded and an empty result
    // returned, so the caller's comparisons fail as well instead of crashing.
    auto* list = qobject_cast<olv::dialog_3rd_part_lib_info*>(&modal);
    if (list == nullptr) {
        ADD_FAILURE() << "the modal dialog is not the library list";
        return shown;
    }
    shown.parent = list->parentWidget();
    // The size is fixed only if minimum and maximum are equal, and here both must also match the
    // size the layout asks for.
    shown.size_fixed = list->minimumSize() == list->sizeHint() && list->maximumSize() == list->sizeHint();
    shown.modal = list->isModal();
    if (auto* header = qobject_cast<QLabel*>(list->main_layout->itemAt(0)->widget())) {
        shown.header = header->text();
    }
    // Item 0 is the header, so the entries start at 1. Each entry is a layout of its own with the
    // name label first.
    for (int i = 1; i < list->main_layout->count(); ++i) {
        QLayout* entry = list->main_layout->itemAt(i)->layout();
        auto* name = entry ? qobject_cast<QLabel*>(entry->itemAt(0)->widget()) : nullptr;
        // The placeholder keeps the position of an entry that has no name label, so the order of
        // the others still shows in a failed comparison.
        shown.names << (name ? name->text() : QStringLiteral("?"));
    }
    return shown;
}

TEST_F(dialog_about_box, default_libraries_in_order)
{
    // The version is that of the Qt headers at build time, joined to the name as one literal, so
    // it follows an upgrade by itself.
    const QString qt = QStringLiteral("Qt " QT_VERSION_STR);
    const struct
    {
        bool exiftool;
        bool freeimage_and_lcms;
        QStringList expected;
    } cases[] = {
        {true, true, {qt, QStringLiteral("Exiftool"), QStringLiteral("FreeImage"), QStringLiteral("Little CMS")}},
        {false, true, {qt, QStringLiteral("FreeImage"), QStringLiteral("Little CMS")}},
        {true, false, {qt, QStringLiteral("Exiftool")}},
        {false, false, {qt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exiftool) + ", " + std::to_string(c.freeimage_and_lcms));
        // A new about box for each row, so the handler and the count of child lists start afresh.
        olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
        dialog.default_3rdparty_libs(c.exiftool, c.freeimage_and_lcms);
        ASSERT_TRUE(dialog.library_list_handler);

        shown_list shown;
        {
            // The driver has to exist before the click, because the click does not return until
            // the list is closed. It inspects the list first and then rejects it; without the
            // rejection the test would hang.
            olv_test::modal_dialog_driver driver(olv_test::then(
                [&shown](QWidget& modal) { shown = inspect(modal); }, olv_test::reject()));
            QTest::mouseClick(parts_of(dialog).library_link, Qt::LeftButton);
            // Shows that a modal dialog really appeared; otherwise `shown` would merely hold its
            // defaults.
            EXPECT_TRUE(driver.acted());
        }
        EXPECT_EQ(shown.names, c.expected);
        EXPECT_EQ(shown.header, QStringLiteral("Olvanto - Sarvelle AI uses the following open source and/or "
                                               "3rd party libraries:"));
        EXPECT_EQ(shown.parent, &dialog);
        EXPECT_TRUE(shown.size_fixed);
        EXPECT_TRUE(shown.modal);
        // Closing the list does not delete it. It is still found after the modal run, owned by the
        // about box and deleted with it.
        EXPECT_EQ(dialog.findChildren<olv::dialog_3rd_part_lib_info*>().size(), 1)
            << "the list stays a child of the about box";
    }
}

TEST_F(dialog_about_box, library_entries_and_licence_texts)
{
    olv::dialog_3rd_part_lib_info list(nullptr);
    EXPECT_EQ(list.windowTitle(), QStringLiteral("About 3rd party libraries"));
    EXPECT_EQ(list.main_layout->contentsMargins(), QMargins(20, 10, 20, 10));
    EXPECT_EQ(list.main_layout->spacing(), 10);
    ASSERT_EQ(list.main_layout->count(), 2); // header and the Qt entry

    // The three calls cover the three kinds of licence path: a readable resource, a missing one
    // and none at all. They become layout items 2, 3 and 4, with 3, 3 and 2 parts.
    list.add_library(QStringLiteral("Sample"), QStringLiteral("A sample notice."),
                     QStringLiteral(":/test_licence/sample_licence.html"));
    list.add_library(QStringLiteral("Missing"), QStringLiteral("Its licence is not compiled in."),
                     QStringLiteral(":/test_licence/no_such_licence.txt"));
    list.add_library(QStringLiteral("Plain"), QStringLiteral("No licence text."), QString());
    ASSERT_EQ(list.main_layout->count(), 5);

    const auto entry = [&list](int i) { return list.main_layout->itemAt(i)->layout(); };
    // The cast is not checked, so the index must be that of a label; the tests check an entry's
    // count first and use this only for parts 0 and 1.
    const auto text_of = [](QLayout* layout, int i) { return qobject_cast<QLabel*>(layout->itemAt(i)->widget())->text(); };

    QLayout* qt = entry(1);
    ASSERT_EQ(qt->count(), 2) << "the Qt entry has no licence text";
    EXPECT_EQ(text_of(qt, 0), QStringLiteral("Qt " QT_VERSION_STR));
    EXPECT_TRUE(text_of(qt, 1).contains(QStringLiteral("LGPL")));

    QLayout* sample = entry(2);
    ASSERT_EQ(sample->count(), 3);
    EXPECT_EQ(sample->spacing(), 5);
    EXPECT_EQ(sample->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(text_of(sample, 0), QStringLiteral("Sample"));
    EXPECT_EQ(qobject_cast<QLabel*>(sample->itemAt(0)->widget())->styleSheet(),
              QStringLiteral("font-size:14px; font-weight:bold;"));
    EXPECT_EQ(text_of(sample, 1), QStringLiteral("A sample notice."));
    EXPECT_EQ(qobject_cast<QLabel*>(sample->itemAt(1)->widget())->styleSheet(), QStringLiteral("font-size:12px;"));
    auto* licence = qobject_cast<QTextEdit*>(sample->itemAt(2)->widget());
    // The third part is a text box and not a label, so it is cast by itself and checked before
    // use.
    ASSERT_NE(licence, nullptr);
    EXPECT_TRUE(licence->isReadOnly());
    // Decoded as UTF-8 and taken as rich text.
    EXPECT_EQ(licence->toPlainText().trimmed(),
              QString::fromUtf8("Sample licence \u2013 permission is granted to Zo\u00eb & friends."));

    // A licence that cannot be opened does not drop the entry: the text box is still there and
    // names the path that failed.
    QLayout* missing = entry(3);
    ASSERT_EQ(missing->count(), 3);
    auto* message = qobject_cast<QTextEdit*>(missing->itemAt(2)->widget());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->toPlainText(),
              QStringLiteral("Could not open license text resource at :/test_licence/no_such_licence.txt"));

    // An empty path gives only the name and the notice, without a text box or a message.
    EXPECT_EQ(entry(4)->count(), 2);
}

// The dialog's geometry and modality while it runs centred on `widget`.
struct centred_run
{
    // geometry() leaves out the window frame while pos() includes it, so the two are kept apart
    // and each test compares the one that fits its set-up.
    QRect geometry;
    QPoint position;
    // Starts as a value the tests do not expect, so a run in which the driver never acted cannot
    // pass.
    Qt::WindowModality modality = Qt::NonModal;
};

centred_run run_centred_on(olv::dialog_about& dialog, QWidget& widget)
{
    centred_run run;
    // Set up before the dialog runs, since exec_centered_on() blocks until the driver rejects it.
    // The values are taken inside the loop, because the modality need not outlast the run.
    olv_test::modal_dialog_driver driver(olv_test::then(
        [&run, &dialog](QWidget&) {
            run.geometry = dialog.geometry();
            run.position = dialog.pos();
            run.modality = dialog.windowModality();
        },
        olv_test::reject()));
    // The result of the rejection has to come through as the return value.
    EXPECT_EQ(dialog.exec_centered_on(&widget), QDialog::Rejected);
    EXPECT_TRUE(driver.acted());
    return run;
}

TEST_F(dialog_about_box, exec_centered_on_a_widget)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
    const QSize size = dialog.size();

    QWidget owner;
    // The owner is larger than the dialog by odd amounts, so the rounding of the centring matters
    // and is checked too.
    owner.setGeometry(screen.left() + 60, screen.top() + 40, size.width() + 81, size.height() + 57);
    const QRect o = owner.geometry();
    // QRect::right() is left + width - 1, and both halves are truncated. With a screen starting at
    // 0 and a dialog 400 wide, the owner covers 60 to 540, so x = 300 - 199 = 101 and the dialog
    // ends at 500, leaving 41 pixels on the left and 40 on the right.
    const QRect expected((o.left() + o.right()) / 2 - (size.width() - 1) / 2,
                         (o.top() + o.bottom()) / 2 - (size.height() - 1) / 2, size.width(), size.height());
    // A dialog that would leave the screen is not centred, as the next test shows, so the
    // comparison below means something only if the expected place fits.
    ASSERT_TRUE(screen.contains(expected)) << "the offscreen screen is too small for this case";

    const centred_run run = run_centred_on(dialog, owner);
    EXPECT_EQ(run.geometry, expected);
    EXPECT_EQ(run.modality, Qt::ApplicationModal);
    EXPECT_EQ(dialog.size(), size) << "the dialog keeps its size";
}

TEST_F(dialog_about_box, exec_centered_on_a_widget_near_the_screen_edge_keeps_the_position)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    olv::dialog_about dialog(nullptr, true, band_sheet, 90, 15);
    // A known starting place, well away from the bottom right corner where centring would put the
    // dialog.
    dialog.move(screen.left() + 30, screen.top() + 20);
    const QPoint before = dialog.pos();

    // Centred on this widget the dialog would cross the right and bottom
    // borders.
    QWidget owner;
    // The widget's centre lies about ten pixels from the right border and practically on the
    // bottom one, so a dialog of any usual size centred there would cross both.
    owner.setGeometry(screen.right() - 60, screen.bottom() - 40, 100, 80);
    const centred_run run = run_centred_on(dialog, owner);
    // pos() is what move() sets, so the comparison holds whether or not the window has a frame.
    EXPECT_EQ(run.position, before);
    EXPECT_EQ(run.modality, Qt::ApplicationModal);
}

} // namespace

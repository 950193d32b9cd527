// The kit's combo boxes: the dark sheet, clicked() on each release, the wheel
// lock that keeps the selection and the scroll area around still, and the
// button combo box that paints through a callback and shows its panel.
#include "olv/widgets/combobox.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Drives the two combo box widgets with synthetic mouse and wheel events and checks the resulting
// selection, signals, pixels, panel position and object lifetime. The plain combo box is taken
// through its style sheet, the wheel lock inside a real scroll area, and the click signal. The
// button combo box is taken through callback painting, the popup request that toggles its panel,
// and the deletion of that panel. Each test builds its own widgets, so none relies on another
// having run. The printer here makes a failed GoogleTest comparison show a QString as quoted text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The constructor flag must not influence the sheet, so both values are compared with the same
// text. The comparison is exact: even a changed blank or a reordered rule in the sheet has to be
// repeated here.
TEST(combobox, has_the_dark_sheet_and_the_toolkit_class_name)
{
    const QString quoted = QStringLiteral(
        "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb("
        "200,210,200);font-size:12px;background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);selection-color:"
        "#000;}QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:"
        "rgb(200,210,200);background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);selection-color:#000;color:"
        "rgb(198,213,210);}QComboBox QAbstractItemView::item{padding-left:0.5em;}QComboBox::drop-down{outline:0px;"
        "selection-background-color:rgb(200,210,200);border-width:0px;border-left:1px solid rgb(99,99,99);}QComboBox"
        "::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}QToolTip{border:1px solid rgb(99,99,99);"
        "background-image:none;background-color:rgb(47,47,47);}QScrollBar:vertical{border: none; background-color:"
        "rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }QScrollBar::handle:vertical{border: 1px solid black; "
        "border-radius: 5px; background: rgb(0,0,0); min-height: 20px;}QScrollBar::add-line:vertical{background: "
        "black; height: 0px; subcontrol-position: bottom; subcontrol-origin: margin;}QScrollBar::sub-line:vertical{"
        "background: black; height: 0px; subcontrol-position: top; subcontrol-origin: margin;}");
    for (const bool ignore : {false, true}) {
        olv::combobox box(ignore);
        EXPECT_EQ(box.ignore_wheel, ignore);
        EXPECT_EQ(box.styleSheet(), quoted);
        // The meta object reports the namespaced name only if the class carries its own Q_OBJECT;
        // without it the name of the base class would appear.
        EXPECT_STREQ(box.metaObject()->className(), "olv::combobox");
    }

    // The sheet really applies: dark field, grey border.
    olv::combobox box(false);
    box.addItem(QStringLiteral("A"));
    box.resize(120, 24);
    // RGB32 gives every pixel full alpha, so pixel() can be compared directly with qRgb(). Image
    // positions equal widget positions as long as the device pixel ratio is 1.
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Column 0 half-way down the 24 pixel high box lies in the one pixel border; (2, 2) is just
    // inside that border, in the corner and clear of the item text.
    EXPECT_EQ(shot.pixel(0, 12), qRgb(99, 99, 99));
    EXPECT_EQ(shot.pixel(2, 2), qRgb(36, 36, 36));
}

// A shown scroll area whose content is taller than its viewport, holding a
// combo box and a plain label at the top.
struct scrolled_combobox
{
    QScrollArea area;
    // Has no parent until setWidget() hands it to the scroll area. The layout then makes it the
    // parent of the box and the label, so destroying `area` deletes all three and the raw pointers
    // need no cleanup.
    QWidget* content = new QWidget;
    olv::combobox* box;
    QLabel* label = new QLabel(QStringLiteral("label"));

    explicit scrolled_combobox(bool ignore_wheel) : box(new olv::combobox(ignore_wheel))
    {
        for (const char* item : {"one", "two", "three"}) {
            box->addItem(QString::fromLatin1(item));
        }
        // The middle one of three items, so that a wheel step in either direction could change the
        // index and the end of the list cannot hide it.
        box->setCurrentIndex(1);
        auto* column = new QVBoxLayout(content);
        column->addWidget(box);
        column->addWidget(label);
        column->addStretch(1);
        // 2000 pixels of content in an area 200 high give the scroll bar a range to move in.
        // Without one, a scroll value of 0 would prove nothing.
        content->setFixedSize(200, 2000);
        area.setWidget(content);
        area.resize(240, 200);
        area.show();
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // so a failed set-up is reported here and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
        EXPECT_GT(area.verticalScrollBar()->maximum(), 0);
    }

    // One notch of the wheel turned towards the user over `widget`; returns
    // whether the widget accepted it. QApplication hands an unaccepted wheel
    // event from the window system on to the parent, so the scroll area
    // around scrolls exactly when the box leaves it unaccepted (an event
    // sent by a test is not handed on).
    static bool wheel(QWidget* widget)
    {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        // The angle delta counts eighths of a degree: -120 is one usual notch of 15 degrees, and
        // the minus sign means towards the user.
        QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent() delivers synchronously and does not take ownership, so the event can live on
        // the stack and its accepted flag is final on return.
        QApplication::sendEvent(widget, &event);
        return event.isAccepted();
    }
};

TEST(combobox, ignore_wheel_keeps_the_selection_and_the_scroll_area_still)
{
    {
        scrolled_combobox fixture(true);
        // The fixture can tell: the plain label leaves the wheel to its parents.
        EXPECT_FALSE(scrolled_combobox::wheel(fixture.label));

        EXPECT_TRUE(scrolled_combobox::wheel(fixture.box)) << "the wheel must not reach the scroll area";
        EXPECT_EQ(fixture.box->currentIndex(), 1);
        EXPECT_EQ(fixture.area.verticalScrollBar()->value(), 0);
    }
    {
        // The counter-check without the lock: the same notch moves the selection from index 1 to
        // 2, which shows that the event used above is able to change a selection.
        scrolled_combobox fixture(false);
        EXPECT_TRUE(scrolled_combobox::wheel(fixture.box));
        EXPECT_EQ(fixture.box->currentIndex(), 2);
        EXPECT_EQ(fixture.area.verticalScrollBar()->value(), 0);
    }
}

TEST(combobox, each_release_emits_clicked_once)
{
    olv::combobox box(false);
    box.addItem(QStringLiteral("one"));
    box.resize(120, 24);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // The spy counts from here on and is not cleared, so the expected totals run 1, 1, 2 through
    // the steps below.
    QSignalSpy clicked(&box, &olv::combobox::clicked);

    // A release with no press before it already counts, so the signal hangs on the release alone.
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_EQ(clicked.count(), 1);

    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_EQ(clicked.count(), 1) << "the press does not click";
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_EQ(clicked.count(), 2) << "the selection did not change, the release still clicks";
    // A press opens the list of a combo box, so it is closed before the box goes out of scope.
    box.hidePopup();
}

TEST(button_combobox, paints_only_through_the_callback_and_clicks_on_press)
{
    olv::button_combobox box;
    EXPECT_FALSE(box.suppress_popup);
    ASSERT_FALSE(box.panel.isNull());
    EXPECT_TRUE(box.panel->isHidden());
    EXPECT_STREQ(box.metaObject()->className(), "olv::button_combobox");
    // If the standard combo box painting ran, this text and the frame would leave foreign pixels
    // in the render below.
    box.addItem(QStringLiteral("hidden text"));
    box.resize(60, 20);

    // Renders over magenta, so every pixel the box paints stands out. Passing DrawChildren alone
    // leaves out the default DrawWindowBackground flag; with it, the background fill would hide
    // the magenta.
    const auto render = [&box] {
        QImage image(box.size(), QImage::Format_RGB32);
        image.fill(qRgb(255, 0, 255));
        box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage bare = render();
    for (int y = 0; y < bare.height(); ++y) {
        for (int x = 0; x < bare.width(); ++x) {
            // ASSERT stops at the first wrong pixel instead of reporting up to 60 * 20 = 1200 of
            // them.
            ASSERT_EQ(bare.pixel(x, y), qRgb(255, 0, 255)) << "painted without a callback at " << x << "," << y;
        }
    }
    bool antialiased = false;
    // The hints are read before anything is drawn, so they must have been set by the caller of the
    // callback. The rectangle has whole-pixel edges, covering x 10 to 29 and y 5 to 14, so
    // antialiasing blends nothing and exact colours can be expected.
    box.paint_callback = [&antialiased](QPainter& p) {
        antialiased = p.testRenderHint(QPainter::Antialiasing) && p.testRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(QRect(10, 5, 20, 10), QColor(0, 128, 0));
    };
    const QImage drawn = render();
    EXPECT_TRUE(antialiased);
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const bool inside = QRect(10, 5, 20, 10).contains(x, y);
            ASSERT_EQ(drawn.pixel(x, y), inside ? qRgb(0, 128, 0) : qRgb(255, 0, 255)) << x << "," << y;
        }
    }

    QSignalSpy clicked(&box, &olv::button_combobox::clicked);
    // Unlike the plain combo box, the press alone has to give the signal; no release is sent.
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
    box.hidePopup();
    box.panel->hide();
}

TEST(button_combobox, popup_request_toggles_the_panel_below_the_box_in_its_window)
{
    QWidget window;
    window.resize(300, 200);
    // The extra level makes the box's position in its parent differ from its position in the
    // window, so a panel placed without mapping to the window would miss the expected point.
    auto* holder = new QWidget(&window);
    holder->setGeometry(20, 30, 200, 100);
    auto* box = new olv::button_combobox(holder);
    box->setGeometry(10, 15, 80, 24);
    auto* content = new QLabel(QStringLiteral("panel content"), box->panel);
    content->adjustSize();
    box->panel->resize(120, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    box->showPopup();
    EXPECT_EQ(box->panel->parentWidget(), &window);
    EXPECT_TRUE(box->panel->isVisible());
    // That is (30, 68). The box covers rows 45 to 68 of the window, so the panel starts on the
    // box's last row and overlaps it by one pixel.
    EXPECT_EQ(box->panel->pos(), QPoint(20 + 10, 30 + 15 + 24 - 1));
    EXPECT_EQ(content->parentWidget(), box->panel.data()) << "the owner's content travels with the panel";

    box->showPopup();
    EXPECT_FALSE(box->panel->isVisible());

    // The flag works for one request: showPopup() clears it and leaves the panel hidden, and the
    // next request shows the panel again.
    box->suppress_popup = true;
    box->showPopup();
    EXPECT_FALSE(box->suppress_popup);
    EXPECT_FALSE(box->panel->isVisible()) << "a suppressed request leaves the panel alone";
    box->hidePopup();

    box->showPopup();
    EXPECT_TRUE(box->panel->isVisible());
    box->hidePopup();
}

TEST(button_combobox, the_panel_goes_with_the_box)
{
    {
        auto box = std::make_unique<olv::button_combobox>();
        // A QPointer becomes null when its object is destroyed. It has to be a separate one,
        // because the box's own `panel` member is gone once the box is deleted.
        QPointer<QWidget> panel = box->panel.data();
        box.reset();
        EXPECT_TRUE(panel.isNull());
    }
    // Moved into the window, deleted with it whichever goes first.
    for (const bool box_first : {false, true}) {
        SCOPED_TRACE(box_first ? "box deleted first" : "window deleted");
        auto window = std::make_unique<QWidget>();
        auto* box = new olv::button_combobox(window.get());
        QPointer<QWidget> panel = box->panel.data();
        window->show();
        // The request moves the panel into the window, as the ASSERT below confirms. The panel is
        // then no longer a child of the box, so Qt's parent ownership alone would not delete it
        // together with the box.
        box->showPopup();
        box->hidePopup();
        ASSERT_EQ(panel->parentWidget(), window.get());
        if (box_first) {
            delete box;
        } else {
            window.reset();
        }
        EXPECT_TRUE(panel.isNull());
    }
}

} // namespace

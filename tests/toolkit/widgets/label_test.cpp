// The kit's labels: the transparent label that can hand its painting to a
// callback, and the clickable label (clicked() on a left press, the press's
// modifiers, the underline while hovered).
#include "olv/widgets/label.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <ostream>

// Checks two label widgets from outside, by reading properties, painting them into an image and
// sending them synthetic events. The painting tests render over a magenta fill and count the
// pixels that changed, so they show what was drawn without needing a window on screen. The
// clickable tests go from constructor state through enter and leave events to presses and
// releases, with a recording parent behind the label. PrintTo is in the global namespace with
// QString, where gtest finds it by argument-dependent lookup and prints readable text on failure.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

TEST(label, is_transparent_and_keeps_the_qlabel_class_name)
{
    QWidget parent;
    olv::label text(QStringLiteral("Size"), &parent);
    EXPECT_EQ(text.text(), QStringLiteral("Size"));
    EXPECT_EQ(text.parentWidget(), &parent);
    EXPECT_EQ(text.styleSheet(), QStringLiteral("QLabel{background:transparent;}QToolTip{border:1px solid "
                                                "rgb(99,99,99);background-image:none;background:rgb(47,47,47);}"));
    EXPECT_STREQ(text.metaObject()->className(), "QLabel");
    EXPECT_FALSE(text.paint_callback);
}

// DrawChildren without DrawWindowBackground keeps Qt from filling the widget's background, so
// pixels that the widget leaves alone stay magenta.
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 255));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The default except is a null QRect, which contains no point, so without that argument the whole
// image is counted.
int count_other_than(const QImage& image, QRgb colour, const QRect& except = QRect())
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += !except.contains(x, y) && image.pixel(x, y) != colour;
        }
    }
    return n;
}

TEST(label, a_paint_callback_replaces_the_standard_painting)
{
    olv::label text(QStringLiteral("WWWW MMMM"));
    text.resize(100, 30);
    EXPECT_GT(count_other_than(render(text), qRgb(255, 0, 255)), 20) << "the text is drawn without a callback";

    text.paint_callback = [](QPainter& p) { p.fillRect(QRect(5, 6, 10, 8), QColor(0, 0, 200)); };
    const QImage drawn = render(text);
    // The excluded rectangle covers x 5 to 14 and y 6 to 13, exactly what the callback fills, so a
    // count of 0 means that no text was drawn elsewhere.
    EXPECT_EQ(count_other_than(drawn, qRgb(255, 0, 255), QRect(5, 6, 10, 8)), 0) << "only the callback paints";
    EXPECT_EQ(drawn.pixel(5, 6), qRgb(0, 0, 200));
    // The last filled pixel is (5 + 10 - 1, 6 + 8 - 1) = (14, 13); with the check of (5, 6) it
    // pins both corners of the fill.
    EXPECT_EQ(drawn.pixel(14, 13), qRgb(0, 0, 200));
}

QString clickable_sheet(const char* decoration)
{
    return QStringLiteral("QLabel { text-decoration: %1; }QToolTip { border:1px solid rgb(99,99,99);"
                          "background-image:none;background-color:rgb(47,47,47); }")
        .arg(QString::fromLatin1(decoration));
}

// sendEvent delivers synchronously and takes no ownership, so the event can live on the stack and
// its effect is visible as soon as this returns.
void send(QWidget& widget, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(&widget, &event);
}

TEST(clickable_label, underlines_while_hovered_only_when_clickable)
{
    for (const bool clickable : {true, false}) {
        SCOPED_TRACE(clickable ? "clickable" : "not clickable");
        olv::clickable_label link(QStringLiteral("Open the folder"), clickable);
        link.ensurePolished(); // as when shown: the sheet reaches the font from now on
        EXPECT_EQ(link.clickable, clickable);
        EXPECT_EQ(link.press_modifiers, Qt::NoModifier);
        EXPECT_STREQ(link.metaObject()->className(), "olv::clickable_label");
        EXPECT_EQ(link.hasMouseTracking(), clickable);
        EXPECT_EQ(link.cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        EXPECT_EQ(link.styleSheet(), clickable_sheet("none"));
        EXPECT_FALSE(link.font().underline());

        send(link, QEvent::Enter);
        EXPECT_EQ(link.styleSheet(), clickable_sheet(clickable ? "underline" : "none"));
        EXPECT_EQ(link.font().underline(), clickable) << "the sheet's decoration reaches the font";
        send(link, QEvent::Leave);
        EXPECT_EQ(link.styleSheet(), clickable_sheet("none"));
        EXPECT_FALSE(link.font().underline());
    }
}

// A parent that records the mouse presses that reach it.
class press_recorder : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Counts first, then lets QWidget ignore the event as it does by default; a press that the
        // label ignored would propagate up to here.
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

TEST(clickable_label, presses_click_on_the_left_button_and_are_never_passed_on)
{
    struct press_case
    {
        bool clickable;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        // Expected number of clicked() emissions; the cases tie it to the button alone, as a label
        // with clickable false still emits on a left press.
        int clicks;
    };
    const press_case cases[] = {
        {true, Qt::LeftButton, Qt::NoModifier, 1},
        {false, Qt::LeftButton, Qt::NoModifier, 1},
        {true, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, 1},
        {false, Qt::LeftButton, Qt::AltModifier, 1},
        {true, Qt::RightButton, Qt::NoModifier, 0},
        {true, Qt::RightButton, Qt::ControlModifier, 0},
        {false, Qt::MiddleButton, Qt::NoModifier, 0},
    };
    for (const press_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clickable) + " button " + std::to_string(c.button) + " modifiers "
                     + std::to_string(c.modifiers));
        press_recorder parent;
        // The parent owns the label and is declared before the spy and seen_in_handler, so at the
        // end of each pass those go first and the label last.
        auto* link = new olv::clickable_label(QStringLiteral("link"), c.clickable, &parent);
        link->resize(60, 20);
        Qt::KeyboardModifiers seen_in_handler = Qt::NoModifier;
        // Reads the modifiers from inside the slot, which shows that they are stored before the
        // signal is emitted; reading them after the press would not prove that order.
        QObject::connect(link, &olv::clickable_label::clicked,
                         [&] { seen_in_handler = link->press_modifiers; });
        QSignalSpy clicked(link, &olv::clickable_label::clicked);

        QTest::mousePress(link, c.button, c.modifiers, QPoint(10, 10));
        EXPECT_EQ(clicked.count(), c.clicks) << "emitted on the press";
        EXPECT_EQ(link->press_modifiers, c.modifiers);
        EXPECT_EQ(parent.presses, 0) << "the press went on to the standard handling";
        if (c.clicks > 0) {
            EXPECT_EQ(seen_in_handler, c.modifiers);
        }
        QTest::mouseRelease(link, c.button, c.modifiers, QPoint(10, 10));
        EXPECT_EQ(clicked.count(), c.clicks) << "the release does not click";
        // The modifiers last from press to release only, so a handler that needs them has to read
        // them during clicked().
        EXPECT_EQ(link->press_modifiers, Qt::NoModifier);
    }
}

} // namespace

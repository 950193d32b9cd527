// olv::button_dark and its flat and round variants: the style sheet built
// from its pieces, the recoloured icon images and how they are painted, and
// the mouse, drag and drop handling.
#include "olv/widgets/button_dark.h"
#include "olv/widgets/button_dark_flat.h"
#include "olv/widgets/button_dark_round.h"

#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRect>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using olv::pixel_argb;

// Opens the protected members for checks.
class open_button : public olv::button_dark
{
public:
    using button_dark::button_dark;
    using button_dark::dragEnterEvent;
    using button_dark::dropEvent;
    using button_dark::frame_when_checked;
    using button_dark::highlight_icon_when_checked;
    using button_dark::icon_checked;
    using button_dark::icon_normal;
    using button_dark::icon_pressed;
    using button_dark::style_checked;
    using button_dark::style_pressed;
};

// Restores the padding switch after a test changes it.
class padding_switch
{
public:
    // Being default-constructed is enough: the member initialiser of saved_ reads the switch at
    // this moment, so the object has to be declared before the test writes to enable_padding.
    padding_switch() = default;
    // Not copyable, since a second owner would write the saved value back a second time, at the
    // end of its own scope.
    padding_switch(const padding_switch&) = delete;
    padding_switch& operator=(const padding_switch&) = delete;
    ~padding_switch() { olv::button_dark::enable_padding = saved_; }

private:
    bool saved_ = olv::button_dark::enable_padding;
};

// Collects the Qt messages of one type while it lives.
class message_log
{
public:
    // The wanted type is set and the old lines are cleared before the handler is installed, so the
    // first message captured already meets a clean list. The handler is a plain function pointer
    // and cannot carry an object, hence the static state. Two logs alive at once would share that
    // state, and the inner one would clear the outer one's lines.
    explicit message_log(QtMsgType type = QtWarningMsg)
    {
        wanted() = type;
        lines().clear();
        previous_ = qInstallMessageHandler(&message_log::capture);
    }
    message_log(const message_log&) = delete;
    message_log& operator=(const message_log&) = delete;
    // Puts back the handler found at construction. The captured lines stay readable until the next
    // log is constructed.
    ~message_log() { qInstallMessageHandler(previous_); }

    // A function-local static, created on first use, which lets the static capture function and
    // the tests reach the same list without an instance.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static QtMsgType& wanted()
    {
        static QtMsgType type = QtWarningMsg;
        return type;
    }
    // Messages of another type are dropped, not passed on to the previous handler, so they do not
    // show up in the test output while a log lives.
    static void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == wanted()) {
            lines() << message;
        }
    }
    QtMessageHandler previous_;
};

// ---------------------------------------------------------------------------
// Style sheets

const QString base_head = QStringLiteral("QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
                                         "border-image:url(:/gui/button/%1_normal.png) 3 stretch;text-align:%2;");
// The leading semicolon closes the extras. With no extras it follows the one that ends base_head,
// which gives the ";;" seen in the full sheets below.
const QString base_tail_padded =
    QStringLiteral(";background:transparent;padding: 0.25em 1em;}QPushButton::hover{color:#f0f0f0;}"
                   "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");
const QString checked_rule = QStringLiteral("QPushButton::checked{border-style:none;border-width:3px;"
                                            "border-image:url(:/gui/button/%1_pressed.png) 3 stretch;}");
const QString pressed_rule = QStringLiteral("QPushButton::pressed{border-style:none;border-width:3px;"
                                            "border-image:url(:/gui/button/%1_pressed.png) 3 stretch;}");
// The 50% is fixed text: the alpha of a custom text colour does not change it. The percent sign
// has no digit after it and so is no placeholder.
const QString disabled_rule = QStringLiteral("QPushButton::disabled{color:rgba(129,136,133,50%);}");

const QString dark = QStringLiteral("dark");
const QString center = QStringLiteral("center");

// The variable pieces of a sheet. parts() fills this as an aggregate, so the order of the fields
// must match the order of its arguments.
struct sheet_parts
{
    QString type;
    QString align;
    // Declarations placed between the head and the tail, extra padding first and then the text
    // colour. Each one ends with its own semicolon.
    QString extras;
    bool checked;
    bool pressed;
    // The complete disabled rule as text, not a flag, because a text colour changes its contents.
    QString disabled;
};

// The defaults describe a new button with padding enabled, so parts() alone stands for the
// untouched state and a test names just what differs from it.
sheet_parts parts(const QString& type = dark, const QString& align = center, const QString& extras = QString(),
                  bool checked = true, bool pressed = true, const QString& disabled = disabled_rule)
{
    return {type, align, extras, checked, pressed, disabled};
}

// Joins the pieces in the order the button uses: head, extras, tail, checked rule, pressed rule,
// disabled rule. For type "header" and alignment "left" the head names header_normal.png and both
// state rules name header_pressed.png. The tail is always the padded one, so callers need
// enable_padding to be true when the button is built.
QString expected_sheet(const sheet_parts& p)
{
    // QString::replace changes its object in place, so the shared constants are copied first.
    QString sheet = QString(base_head).replace(QStringLiteral("%1"), p.type).replace(QStringLiteral("%2"), p.align)
                    + p.extras + base_tail_padded;
    if (p.checked) {
        sheet += QString(checked_rule).replace(QStringLiteral("%1"), p.type);
    }
    if (p.pressed) {
        sheet += QString(pressed_rule).replace(QStringLiteral("%1"), p.type);
    }
    return sheet + p.disabled;
}

TEST(button_dark_sheet, default_button_in_full)
{
    // Declared before the buttons so that it is destroyed last and the switch is restored even
    // when a check fails.
    padding_switch restore;
    olv::button_dark::enable_padding = true;
    const olv::button_dark padded;
    // Written out in full instead of through expected_sheet, so the pieces above are checked
    // against an independent text.
    EXPECT_EQ(padded.styleSheet().toStdString(),
              "QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
              "border-image:url(:/gui/button/dark_normal.png) 3 stretch;text-align:center;;background:transparent;"
              "padding: 0.25em 1em;}QPushButton::hover{color:#f0f0f0;}QToolTip{border:1px solid rgb(99,99,99);"
              "background-image:none;background-color:rgb(47,47,47);}"
              "QPushButton::checked{border-style:none;border-width:3px;"
              "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
              "QPushButton::pressed{border-style:none;border-width:3px;"
              "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
              "QPushButton::disabled{color:rgba(129,136,133,50%);}");
    EXPECT_EQ(padded.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(padded.text().isEmpty());

    // Read once per constructor: later changes of the switch leave the
    // button as it was built.
    olv::button_dark::enable_padding = false;
    olv::button_dark unpadded(QStringLiteral("Save"), nullptr);
    EXPECT_EQ(unpadded.text(), QStringLiteral("Save"));
    // Differs from the padded sheet in one place: "padding: 0.25em 1em;" is gone and the closing
    // brace directly follows "background:transparent;".
    const std::string unpadded_sheet =
        "QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/dark_normal.png) 3 stretch;text-align:center;;background:transparent;"
        "}QPushButton::hover{color:#f0f0f0;}QToolTip{border:1px solid rgb(99,99,99);"
        "background-image:none;background-color:rgb(47,47,47);}"
        "QPushButton::checked{border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
        "QPushButton::pressed{border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
        "QPushButton::disabled{color:rgba(129,136,133,50%);}";
    EXPECT_EQ(unpadded.styleSheet().toStdString(), unpadded_sheet);
    olv::button_dark::enable_padding = true;
    // Setting the same type again forces a rebuild while the switch is on. The sheet still has no
    // padding, which shows that a rebuild uses the base fixed by the constructor.
    unpadded.set_type(QStringLiteral("dark"));
    EXPECT_EQ(unpadded.styleSheet().toStdString(), unpadded_sheet);
}

TEST(button_dark_sheet, every_setter_rebuilds_the_sheet_from_its_pieces)
{
    padding_switch restore;
    // expected_sheet contains the padded tail, so the switch must be on before the button is
    // constructed.
    olv::button_dark::enable_padding = true;
    open_button button;
    const QString padding_6 = QStringLiteral("padding-left: 6px; padding-right: 6px;");
    const QString colour = QStringLiteral("color:rgba(16,32,48,255);");
    const QString disabled_coloured = QStringLiteral("QPushButton::disabled{color:rgba(16,32,48,50%);}");

    // One change and the whole state expected after it. The changes capture the button by
    // reference and run later, in the loop.
    struct step
    {
        const char* name;
        std::function<void()> change;
        sheet_parts expected;
    };
    // The steps share one button and build on each other, so their order matters: the colour step
    // still expects the 6px padding set before it. The first and third flags of set_style leave no
    // trace in the sheet; (true, false, false, true) just drops the checked rule. A colour with
    // alpha 128 shows 128 in the main rule, while the disabled rule keeps 50%.
    const std::vector<step> steps = {
        {"extra padding 6", [&] { button.set_extra_padding(6); }, parts(dark, center, padding_6)},
        {"text colour after the padding", [&] { button.set_text_color(0xFF102030u); },
         parts(dark, center, padding_6 + colour, true, true, disabled_coloured)},
        {"padding back to 0", [&] { button.set_extra_padding(0); },
         parts(dark, center, colour, true, true, disabled_coloured)},
        {"half-transparent colour", [&] { button.set_text_color(pixel_argb::from_channels(128, 255, 0, 7)); },
         parts(dark, center, QStringLiteral("color:rgba(255,0,7,128);"), true, true,
               QStringLiteral("QPushButton::disabled{color:rgba(255,0,7,50%);}"))},
        {"colour reset", [&] { button.reset_text_color(); }, parts()},
        {"header type", [&] { button.set_type(QStringLiteral("header")); }, parts(QStringLiteral("header"))},
        {"left aligned", [&] { button.set_text_align(QStringLiteral("left")); },
         parts(QStringLiteral("header"), QStringLiteral("left"))},
        {"style without the checked rule", [&] { button.set_style(true, false, false, true); },
         parts(QStringLiteral("header"), QStringLiteral("left"), QString(), false, true)},
        {"style without both rules", [&] { button.set_style(false, false, false, false); },
         parts(QStringLiteral("header"), QStringLiteral("left"), QString(), false, false)},
        {"style with both rules", [&] { button.set_style(true, true, true, true); },
         parts(QStringLiteral("header"), QStringLiteral("left"))},
        {"blank type, centred",
         [&] {
             // Two setters in one step: the sheet is compared after both, so "blank" with left
             // alignment is never checked by itself.
             button.set_type(QStringLiteral("blank"));
             button.set_text_align(QStringLiteral("center"));
         },
         parts(QStringLiteral("blank"))},
    };
    for (const step& s : steps) {
        s.change();
        EXPECT_EQ(button.styleSheet().toStdString(), expected_sheet(s.expected).toStdString()) << s.name;
    }
}

TEST(button_dark_sheet, set_style_stores_its_flags_in_argument_order)
{
    open_button button;
    // The values of a new button: no frame, everything else on. The default sheet and the painting
    // tests below rely on them.
    EXPECT_FALSE(button.frame_when_checked);
    EXPECT_TRUE(button.style_checked);
    EXPECT_TRUE(button.highlight_icon_when_checked);
    EXPECT_TRUE(button.style_pressed);
    // This call and the next use opposite values, so each of the four flags is seen both set and
    // cleared.
    button.set_style(true, false, false, true);
    EXPECT_TRUE(button.frame_when_checked);
    EXPECT_FALSE(button.style_checked);
    EXPECT_FALSE(button.highlight_icon_when_checked);
    EXPECT_TRUE(button.style_pressed);
    button.set_style(false, true, true, false);
    EXPECT_FALSE(button.frame_when_checked);
    EXPECT_TRUE(button.style_checked);
    EXPECT_TRUE(button.highlight_icon_when_checked);
    EXPECT_FALSE(button.style_pressed);
}

const QString flat_base = QStringLiteral(
    "QPushButton{color:rgb(146,152,148);border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/blank_normal.png) 3 stretch;font-size:12px;background:transparent;}"
    "QPushButton::hover{color:#d0d0d0;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
    "background-color:rgb(47,47,47);color:rgb(228,228,228);font-size:10px;}");
// The runs of spaces before the brace are part of the expected text, since the sheets are compared
// character by character. Both rules here come and go together with the second flag of set_style.
const QString flat_checked = QStringLiteral("QPushButton::checked      {color:rgb(228,228,228);}"
                                            "QPushButton::checked:hover{color:rgb(255,255,255);}");
const QString flat_pressed = QStringLiteral("QPushButton::checked      {color:rgb(228,228,228);}");
// The round base draws its border and background with plain colours and names no image, unlike the
// flat base, and it carries its own checked rule, which set_style cannot remove.
const QString round_base = QStringLiteral(
    "QPushButton{color:rgb(146,152,148);border:1px solid rgb(75,75,75);background-color:rgb(68,68,68);"
    "border-radius:5px;font-size:12px;}QPushButton::checked{color:#d0d0d0;border:1px solid rgb(120,120,120);"
    "background-color:rgb(113,113,113);}QPushButton::hover{color:#d0d0d0;border:1px solid rgb(120,120,120);"
    "background-color:rgb(133,133,133);}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
    "background-color:rgb(47,47,47);color:rgb(228,228,228);font-size:10px;}");

// The variants' bases have no placeholders: type, alignment and padding do
// not reach them, the text colour only reaches the disabled rule, and no
// update prints a warning.
TEST(button_dark_sheet, flat_and_round_variants_update_silently)
{
    const QString coloured = QStringLiteral("QPushButton::disabled{color:rgba(16,32,48,50%);}");
    // Installed before the widgets exist, so warnings from their constructors count too.
    // QString::arg, for one, warns when a text has no placeholder left to fill.
    message_log warnings;
    {
        olv::button_dark_flat flat(QStringLiteral("Flat"));
        EXPECT_EQ(flat.text(), QStringLiteral("Flat"));
        EXPECT_EQ(flat.contentsMargins(), QMargins(0, 0, 0, 0));
        EXPECT_EQ(flat.styleSheet(), flat_base + flat_checked + flat_pressed + disabled_rule);
        flat.set_type(QStringLiteral("header"));
        flat.set_text_align(QStringLiteral("left"));
        flat.set_extra_padding(6);
        // Three setters have run and the sheet is the same as after construction.
        EXPECT_EQ(flat.styleSheet(), flat_base + flat_checked + flat_pressed + disabled_rule);
        flat.set_text_color(0xFF102030u);
        // The colour shows up in the disabled rule alone; the base keeps its own rgb(146,152,148).
        EXPECT_EQ(flat.styleSheet(), flat_base + flat_checked + flat_pressed + coloured);
        // Clearing the second flag removes both rules of flat_checked, while the piece tied to the
        // fourth flag stays.
        flat.set_style(false, false, false, true);
        EXPECT_EQ(flat.styleSheet(), flat_base + flat_pressed + coloured);
        // Qt reads a sheet lazily and reports one it cannot parse as a warning, which would land
        // in the log.
        flat.grab(); // parses and applies the sheet

        olv::button_dark_round round(QStringLiteral("Round"));
        EXPECT_EQ(round.styleSheet(), round_base + flat_checked + flat_pressed + disabled_rule);
        EXPECT_EQ(round.contentsMargins(), QMargins(0, 0, 0, 0));
        round.set_extra_padding(4);
        round.set_text_color(0xFF102030u);
        // Resetting undoes the colour set one line earlier, so the plain disabled rule is expected
        // again below.
        round.reset_text_color();
        // With the second and fourth flags off, just the base and the disabled rule remain. The
        // first and third flags do not reach the sheet here either.
        round.set_style(true, false, true, false);
        EXPECT_EQ(round.styleSheet(), round_base + disabled_rule);
        round.grab();
    }
    // The widgets are gone by now, so messages from their destruction are included. On failure the
    // joined lines show what was printed.
    EXPECT_TRUE(message_log::lines().isEmpty()) << message_log::lines().join(QStringLiteral(" | ")).toStdString();
}

// className() gives the class's own name only if the class has its own Q_OBJECT. Without it
// staticMetaObject would be inherited and a variant would report olv::button_dark.
TEST(button_dark_sheet, meta_object_names_are_in_the_kit_namespace)
{
    EXPECT_STREQ(olv::button_dark::staticMetaObject.className(), "olv::button_dark");
    EXPECT_STREQ(olv::button_dark_flat::staticMetaObject.className(), "olv::button_dark_flat");
    EXPECT_STREQ(olv::button_dark_round::staticMetaObject.className(), "olv::button_dark_round");
}

TEST(button_dark_sheet, fill_placeholders_follows_the_lowest_numbers)
{
    struct row
    {
        const char* text;
        QStringList values;
        const char* expected;
    };
    // Values are handed out by the rank of the numbers, not by the numbers themselves: in "%3 and
    // %1" the lowest number is 1 and takes "x", the next is 3 and takes "y". Repeats of one number
    // get the same value, numbers left without a value stay in the text, and %0 does not count as
    // a placeholder.
    const std::vector<row> rows = {
        {"%1-%2-%1", {"a", "b"}, "a-b-a"},
        {"%3 and %1", {"x", "y"}, "y and x"},           // the two lowest, whatever their numbers
        {"%2;%3;", {"z"}, "z;%3;"},                    // one value: the lowest number only
        {"no placeholder 50%)", {"a", "b"}, "no placeholder 50%)"},
        {"%1%", {"%2"}, "%2%"},                        // values are not searched again
        {"%10/%9", {"nine", "ten"}, "ten/nine"},       // two-digit numbers
        {"%0 stays", {"a"}, "%0 stays"},
        {"", {"a"}, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(olv::fill_placeholders(QString::fromLatin1(r.text), r.values).toStdString(), r.expected)
            << r.text;
    }
}

// ---------------------------------------------------------------------------
// Icon images

QImage argb_image(const std::vector<QRgb>& pixels)
{
    // This format stores colour and alpha separately. A premultiplied one would lose the colour of
    // a pixel with alpha 0, and the tests compare that colour too.
    QImage image(static_cast<int>(pixels.size()), 1, QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); ++x) {
        image.setPixel(x, 0, pixels[static_cast<size_t>(x)]);
    }
    return image;
}

// The reverse of argb_image: it reads the first row and ignores others, so it fits images one
// pixel high. A null image gives an empty vector.
std::vector<QRgb> row_of(const QImage& image)
{
    std::vector<QRgb> row;
    for (int x = 0; x < image.width(); ++x) {
        row.push_back(image.pixel(x, 0));
    }
    return row;
}

TEST(button_dark_icon, single_colour_images_take_the_colours_and_keep_alpha)
{
    olv::button_dark::img_highlighter icon;
    icon.color_normal = 0xFF818885u;
    icon.color_highlight = 0xFFF0F0F0u;
    // The colours differ on purpose, since they must vanish from the results. The alphas cover
    // opaque, nearly transparent and fully transparent.
    const QImage source = argb_image({qRgba(1, 2, 3, 255), qRgba(200, 100, 50, 3), qRgba(9, 9, 9, 0)});
    // create_images works in place on its three arguments, so each starts as a copy of the source.
    // QImage copies share their data until one is written to.
    QImage normal = source;
    QImage highlight = source;
    QImage disabled = source;
    icon.create_images(normal, highlight, disabled);
    EXPECT_EQ(row_of(normal), (std::vector<QRgb>{0xFF818885u, 0x03818885u, 0x00818885u}));
    EXPECT_EQ(row_of(highlight), (std::vector<QRgb>{0xFFF0F0F0u, 0x03F0F0F0u, 0x00F0F0F0u}));
    // The disabled image takes the normal colour with half the alpha, rounded down: 255 becomes
    // 127 (0x7F), 3 becomes 1 and 0 stays 0.
    EXPECT_EQ(row_of(disabled), (std::vector<QRgb>{0x7F818885u, 0x01818885u, 0x00818885u}));
}

TEST(button_dark_icon, multicolour_images_shift_by_the_key_pixel)
{
    struct row
    {
        const char* name;
        QRgb normal_colour;
        QRgb highlight_colour;
        std::vector<QRgb> pixels;
        std::vector<QRgb> highlight;
    };
    // The key is the pixel with the smallest sum of channel differences to the normal colour, and
    // the shift is the highlight colour minus the key. In the second row the key is (129,136,133)
    // and the shift (+111,+104,+107), so 0x808080 becomes (239,232,235), which is 0xEFE8EB. Alpha
    // takes no part and is kept, and even the black pixel at alpha 0x40 is shifted.
    const std::vector<row> rows = {
        // The first of two equally near pixels is the key: shift (+97, -50,
        // -100) from (103,100,100); channels leaving 0..255 are clamped.
        {"first nearest, clamped", 0xFF646464u, 0xFFC83200u,
         {0xFF0A0A0Au, 0xFF676464u, 0xFF646467u, 0xC0F0F0F0u},
         {0xFF6B0000u, 0xFFC83200u, 0xFFC53203u, 0xC0FFBE8Cu}},
        // An exact match moves exactly to the highlight colour.
        {"exact match", 0xFF818885u, 0xFFF0F0F0u,
         {0xFF808080u, 0xFF818885u, 0x40000000u},
         {0xFFEFE8EBu, 0xFFF0F0F0u, 0x406F686Bu}},
        // Nothing nearer than 765 (white against black): the key stays black.
        {"nothing nearer than the start", 0xFFFFFFFFu, 0xFF102030u,
         {0xFF000000u, 0xFF000000u},
         {0xFF102030u, 0xFF102030u}},
    };
    for (const row& r : rows) {
        olv::button_dark::img_highlighter icon;
        icon.multicolor = true;
        icon.color_normal = r.normal_colour;
        icon.color_highlight = r.highlight_colour;
        const QImage source = argb_image(r.pixels);
        QImage normal = source;
        QImage highlight = source;
        QImage disabled = source;
        icon.create_images(normal, highlight, disabled);
        // A multicolour icon keeps its own pixels in the normal image; the normal colour serves
        // just to find the key.
        EXPECT_EQ(row_of(normal), r.pixels) << r.name;
        EXPECT_EQ(row_of(highlight), r.highlight) << r.name;
        std::vector<QRgb> half = r.pixels;
        for (QRgb& p : half) {
            // Shifting right by 25 and left by 24 halves the alpha and drops the lowest bit, so
            // 0xFF becomes 0x7F and 0xC0 becomes 0x60. The colour bits stay as they are.
            p = (p & 0x00FFFFFFu) | ((p >> 25) << 24);
        }
        EXPECT_EQ(row_of(disabled), half) << r.name;
    }

    // An empty image: the key is black, nothing to shift.
    olv::button_dark::img_highlighter icon;
    icon.multicolor = true;
    // Default-constructed images are null and have no pixels, and they must still be null after
    // the call.
    QImage a, b, c;
    icon.create_images(a, b, c);
    EXPECT_TRUE(a.isNull() && b.isNull() && c.isNull());
}

// A folder of icons drawn by the test.
class icon_files : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that could not be created.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // A w x h icon of one colour, written as PNG.
    QString icon(const QString& name, int w, int h, QRgb colour = qRgba(10, 20, 30, 255))
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = folder.filePath(name);
        // EXPECT and not ASSERT, because the fatal macros return without a value and this function
        // returns a path. PNG is lossless and keeps alpha, so the pixels read back are the ones
        // filled in.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Removed with its contents when the fixture is destroyed. googletest builds a new fixture for
    // each test, so file names cannot clash between tests.
    QTemporaryDir folder;
};

TEST_F(icon_files, set_icon_loads_and_recolours_three_images)
{
    open_button button;
    // A new button has no icon painter; the first set_icon call installs it.
    EXPECT_FALSE(button.icon_painter);
    const QString path = icon(QStringLiteral("grey.png"), 16, 12, qRgba(50, 60, 70, 200));
    // The arguments after the path are x, y, the highlight colour and then the normal colour. The
    // highlight comes first, which is easy to swap by mistake.
    button.set_icon(path, -1, -1, 0xFFF0F0F0u, 0xFF818885u);
    ASSERT_TRUE(button.icon_normal.image_normal && button.icon_normal.image_highlight
                && button.icon_normal.image_disabled);
    EXPECT_EQ(button.icon_normal.path, path);
    EXPECT_EQ(button.icon_normal.width, 16);
    EXPECT_EQ(button.icon_normal.image_normal->size(), QSize(16, 12));
    // The alpha of 200 (0xC8) comes from the file and the colour from the argument. The disabled
    // image has half of that alpha, 100 (0x64).
    EXPECT_EQ(button.icon_normal.image_normal->pixel(5, 5), 0xC8818885u);
    EXPECT_EQ(button.icon_normal.image_highlight->pixel(5, 5), 0xC8F0F0F0u);
    EXPECT_EQ(button.icon_normal.image_disabled->pixel(5, 5), 0x64818885u);
    EXPECT_TRUE(button.icon_painter);

    // Multicolour: the icon keeps its colours; the key is its own colour.
    open_button multi;
    // The file has a single colour, so the key is (50,60,70) however far it is from the normal
    // colour. The highlight 0x646E78 is (100,110,120), a shift of +50 in each channel.
    multi.set_multicolor_icon(path, -1, -1, 0xFF646E78u, 0xFF818885u);
    EXPECT_TRUE(multi.icon_normal.multicolor);
    EXPECT_EQ(multi.icon_normal.image_normal->pixel(0, 0), qRgba(50, 60, 70, 200));
    EXPECT_EQ(multi.icon_normal.image_highlight->pixel(0, 0), qRgba(100, 110, 120, 200));
    EXPECT_EQ(multi.icon_normal.image_disabled->pixel(0, 0), qRgba(50, 60, 70, 100));

    // 16 pixels of icon plus 4 plus 5 give 25. Minimum and maximum are both set, which fixes the
    // width.
    button.adjust_width_to_icon(4, 5);
    EXPECT_EQ(button.minimumWidth(), 25);
    EXPECT_EQ(button.maximumWidth(), 25);
}

TEST_F(icon_files, a_missing_icon_is_logged_and_the_previous_one_recoloured)
{
    open_button button;
    const QString path = icon(QStringLiteral("icon.png"), 8, 8);
    button.set_icon(path, -1, -1, 0xFFF0F0F0u, 0xFF818885u);

    // The name holds a non-ASCII letter given as UTF-8, so the path must come through the log
    // message unchanged.
    const QString missing = folder.filePath(QString::fromUtf8("gone \xC3\xA9.png"));
    // A file that does not exist and an empty path must behave alike.
    for (const QString& bad : {missing, QString()}) {
        // A new log in each round clears the lines, so the count of one below belongs to this
        // round alone.
        message_log warnings;
        button.set_icon(bad, -1, -1, 0xFF010203u, 0xFF040506u);
        // Fatal, because front() on an empty list is undefined.
        ASSERT_EQ(message_log::lines().size(), 1);
        EXPECT_EQ(message_log::lines().front(), QStringLiteral("Can't open icon: '%1'.").arg(bad));
        // The old path stays, yet the two checks below find the new colours: a failed load still
        // recolours the icon loaded earlier.
        EXPECT_EQ(button.icon_normal.path, path);
        EXPECT_EQ(button.icon_normal.image_normal->pixel(1, 1), 0xFF040506u);
        EXPECT_EQ(button.icon_normal.image_highlight->pixel(1, 1), 0xFF010203u);
    }

    // Never loaded: no images, and the painter draws nothing.
    open_button never;
    {
        message_log warnings;
        never.set_icon(QString(), -1, -1, 0xFFF0F0F0u, 0xFF818885u);
        EXPECT_EQ(message_log::lines().size(), 1);
    }
    // The image pointers stay empty after a failed first load, unlike with an undecodable file,
    // where the images exist but are null.
    EXPECT_FALSE(never.icon_normal.image_normal);
    never.resize(20, 20);
    QImage canvas(20, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // The painter function is installed even though nothing was loaded, so it must be callable
    // without images.
    never.icon_painter(painter, &never);
    painter.end();
    EXPECT_EQ(canvas, [] {
        QImage empty(20, 20, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        return empty;
    }());
}

TEST_F(icon_files, an_undecodable_icon_yields_empty_images)
{
    const QString path = folder.filePath(QStringLiteral("broken.png"));
    {
        // The inner scope closes the file and so flushes it before the button reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file can be opened but not decoded. That is a different path from a missing file:
        // the images are created, null, and the width becomes 0.
        file.write("\x89PNG not really");
    }
    open_button button;
    button.set_icon(path, -1, -1, 0xFFF0F0F0u, 0xFF818885u);
    ASSERT_TRUE(button.icon_normal.image_normal);
    EXPECT_TRUE(button.icon_normal.image_normal->isNull());
    EXPECT_TRUE(button.icon_normal.image_highlight->isNull());
    EXPECT_TRUE(button.icon_normal.image_disabled->isNull());
    EXPECT_EQ(button.icon_normal.width, 0);
    const QImage shown = [&] {
        button.resize(20, 20);
        QImage canvas(20, 20, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        button.icon_painter(painter, &button);
        return canvas;
    }();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Fatal, so a wrong result stops at the first bad pixel and does not report up to 400
            // of them.
            ASSERT_EQ(qAlpha(shown.pixel(x, y)), 0) << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------------------
// Icon painting

// Runs the button's icon painter on a transparent canvas of the button's size.
QImage painted(olv::button_dark& button, const std::function<void(QPainter&, QPushButton*)>& painter_function)
{
    // The canvas has the button's size because centring and scaling are computed from that size.
    // Just the painter function runs, so neither the style sheet nor the base of the button
    // appears here.
    QImage canvas(button.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter_function(painter, &button);
    // Painting must be finished before the image is handed out.
    painter.end();
    return canvas;
}

// The rectangle of the pixels that are not fully transparent.
QRect drawn_area(const QImage& image)
{
    // Starts as a null rectangle, and uniting a null rectangle with another gives the other one.
    // An image with nothing drawn therefore returns a null QRect.
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

const QRgb shown_normal = 0xFF0A141Eu;    // rgb(10,20,30)
const QRgb shown_highlight = 0xFFC8D2DCu; // rgb(200,210,220)

TEST_F(icon_files, the_button_state_chooses_the_image)
{
    struct row
    {
        const char* name;
        bool enabled;
        bool hover;
        bool checkable;
        bool checked;
        bool highlight_when_checked;
        QRgb expected;
    };
    // The normal colour with its alpha halved, 255 to 127.
    const QRgb disabled = 0x7F0A141Eu;
    // Disabled wins over everything. Otherwise hovering highlights, and so does being checked, but
    // the latter only while highlight_when_checked is set. That flag does not weaken hovering, as
    // the fifth row shows.
    const std::vector<row> rows = {
        {"normal", true, false, false, false, true, shown_normal},
        {"hover", true, true, false, false, true, shown_highlight},
        {"checked", true, false, true, true, true, shown_highlight},
        {"checked, no highlight when checked", true, false, true, true, false, shown_normal},
        {"hover without highlight when checked", true, true, true, false, false, shown_highlight},
        {"disabled", false, false, false, false, true, disabled},
        {"disabled beats hover", false, true, false, false, true, disabled},
        {"disabled beats checked", false, false, true, true, true, disabled},
    };
    // The icon's own colour does not matter, since set_icon replaces it and keeps the alpha.
    const QString path = icon(QStringLiteral("square.png"), 6, 6, qRgba(1, 1, 1, 255));
    for (const row& r : rows) {
        open_button button;
        button.resize(20, 20);
        button.set_icon(path, -1, -1, shown_highlight, shown_normal);
        button.set_style(false, true, r.highlight_when_checked, true);
        button.setEnabled(r.enabled);
        // underMouse() reads this attribute, so setting it simulates hovering without a real
        // pointer.
        button.setAttribute(Qt::WA_UnderMouse, r.hover);
        // setChecked has no effect on a button that is not checkable, so the button is made
        // checkable first and gets the row's own setting afterwards.
        button.setCheckable(true);
        button.setChecked(r.checked);
        button.setCheckable(r.checkable);
        const QImage canvas = painted(button, button.icon_painter);
        const QRgb p = canvas.pixel(10, 10);
        EXPECT_EQ(qAlpha(p), qAlpha(r.expected)) << r.name;
        // Blending a half-transparent colour can round a channel by one, so the colours get a
        // tolerance while the alpha must match exactly.
        EXPECT_NEAR(qRed(p), qRed(r.expected), 1) << r.name;
        EXPECT_NEAR(qGreen(p), qGreen(r.expected), 1) << r.name;
        EXPECT_NEAR(qBlue(p), qBlue(r.expected), 1) << r.name;
    }
}

TEST_F(icon_files, icon_position_and_centring)
{
    const QString path = icon(QStringLiteral("sixteen.png"), 16, 16);
    open_button button;
    // The spare width of 7 halves to 3, rounded down, and the spare height of 6 halves to 3.
    button.resize(23, 22);
    button.set_icon(path, -1, -1, shown_highlight, shown_normal);
    EXPECT_EQ(drawn_area(painted(button, button.icon_painter)), QRect(3, 3, 16, 16));
    // -1 centres one axis independently of the other: x is taken as given and y is still centred.
    button.set_icon(path, 5, -1, shown_highlight, shown_normal);
    EXPECT_EQ(drawn_area(painted(button, button.icon_painter)), QRect(5, 3, 16, 16));
    // 0 is a real position at the edge, not a request for centring.
    button.set_icon(path, -1, 0, shown_highlight, shown_normal);
    EXPECT_EQ(drawn_area(painted(button, button.icon_painter)), QRect(3, 0, 16, 16));
    // (10 - 16) / 2 is -3 on both axes, so the icon spans -3 to 12 and covers the whole button
    // after clipping.
    button.resize(10, 10); // larger than the button: negative halves
    button.set_icon(path, -1, -1, shown_highlight, shown_normal);
    EXPECT_EQ(drawn_area(painted(button, button.icon_painter)), QRect(0, 0, 10, 10));
    EXPECT_EQ(painted(button, button.icon_painter).pixel(0, 0), shown_normal);
}

TEST_F(icon_files, a_scaled_icon_is_stretched_into_its_target)
{
    const QString path = icon(QStringLiteral("four.png"), 4, 4);
    struct row
    {
        int w;
        int h;
        int scaled_width;
        QRect expected;
    };
    // The height follows the button's proportions, not the icon's: 30 * 16 / 40 = 12, placed at
    // ((40 - 16) / 2, (30 - 12) / 2) = (12, 9). In the third row the unrounded height leaves (22 -
    // 10.65) / 2 = 5.68 above the icon, which lands on 6. A scaled width of 0 or less fills the
    // button.
    const std::vector<row> rows = {
        {31, 31, 15, QRect(8, 8, 15, 15)},  // the navigation button
        {40, 30, 16, QRect(12, 9, 16, 12)}, // h = 30 * 0.4
        {31, 22, 15, QRect(8, 6, 15, 11)},  // 22 * 15 / 31 = 10.65 rounds up
        {30, 20, 0, QRect(0, 0, 30, 20)},   // the whole button
        {30, 20, -3, QRect(0, 0, 30, 20)},
    };
    for (const row& r : rows) {
        olv::button_dark button;
        button.resize(r.w, r.h);
        button.scale_icon = true;
        button.scaled_icon_width = r.scaled_width;
        // Used without set_icon: colours and path are set first, because update() loads the file
        // and builds the images from them. The painter is then fetched directly.
        olv::button_dark::img_highlighter highlighter;
        highlighter.color_normal = shown_normal;
        highlighter.path = path;
        highlighter.update();
        const QImage canvas = painted(button, highlighter.get_custom_paint_ex(-1, -1));
        EXPECT_EQ(drawn_area(canvas), r.expected) << r.w << "x" << r.h << " to " << r.scaled_width;
        // The icon has one opaque colour, so stretching 4x4 to any size leaves the centre
        // unchanged.
        EXPECT_EQ(canvas.pixel(r.expected.center()), shown_normal);
    }
}

TEST_F(icon_files, the_frame_is_drawn_while_checked)
{
    const QString path = icon(QStringLiteral("dot.png"), 2, 2);
    open_button button;
    button.resize(30, 20);
    // A small dot in the middle, clear of the edges, so frame and icon can be told apart.
    button.set_icon(path, 14, 9, shown_highlight, shown_normal);
    button.set_style(true, true, false, true);
    button.setCheckable(true);

    const QRgb frame = qRgb(129, 136, 133);
    EXPECT_EQ(drawn_area(painted(button, button.icon_painter)), QRect(14, 9, 2, 2)) << "no frame while unchecked";
    button.setChecked(true);
    QImage canvas = painted(button, button.icon_painter);
    // The middle of each side and two opposite corners. The frame thus lies on the outermost
    // pixels, and the check after the loop shows that it is not filled.
    for (const QPoint p : {QPoint(0, 10), QPoint(29, 10), QPoint(15, 0), QPoint(15, 19), QPoint(0, 0),
                           QPoint(29, 19)}) {
        EXPECT_EQ(canvas.pixel(p), frame) << p.x() << "," << p.y();
    }
    EXPECT_EQ(qAlpha(canvas.pixel(5, 10)), 0);

    // The button is still checked here; clearing the first flag alone removes the frame.
    button.set_style(false, true, false, true);
    EXPECT_EQ(drawn_area(painted(button, button.icon_painter)), QRect(14, 9, 2, 2));
}

TEST_F(icon_files, checked_and_pressed_icons_replace_the_normal_one)
{
    const QString normal_path = icon(QStringLiteral("normal.png"), 6, 6);
    const QString other_path = icon(QStringLiteral("other.png"), 6, 6);
    open_button button;
    button.resize(20, 20);
    button.setCheckable(true);
    // The colours of the three icons differ, so one pixel tells both which icon was chosen and
    // whether it is highlighted.
    button.set_icon(normal_path, -1, -1, shown_highlight, shown_normal);

    // The sheet keeps its checked rule until the next rebuild.
    const QString sheet = button.styleSheet();
    ASSERT_TRUE(sheet.contains(QStringLiteral("QPushButton::checked")));
    // Setting a checked icon clears style_checked but does not rebuild the sheet. The next setter
    // that rebuilds it works with the flag's value at that time.
    button.set_checked_icon(other_path, -1, -1, 0xFF00FF00u, 0xFF0000FFu);
    EXPECT_FALSE(button.style_checked);
    EXPECT_EQ(button.styleSheet(), sheet);
    EXPECT_EQ(painted(button, button.icon_painter).pixel(10, 10), shown_normal);
    button.setChecked(true);
    EXPECT_EQ(painted(button, button.icon_painter).pixel(10, 10), 0xFF00FF00u) << "checked: its highlight";
    // Turns the checked rule back on although a checked icon is set, and turns highlighting off,
    // so the checked icon now appears in its normal colour, blue.
    button.set_style(false, true, false, true);
    EXPECT_TRUE(button.styleSheet().contains(QStringLiteral("QPushButton::checked")));
    EXPECT_EQ(painted(button, button.icon_painter).pixel(10, 10), 0xFF0000FFu);
    button.set_style(false, false, false, true);
    EXPECT_FALSE(button.styleSheet().contains(QStringLiteral("QPushButton::checked")));

    // Multicolour checked icon.
    button.set_multicolor_checked_icon(other_path, -1, -1, 0xFF0B141Eu, 0xFF0A141Eu);
    EXPECT_TRUE(button.icon_checked.multicolor);
    EXPECT_EQ(button.icon_checked.image_highlight->pixel(0, 0), 0xFF0B141Eu);

    // Pressed icon: shown while held down.
    open_button pressed;
    pressed.resize(20, 20);
    pressed.set_icon(normal_path, -1, -1, shown_highlight, shown_normal);
    pressed.set_pressed_icon(other_path, -1, -1, 0xFF00FF00u, 0xFF0000FFu);
    EXPECT_EQ(painted(pressed, pressed.icon_painter).pixel(10, 10), shown_normal);
    // setDown gives the pressed state without mouse events. The pressed icon appears in its normal
    // colour, because the button is neither hovered nor checked.
    pressed.setDown(true);
    EXPECT_EQ(painted(pressed, pressed.icon_painter).pixel(10, 10), 0xFF0000FFu);
    pressed.set_multicolor_pressed_icon(other_path, -1, -1, 0xFF0C141Eu, 0xFF0A141Eu);
    EXPECT_TRUE(pressed.icon_pressed.multicolor);
    EXPECT_EQ(pressed.icon_pressed.image_highlight->pixel(0, 0), 0xFF0C141Eu);
}

TEST_F(icon_files, the_painter_needs_a_push_button)
{
    open_button button;
    button.set_icon(icon(QStringLiteral("i.png"), 4, 4), -1, -1, shown_highlight, shown_normal);
    QImage canvas(8, 8, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    try {
        // A null button trips the kit's assertion, which arrives here as a thrown std::string. The
        // painter stays active and is used again below.
        button.icon_painter(painter, nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const std::string& message) {
        // rfind with position 0 can match at the start alone, so this tests the prefix and leaves
        // the location that follows open.
        EXPECT_EQ(message.rfind("assert \"bd\" failed at ", 0), 0u) << message;
    }

    // A plain push button is drawn with a new dark button's flags.
    QPushButton plain;
    plain.resize(8, 8);
    plain.setCheckable(true);
    plain.setChecked(true);
    // The 4x4 icon is centred at (2, 2) and so covers the pixel checked below. A new dark button
    // highlights when checked, hence the highlight colour.
    button.icon_painter(painter, &plain);
    painter.end();
    EXPECT_EQ(canvas.pixel(4, 4), shown_highlight);
}

TEST_F(icon_files, paint_event_draws_base_icon_and_callback)
{
    open_button button;
    button.resize(30, 24);
    button.set_icon(icon(QStringLiteral("i.png"), 4, 4), 2, 2, shown_highlight, shown_normal);
    std::vector<std::string> order;
    // Runs as part of the paint event with the event's own painter, so it draws in the button's
    // coordinates.
    button.paint_callback = [&](QPainter& painter) {
        order.push_back("callback");
        painter.fillRect(QRect(20, 10, 3, 3), Qt::red);
    };
    // grab() renders the widget off screen through paintEvent, and the order check below wants
    // exactly one callback for it.
    QImage shot = button.grab().toImage();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(shot.pixel(3, 3), shown_normal);
    EXPECT_EQ(shot.pixel(21, 11), qRgb(255, 0, 0));
    // The base: the border image's edge at the left middle.
    const QImage piece(QStringLiteral(":/gui/button/dark_normal.png"));
    // The left border slice keeps its width of 3 and is stretched vertically, so column 0 of the
    // button shows column 0 of the picture. Row 4 lies below the top slice, in the stretched part.
    EXPECT_EQ(shot.pixel(0, 12), piece.pixel(0, 4));

    // Turns off the background alone: the edge pixel changes and the icon is still drawn.
    button.paint_base = false;
    shot = button.grab().toImage();
    EXPECT_NE(shot.pixel(0, 12), piece.pixel(0, 4));
    EXPECT_EQ(shot.pixel(3, 3), shown_normal);
}

// ---------------------------------------------------------------------------
// Mouse, drag and drop

TEST(button_dark_mouse, a_deselectable_button_leaves_its_exclusive_group_unchecked)
{
    // The window owns both buttons as their parent and deletes them when it goes out of scope, so
    // they need no delete.
    QWidget window;
    auto* a = new olv::button_dark(QStringLiteral("A"), &window);
    auto* b = new olv::button_dark(QStringLiteral("B"), &window);
    a->setGeometry(0, 0, 40, 20);
    b->setGeometry(50, 0, 40, 20);
    // Exclusive by default. Qt then refuses to uncheck the checked button by a click, which is the
    // rule that deselectable gets around.
    QButtonGroup group;
    group.addButton(a);
    group.addButton(b);
    a->setCheckable(true);
    b->setCheckable(true);
    // Set on b alone, so a serves as the ordinary button for comparison.
    b->deselectable = true;
    window.show();

    std::vector<std::string> events;
    QObject::connect(b, &QAbstractButton::clicked, [&](bool checked) {
        events.push_back(checked ? "clicked(true)" : "clicked(false)");
    });
    b->release_callback = [&](QMouseEvent*) { events.push_back("release"); };

    // b is unchecked at first, so this release takes the ordinary way: callback first, then the
    // click, and the modifiers are cleared afterwards.
    QTest::mouseClick(b, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(events, (std::vector<std::string>{"release", "clicked(true)"})) << "callback before the click";
    EXPECT_EQ(b->modifiers(), Qt::NoModifier);

    events.clear();
    // b is now checked, so this click deselects it. The release takes the other way, with the
    // click before the callback and the modifiers kept.
    QTest::mouseClick(b, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(group.checkedButton(), nullptr);
    // Nothing is checked now, which an exclusive group does not normally allow, so the group must
    // have its exclusivity back afterwards.
    EXPECT_TRUE(group.exclusive());
    EXPECT_EQ(events, (std::vector<std::string>{"clicked(false)", "release"})) << "callback after the click";
    EXPECT_EQ(b->modifiers(), Qt::ShiftModifier) << "kept after a deselecting release";

    // Still exclusive: checking one unchecks the other.
    QTest::mouseClick(a, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(b->isChecked());
    EXPECT_FALSE(a->isChecked());
    // Not deselectable: a click on the checked button keeps it checked.
    QTest::mouseClick(a, Qt::LeftButton);
    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(b->isChecked());

    // Outside an exclusive group the flag does nothing special.
    group.setExclusive(false);
    b->setChecked(true);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(b->isChecked());
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(b->isChecked());
}

TEST(button_dark_mouse, right_button_toggle_mode)
{
    olv::button_dark button(QStringLiteral("T"));
    button.resize(40, 20);
    button.setCheckable(true);
    button.right_button_toggles = true;
    button.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QSignalSpy toggled(&button, &QAbstractButton::toggled);

    // The right button toggles on the press; the release leaves the state alone, so two full
    // clicks are needed to get back to unchecked.
    QTest::mousePress(&button, Qt::RightButton);
    EXPECT_TRUE(button.isChecked());
    QTest::mouseRelease(&button, Qt::RightButton);
    EXPECT_TRUE(button.isChecked());
    QTest::mousePress(&button, Qt::RightButton);
    QTest::mouseRelease(&button, Qt::RightButton);
    EXPECT_FALSE(button.isChecked());

    // A left hold checks only while held.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isChecked());
    EXPECT_FALSE(button.isDown());
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isChecked());

    // In this mode the mouse changes the state without clicked(), so code that listens must use
    // toggled(). The four signals are right press on, right press off, left press on and left
    // release off.
    EXPECT_EQ(clicked.count(), 0);
    ASSERT_EQ(toggled.count(), 4);
    EXPECT_EQ(toggled.at(0).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(1).at(0).toBool(), false);
    EXPECT_EQ(toggled.at(2).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(3).at(0).toBool(), false);

    // Not checkable: ordinary clicks.
    button.setCheckable(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(button_dark_mouse, modifiers_are_valid_inside_the_clicked_handler)
{
    olv::button_dark button(QStringLiteral("M"));
    button.resize(40, 20);
    button.show();
    std::vector<Qt::KeyboardModifiers> seen;
    // The modifiers are read while the signal is being sent, since they are cleared once an
    // ordinary release is over. A handler that runs later, such as a queued one, would find none.
    QObject::connect(&button, &QAbstractButton::clicked, [&] { seen.push_back(button.modifiers()); });
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(seen[1], Qt::NoModifier);
    EXPECT_EQ(button.modifiers(), Qt::NoModifier);

    // Press and release are sent separately to look at the state between them.
    QTest::mousePress(&button, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(button.modifiers(), Qt::AltModifier) << "from the press on";
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(button.modifiers(), Qt::NoModifier);
}

TEST(button_dark_mouse, drags_are_accepted_and_drops_go_to_the_callback)
{
    // The handlers are called directly: Qt routes a drop only to the target
    // of a running drag.
    open_button button(QStringLiteral("D"));
    // The events keep a plain pointer to this object, so it has to outlive them.
    QMimeData data;
    data.setText(QStringLiteral("photo.jpg"));

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts the event ignored and with a different action, so an accepted event with the proposed
    // action can come from the handler alone.
    enter.setDropAction(Qt::LinkAction);
    enter.ignore();
    button.dragEnterEvent(&enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), enter.proposedAction());

    QDropEvent plain(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    plain.ignore();
    button.dropEvent(&plain); // no callback: the standard handling, which takes nothing
    EXPECT_FALSE(plain.isAccepted());

    QString dropped;
    // The callback decides about the drop itself: the event counts as accepted here because the
    // callback calls acceptProposedAction.
    button.drop_callback = [&](QDropEvent* event) {
        dropped = event->mimeData()->text();
        event->acceptProposedAction();
    };
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    button.dropEvent(&drop);
    EXPECT_EQ(dropped, QStringLiteral("photo.jpg"));
    EXPECT_TRUE(drop.isAccepted());
}

} // namespace

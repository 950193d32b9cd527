// The kit's line edits: the sheet that names "olv--lineedit" and really
// colours the border, the owner's border colour, the select-all on focus and
// the toolkit class names style sheets select by.
#include "olv/widgets/lineedit.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <ostream>

// Checks the line edits by comparing their style sheets as text and by grabbing the widget and
// reading single pixels, which shows that the selector takes effect. Border colour changes go
// through a field and then update_style(), and the pixel checks follow that order. The focus tests
// need a real active window, so a helper template builds one around either the kit's edit or a
// plain QLineEdit and clicks it, giving both the same steps to compare.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The one placeholder is the border colour of the enabled state; the disabled rule has its own
// fixed colours, so a custom border colour does not show while the edit is disabled.
QString quoted_sheet(const char* rgb)
{
    return QStringLiteral(
               "olv--lineedit{    background:rgb(38,38,38);    color:rgb(198,213,210);    border: 1px solid rgb(%1);"
               "    selection-background-color:rgb(198,213,210);    selection-color: #000;}olv--lineedit:disabled{   "
               " border: 1px solid rgb(75,75,75);    background: rgb(47,47,47);    color: rgb(100,100,100);}QToolTip{"
               "border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}")
        .arg(QString::fromLatin1(rgb));
}

TEST(lineedit, default_sheet_and_colours)
{
    olv::lineedit edit;
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(edit.default_border_color, QColor(99, 99, 99));
    EXPECT_EQ(edit.default_border_color.alpha(), 255);
    EXPECT_EQ(edit.border_color, edit.default_border_color);
    EXPECT_EQ(edit.styleSheet(), quoted_sheet("99,99,99"));
    EXPECT_FALSE(edit.testAttribute(Qt::WA_MacShowFocusRect));
    EXPECT_STREQ(edit.metaObject()->className(), "olv::lineedit");

    QWidget parent;
    olv::lineedit with_text(QStringLiteral("photo_001"), &parent);
    EXPECT_EQ(with_text.text(), QStringLiteral("photo_001"));
    EXPECT_EQ(with_text.parentWidget(), &parent);
    EXPECT_EQ(with_text.styleSheet(), quoted_sheet("99,99,99"));
    EXPECT_FALSE(with_text.testAttribute(Qt::WA_MacShowFocusRect));
}

TEST(lineedit, the_selector_colours_the_border_by_colour_and_state)
{
    olv::lineedit edit(QStringLiteral("text"));
    edit.resize(120, 24);
    // Samples the left edge halfway down the 24 pixel height, clear of the corners. grab() renders
    // the widget without showing it, and each call renders afresh, so the lambda sees the current
    // state.
    const auto border = [&edit] {
        return edit.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(0, 12);
    };
    // The point (2, 2) is past the 1 pixel border but still near the corner, away from the text,
    // so it reads the background.
    const auto inside = [&edit] {
        return edit.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(2, 2);
    };
    EXPECT_EQ(border(), qRgb(99, 99, 99));
    EXPECT_EQ(inside(), qRgb(38, 38, 38));

    edit.border_color = QColor(200, 0, 0);
    EXPECT_EQ(border(), qRgb(99, 99, 99)) << "the sheet changes only with update_style";
    edit.update_style();
    EXPECT_EQ(edit.styleSheet(), quoted_sheet("200,0,0"));
    EXPECT_EQ(border(), qRgb(200, 0, 0));
    // The :disabled rule takes over without another update_style(), and enabling the edit brings
    // back the 200,0,0 border from the same sheet.
    edit.setEnabled(false);
    EXPECT_EQ(border(), qRgb(75, 75, 75));
    EXPECT_EQ(inside(), qRgb(47, 47, 47));
    edit.setEnabled(true);
    EXPECT_EQ(border(), qRgb(200, 0, 0));

    // A plain QLineEdit is not selected by the sheet.
    QLineEdit plain(QStringLiteral("text"));
    // Qt style sheets write the :: of a class name as --, so olv--lineedit matches the metaobject
    // name olv::lineedit and not QLineEdit.
    plain.setStyleSheet(edit.styleSheet());
    plain.resize(120, 24);
    EXPECT_NE(plain.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(0, 12), qRgb(200, 0, 0));
}

// A shown, active window with a focused plain line edit and the edit under
// test.
template <class Edit>
struct focus_window
{
    // Adding the two edits to the window's layout reparents them to this window, which then
    // deletes them; the raw pointers below are valid as long as the struct lives.
    QWidget window;
    QLineEdit* first = new QLineEdit(QStringLiteral("first"));
    Edit* edit = new Edit;

    focus_window()
    {
        edit->setText(QStringLiteral("some text to replace"));
        auto* column = new QVBoxLayout(&window);
        column->addWidget(first);
        column->addWidget(edit);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // Focus starts on the other edit, so the later click really moves focus; without this the
        // edit under test could already have it and the focus change would go untested.
        first->setFocus();
        QApplication::processEvents();
        EXPECT_TRUE(first->hasFocus());
    }

    void click_edit()
    {
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(edit->width() / 2, edit->height() / 2));
        // Runs the event loop for 20 ms so that work queued by the focus change or the click is
        // done before the selection is read.
        QTest::qWait(20);
    }
};

TEST(combobox_lineedit, focusing_click_leaves_the_whole_text_selected)
{
    focus_window<olv::combobox_lineedit> kit;
    kit.click_edit();
    EXPECT_TRUE(kit.edit->hasFocus());
    EXPECT_EQ(kit.edit->selectedText(), QStringLiteral("some text to replace"));

    // A plain line edit clicked the same way ends with the cursor in the text.
    focus_window<QLineEdit> plain;
    // The same steps on a plain edit leave nothing selected, so the selection above comes from the
    // kit's class and not from the window or the click.
    plain.click_edit();
    EXPECT_TRUE(plain.edit->hasFocus());
    EXPECT_TRUE(plain.edit->selectedText().isEmpty());
}

TEST(textedit, carries_the_toolkit_class_name)
{
    QWidget parent;
    olv::textedit edit(&parent);
    EXPECT_EQ(edit.parentWidget(), &parent);
    EXPECT_STREQ(edit.metaObject()->className(), "olv::textedit");
    EXPECT_STREQ(olv::combobox_lineedit().metaObject()->className(), "olv::combobox_lineedit");
    EXPECT_TRUE(edit.styleSheet().isEmpty());
}

} // namespace

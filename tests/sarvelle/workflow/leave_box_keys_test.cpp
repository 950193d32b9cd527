// The box that asks whether to give up markings whose brush file cannot be
// written (the leave's: Stay on This Photo / Leave and Discard Changes; the
// close's: Keep Window Open / Close Anyway) opens while the person may still
// be pressing the keys that step photos. Those keys, and the plain arrow
// keys, pressed in the box never hand the focus to the button that discards:
// Return and Space then keep the photo (the window). Tab, then Return or
// Space, does choose the button that discards. The keys arrive where a
// person's keys do, at the box's focused widget.

#include "support/workflow_fixture.h"

#include "../../support/fifo_guard.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using sarvelle_test::bytes_of;
using sarvelle_test::make_mask;

using olv_test::key_press;
using olv_test::keys::ctrl_right;
using olv_test::keys::ctrl_left;
using olv_test::keys::right;
using olv_test::keys::left;
using olv_test::keys::up;
using olv_test::keys::down;
using olv_test::keys::tab;
using olv_test::keys::enter;
using olv_test::keys::space;
using olv_test::keys::escape;

struct keys_case
{
    const char* name;
    std::vector<key_press> keys;
    // The keys end in the button that discards.
    bool discards;
};

void PrintTo(const keys_case& c, std::ostream* out)
{
    *out << c.name;
}

const keys_case keys_cases[] = {
    {"ctrl_right_return", {ctrl_right, enter}, false},
    {"ctrl_left_return", {ctrl_left, enter}, false},
    {"right_return", {right, enter}, false},
    {"left_return", {left, enter}, false},
    {"up_return", {up, enter}, false},
    {"down_return", {down, enter}, false},
    {"ctrl_right_space", {ctrl_right, space}, false},
    {"ctrl_left_space", {ctrl_left, space}, false},
    {"right_space", {right, space}, false},
    {"left_space", {left, space}, false},
    {"key_repeat_return", {ctrl_right, ctrl_right, ctrl_right, enter}, false},
    {"escape", {escape}, false},
    // The person chooses the other button.
    {"tab_return", {tab, enter}, true},
    {"tab_space", {tab, space}, true},
    {"ctrl_right_tab_return", {ctrl_right, tab, enter}, true},
};

enum class box_kind
{
    leave,
    close,
};

class leave_box_keys : public sarvelle_test::workflow_fixture,
                       public ::testing::WithParamInterface<std::tuple<box_kind, keys_case>>
{
protected:
    void SetUp() override
    {
        olv::image_freeimage::init();
        MainWindow::remembered_photo_size = QSize();
        MainWindow& w = *window;
        w.cb_auto_save->setChecked(false);
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        a_ = file_path(QStringLiteral("photos/a.png"));
        b_ = file_path(QStringLiteral("photos/b.png"));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), a_));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), b_));
        // The brush file cannot be written: a FIFO in its place.
        fifo_ = std::make_unique<olv_test::fifo_guard>(file_path(QStringLiteral("photos/a.brush")));
        ASSERT_TRUE(fifo_->made());
        load_photo_file(a_);
        ASSERT_EQ(w.photo_file.path, a_);
        w.image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
        w.brush_markings_changed = true;
        drawn_ = bytes_of(w.image_mask_brush);
        // Shown and active, so that its window shortcuts answer and the
        // box opens over it as the active window.
        w.show();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    void TearDown() override { MainWindow::remembered_photo_size = QSize(); }

    QString a_;
    QString b_;
    std::unique_ptr<olv_test::fifo_guard> fifo_;
    std::vector<unsigned char> drawn_;
};

TEST_P(leave_box_keys, only_a_chosen_button_discards)
{
    const box_kind kind = std::get<0>(GetParam());
    const keys_case& c = std::get<1>(GetParam());
    MainWindow& w = *window;
    const QString stay = kind == box_kind::leave ? QStringLiteral("Stay on This Photo")
                                                 : QStringLiteral("Keep Window Open");

    olv_test::box_keys_answer seen;
    olv_test::modal_dialog_driver answer(
        [&](QWidget& modal) { seen = olv_test::answer_with_keys(modal, c.keys); }, 30000);

    if (kind == box_kind::leave) {
        // The person's Ctrl+Right asks for the step.
        QTest::keyClick(&w, Qt::Key_Right, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 30000));
    } else {
        w.close();
    }
    ASSERT_TRUE(answer.acted()) << "no box asked about the markings";
    EXPECT_EQ(answer.title(), QStringLiteral("The markings of a.png are not saved"));
    EXPECT_EQ(seen.default_text, stay);
    EXPECT_EQ(seen.focus_text, stay);
    EXPECT_TRUE(seen.closed_by_keys) << "the keys did not answer the box";

    if (c.discards) {
        if (kind == box_kind::leave) {
            EXPECT_EQ(w.photo_file.path, b_);
        } else {
            EXPECT_FALSE(w.isVisible());
        }
        return;
    }
    if (kind == box_kind::close) {
        EXPECT_TRUE(w.isVisible()) << "the window closed";
    }
    EXPECT_EQ(w.photo_file.path, a_) << "the photo was left";
    EXPECT_EQ(w.le_photo->text(), a_);
    EXPECT_EQ(bytes_of(w.image_mask_brush), drawn_);
    EXPECT_TRUE(w.brush_markings_changed);
}

std::string case_name(const testing::TestParamInfo<std::tuple<box_kind, keys_case>>& info)
{
    return std::string(std::get<0>(info.param) == box_kind::leave ? "leave_" : "close_") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(keys, leave_box_keys,
    testing::Combine(testing::Values(box_kind::leave, box_kind::close), testing::ValuesIn(keys_cases)), case_name);

} // namespace

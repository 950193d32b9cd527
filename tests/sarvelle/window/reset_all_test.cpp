// Reset: the window back to a fresh start without a photo. It leaves the
// shown photo as every other way out does: its brush file is written first,
// and where it cannot be, the person may stay, which calls the whole reset
// off. Only a deliberate Yes removes brush files (No is the default, also
// for the keys a person may still be pressing), and then only the photo
// folder's own regular files ending in ".brush": never a symbolic link, its
// target, a file in a subfolder or "X.BRUSH".
#include "support/window_fixture.h"
#include "support/workflow_fixture.h"
#include "workflow/sv_controls.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/saved_files.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/fifo_guard.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Creates or truncates the file and writes one byte. It returns false when the open or the write
// fails; QFile makes no missing folders, so the folder has to exist first.
bool write_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// The constructor moves the window away from its fresh state in as many places as
// expect_fresh_start reads back: images, masks, flags, texts, buttons, dial, view mode and
// rectangles. A test then calls window->reset_all() directly and checks the same places, so a
// value the reset forgets shows up as a failure.
class reset_all : public sarvelle_test::window_fixture
{
protected:
    reset_all()
    {
        make_workflow_controls();
        MainWindow* w = window.get();
        // The shadow mask and the result below take the same 40 x 30 size, which
        // expect_fresh_start counts on; the background is twice that each way.
        load_photo(40, 30);
        set_markings(10);
        w->image_background = sarvelle_test::make_photo(80, 60);
        w->image_ai_shadow = sarvelle_test::make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(7); });
        w->image_result = sarvelle_test::result_image(40, 30, true);
        w->ai_mask_ready = true;
        w->ai_shadow_ready = true;
        w->progress_ai->setValue(60);
        w->graphics_view->background_type = 3;
        // The field and the mode button are checked separately after the reset, so both the member
        // and select_view_mode get a mode other than 0 here.
        w->view_mode = 2;
        w->select_view_mode(2);
        w->subject_rect = QRect(3, 4, 10, 10);
        w->rect_crop_user = QRectF(1, 1, 5, 5);
        set_text(&MainWindow::le_photo, "/somewhere/p.png");
        set_text(&MainWindow::le_background, "/somewhere/bg.png");
        set_check(&MainWindow::cb_detect_newcomer, true);
        set_button(&MainWindow::button_highlight_markings, false);
        for (olv::button_dark* MainWindow::*b : placement_buttons) {
            set_button(b, false);
        }
        // Titles that already exist are kept; new ones belong to the window through their Qt
        // parent.
        for (olv::label** title : {&w->label_shift, &w->label_scale, &w->label_offset_x, &w->label_offset_y}) {
            if (*title == nullptr) {
                *title = new olv::label(QString(), w);
            }
        }
        if (w->dial_scale_text == nullptr) {
            w->dial_scale_text = new olv_dial_text(w);
        }
        // The buttons get the ids 0 to 2, because button(1) is dereferenced right after and needs
        // a button with that id. A QButtonGroup does not own its buttons, so the window is their
        // parent.
        if (w->tool_group == nullptr) {
            w->tool_group = new QButtonGroup(w);
            for (int id = 0; id < 3; ++id) {
                auto* tool = new olv::button_dark(w);
                tool->setCheckable(true);
                w->tool_group->addButton(tool, id);
            }
        }
        // A QButtonGroup is exclusive by default, and clicking does not leave such a group without
        // a checked button once one is checked. The reset is nevertheless expected to end with
        // none checked.
        w->tool_group->button(1)->setChecked(true);
        // Half the default, so that the dial has to move for the reset to bring it back to 100 %.
        w->dial_scale->setValue_float(50.0f, false);
        w->show();
        // Each control is shown explicitly, so that isHidden() after the reset is the reset's
        // doing and not a state left from construction.
        for (QWidget* control : placement_controls()) {
            control->show();
        }
    }

    // The constructor shows this list and expect_fresh_start requires the same list to be hidden,
    // so a control added here is covered on both sides.
    std::vector<QWidget*> placement_controls() const
    {
        MainWindow* w = window.get();
        std::vector<QWidget*> controls = {w->label_shift, w->label_scale, w->dial_scale, w->label_offset_y,
            w->label_offset_x, w->dial_scale_text};
        // The table holds pointers to members, so each entry is read through the window of the
        // current test.
        for (olv::button_dark* MainWindow::*b : placement_buttons) {
            controls.push_back(w->*b);
        }
        return controls;
    }

    // The state of a fresh start, whatever the answer about brush files.
    void expect_fresh_start()
    {
        // These checks hold after a No as well as after a Yes, since the answer decides about
        // files on disk and not about the window. They read the state without changing it.
        MainWindow& w = *window;
        EXPECT_FALSE(w.image_input);
        EXPECT_FALSE(w.image_input_rotated);
        EXPECT_FALSE(w.image_background);
        EXPECT_EQ(w.image_mask_ai.size, 0u);
        EXPECT_EQ(w.image_mask_rotated.size, 0u);
        EXPECT_EQ(w.image_mask_brush.size, 0u);
        EXPECT_EQ(w.image_mask_polygon.size, 0u);
        EXPECT_EQ(w.image_mask_stain.size, 0u);
        EXPECT_TRUE(w.image_result.isNull());
        // The one image that survives: 40 x 30 gives 1200 pixels, although its ready flag is
        // cleared with the others.
        EXPECT_EQ(w.image_ai_shadow.size, 40u * 30u) << "the AI shadow stays";
        EXPECT_FALSE(w.ai_mask_ready);
        EXPECT_FALSE(w.ai_shadow_ready);
        EXPECT_EQ(w.progress_ai->value(), 0);
        EXPECT_EQ(w.graphics_view->background_type, 0);
        // The dial's integer value counts thousandths of a percent, so 100000 is 100 %.
        EXPECT_EQ(w.dial_scale->value(), 100000);
        EXPECT_EQ(w.view_mode, 0);
        EXPECT_TRUE(w.view_mode_group->button(0)->isChecked());
        EXPECT_TRUE(w.le_photo->text().isEmpty());
        EXPECT_TRUE(w.le_background->text().isEmpty());
        EXPECT_FALSE(w.cb_detect_newcomer->isChecked());
        for (QWidget* control : placement_controls()) {
            // isHidden() reads the widget's own hidden state and does not depend on whether the
            // window is on screen.
            EXPECT_TRUE(control->isHidden()) << control->metaObject()->className();
        }
        EXPECT_EQ(w.rect_crop, QRectF(0, 0, 0, 0));
        EXPECT_EQ(w.rect_crop_user, QRectF(0, 0, 0, 0));
        EXPECT_EQ(w.subject_rect.left(), 0);
        EXPECT_EQ(w.subject_rect.top(), 0);
        // QRect stores inclusive edges: right is left + width - 1, so an empty rectangle at the
        // origin has 0 + 0 - 1 = -1. The edges therefore tell it from a rectangle of one pixel,
        // whose right edge is 0.
        EXPECT_EQ(w.subject_rect.right(), -1);
        EXPECT_EQ(w.subject_rect.bottom(), -1);
        EXPECT_EQ(w.tool_group->checkedButton(), nullptr);
        EXPECT_TRUE(w.button_highlight_markings->isChecked());
        // Black at 0 and white at 1 span the full range, so the levels are back at their ends.
        EXPECT_FLOAT_EQ(w.black_white_point_optimizer->value_black, 0.0f);
        EXPECT_FLOAT_EQ(w.black_white_point_optimizer->value_white, 1.0f);
        for (float bin : w.black_white_point_optimizer->histogram.bins) {
            EXPECT_EQ(bin, 0.0f);
        }
    }

    // Pointers to members rather than widgets, so that one constant table serves the window of
    // each test. The constructor and placement_controls both walk it.
    static constexpr olv::button_dark* MainWindow::*placement_buttons[] = {&MainWindow::button_bg_image,
        &MainWindow::button_fit_photo, &MainWindow::button_offset_up, &MainWindow::button_offset_down,
        &MainWindow::button_offset_left, &MainWindow::button_offset_right};
};

TEST_F(reset_all, without_a_photo_folder_it_asks_nothing)
{
    // The empty folder is the case under test: there is no place to look for brush files, so the
    // reset has nothing to ask.
    window->photo_folder.clear();
    bool asked = false;
    // A modal dialog would block reset_all in its own event loop. A timer still fires inside that
    // loop, so it can notice the dialog and reject it, and the test fails instead of hanging. The
    // flag is declared before the timer and so outlives the lambda that refers to it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&asked] {
        if (olv_test::answerable_modal_widget() != nullptr) {
            asked = true;
            if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
                dialog->reject();
            }
        }
    });
    watch.start(5);
    window->reset_all();
    // Runs what the reset may have queued before the flag is read.
    QApplication::processEvents();
    EXPECT_FALSE(asked);
    expect_fresh_start();
}

TEST_F(reset_all, only_yes_removes_the_folders_own_regular_brush_files)
{
    QTemporaryDir folder;
    // The link's target lies outside the photo folder, so a deletion that followed the link would
    // be seen there.
    QTemporaryDir elsewhere;
    // The trailing slash lets names be appended directly, and it also appears in the text of the
    // question.
    const QString photos = folder.path() + "/";
    ASSERT_TRUE(QDir(folder.path()).mkpath("sub"));
    // Beside the plain case the names cover a double suffix, a hidden file, an upper-case suffix,
    // another file type and a subfolder. The subfolder has to exist before this loop writes into
    // it.
    for (const char* name : {"a.png", "a.brush", "b.png.brush", ".hidden.brush", "X.BRUSH", "notes.txt",
             "sub/c.brush"}) {
        ASSERT_TRUE(write_file(photos + name)) << name;
    }
    const QString target = elsewhere.filePath("target.brush");
    ASSERT_TRUE(write_file(target));
    ASSERT_TRUE(QFile::link(target, photos + "link.brush"));
    const QStringList removed = {"a.brush", "b.png.brush", ".hidden.brush"};
    const QStringList kept = {"a.png", "X.BRUSH", "notes.txt", "sub/c.brush", "link.brush"};

    struct row
    {
        const char* what;
        QDialogButtonBox::StandardButton answer;
        bool removes;
    };
    // No comes first because it leaves the files in place for the Yes after it; the other way
    // round, No would find the brush files already gone.
    const std::vector<row> rows = {{"No", QDialogButtonBox::No, false}, {"Yes", QDialogButtonBox::Yes, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Set again in each pass, because the question depends on a photo folder and a reset has
        // run in between.
        window->photo_folder = photos;
        // The driver has to be in place before the call: reset_all does not return until its
        // dialog is answered.
        olv_test::modal_dialog_driver driver(olv_test::click_button(r.answer));
        window->reset_all();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Delete all brush files?");
        EXPECT_EQ(driver.text(), "Sarvelle saves drawn brushes and some other information in files ending with "
                                 ".brush.\nDo you want to remove all .brush files in \"" + photos + "\"?");
        for (const QString& name : removed) {
            EXPECT_EQ(QFileInfo::exists(photos + name), !r.removes) << name.toStdString();
        }
        for (const QString& name : kept) {
            // exists() follows a link and reports on the target, so the link itself is recognised
            // by isSymLink(). That would also hold for a dangling link, which is why the target
            // gets a check of its own below.
            EXPECT_TRUE(QFileInfo(photos + name).isSymLink() || QFileInfo::exists(photos + name))
                << name.toStdString();
        }
        EXPECT_TRUE(QFileInfo::exists(target)) << "the link's target";
        expect_fresh_start();
    }
}

using sarvelle_test::read_bytes;

// Two photos of a folder: a was stroked and left (a.brush holds its
// stroke), b is shown with a stroke that no brush file holds yet.
class reset_leaves_the_photo : public sarvelle_test::workflow_fixture
{
protected:
    // Brings the window to the state described above by the same route a person takes: load a,
    // stroke it, step to b. The stroke on a has to come before the step, since it is the leaving
    // that writes a.brush. The ASSERTs stop a test whose starting point was not reached.
    void SetUp() override
    {
        olv::image_freeimage::init();
        olv_test::reset_worker();
        // A static member outlives the window, so it is cleared here and again in TearDown;
        // otherwise the size from one test would reach the next.
        MainWindow::remembered_photo_size = QSize();
        MainWindow& w = *window;
        // An empty function takes the place of the pause, so nothing is waited for at that point.
        w.file_growth_pause = [] {};
        w.cb_auto_save->setChecked(false);
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        photos_ = file_path(QStringLiteral("photos"));
        a_ = file_path(QStringLiteral("photos/a.png"));
        b_ = file_path(QStringLiteral("photos/b.png"));
        a_brush_ = file_path(QStringLiteral("photos/a.brush"));
        b_brush_ = file_path(QStringLiteral("photos/b.brush"));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), a_));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), b_));
        load_photo_file(a_);
        ASSERT_EQ(w.photo_file.path, a_);
        // The left half is 0 and the right half 255, which differs from the top and bottom halves
        // of b's stroke; the two files cannot be mistaken for each other.
        stroke([](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
        w.step_photo(false);
        // Both conditions are needed: the transition may have ended while work queued to follow it
        // is still waiting. The limit is 30 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 30000));
        ASSERT_EQ(w.photo_file.path, b_);
        // Kept as raw bytes, so that a later comparison notices even a rewrite with the same
        // picture.
        a_bytes_ = read_bytes(a_brush_);
        ASSERT_FALSE(a_bytes_.isEmpty()) << "a's stroke was not written as it was left";
        w.show();
        // Key presses go to a focused widget, which needs an active window, so the tests wait for
        // activation before they open a dialog.
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    void TearDown() override
    {
        // The remote case sets this process-wide flag. Erasing it here also covers a test that
        // ended early on a failed ASSERT.
        olv::global_bool::erase("in_remote_mode");
        MainWindow::remembered_photo_size = QSize();
        olv_test::reset_worker();
    }

    // A stroke over the shown photo.
    void stroke(const std::function<unsigned char(int, int)>& value)
    {
        // Replaces the whole brush mask instead of simulating the mouse, so the flag that marks
        // unsaved markings has to be set by hand.
        window->image_mask_brush = sarvelle_test::make_mask(40, 30, value);
        window->brush_markings_changed = true;
    }
    // b's stroke: the top half black, the bottom half white.
    void stroke_b()
    {
        stroke([](int, int y) { return static_cast<unsigned char>(y < 15 ? 0 : 255); });
        // The expected pixels are copied now, because the reset empties the mask they come from.
        b_stroke_ = sarvelle_test::bytes_of(window->image_mask_brush);
    }

    // The brush file of b holds b's stroke.
    bool b_brush_holds_stroke() const
    {
        // Reads the picture back from the file and compares pixels, not file bytes. The size test
        // comes first, so an empty picture does not count as a match.
        const sarvelle_test::mask_image written = sarvelle_test::brush_picture(b_brush_);
        return written.size != 0 && sarvelle_test::bytes_of(written) == b_stroke_;
    }

    // Goes through the button and not through reset_all(), so the button's connection is tested
    // too. The click returns after the dialogs it opens are closed.
    void click_reset() { QTest::mouseClick(window->button_reset, Qt::LeftButton); }

    QString photos_;
    QString a_;
    QString b_;
    QString a_brush_;
    QString b_brush_;
    QByteArray a_bytes_;
    // Pixels of the mask, unlike a_bytes_, which holds the content of a file.
    std::vector<unsigned char> b_stroke_;
};

using olv_test::key_press;
using olv_test::keys::ctrl_right;
using olv_test::keys::ctrl_left;
using olv_test::keys::left;
using olv_test::keys::tab;
using olv_test::keys::enter;
using olv_test::keys::space;
using olv_test::keys::escape;

struct question_case
{
    // Also becomes the suffix of the test's name, where GoogleTest accepts letters, digits and
    // underscores; it has to be unique in the table.
    const char* name;
    // Pressed in the question, at its focused widget; none: a click on Yes.
    std::vector<key_press> keys;
    // Whether the brush files of both photos are gone afterwards. The rest of the reset is
    // expected either way.
    bool deletes;
};

// GoogleTest finds this through the type's namespace and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const question_case& c, std::ostream* out)
{
    *out << c.name;
}

// The focus starts on No, so a confirming key alone answers No. The arrow rows end on No as well,
// while one Tab moves to Yes. {ctrl_right, ctrl_right, enter} therefore deletes nothing and {tab,
// enter} does.
const question_case question_cases[] = {
    {"return", {enter}, false},
    {"space", {space}, false},
    {"escape", {escape}, false},
    // Keys still pressed as the question opened.
    {"ctrl_right_return", {ctrl_right, ctrl_right, enter}, false},
    {"ctrl_left_return", {ctrl_left, ctrl_left, enter}, false},
    {"left_space", {left, space}, false},
    // The person picks Yes on purpose.
    {"tab_return", {tab, enter}, true},
    {"click_yes", {}, true},
};

class reset_question : public reset_leaves_the_photo, public ::testing::WithParamInterface<question_case>
{
};

TEST_P(reset_question, writes_the_shown_photos_stroke_first_and_deletes_only_on_a_chosen_yes)
{
    const question_case& c = GetParam();
    MainWindow& w = *window;
    stroke_b();

    // Has to be recorded while the question is open: after a Yes the file is gone, and after a No
    // it could have been written later.
    bool written_first = false;
    olv_test::box_keys_answer seen;
    olv_test::modal_dialog_driver answer(
        [&](QWidget& modal) {
            written_first = b_brush_holds_stroke();
            // With keys the fallback action is empty, so nothing but the keys can close the box.
            // Without keys the fallback clicks Yes.
            seen = olv_test::answer_with_keys(modal, c.keys,
                c.keys.empty() ? olv_test::click_button(QDialogButtonBox::Yes) : olv_test::modal_action());
        },
        30000);

    click_reset();

    ASSERT_TRUE(answer.acted()) << "the question was not asked";
    EXPECT_EQ(answer.title(), QStringLiteral("Delete all brush files?"));
    EXPECT_TRUE(written_first) << "b's stroke was not in its brush file before the question";
    // Default button and focused button are separate properties in Qt. Return and Space act on the
    // focused button, so both have to be No.
    EXPECT_EQ(seen.default_standard, QMessageBox::No);
    EXPECT_EQ(seen.focus_standard, QMessageBox::No);
    EXPECT_TRUE(seen.closed_by_keys) << "the keys did not answer the question";
    if (c.deletes) {
        // Both files go, including that of a, which is not the photo on screen: the answer applies
        // to the folder.
        EXPECT_FALSE(QFileInfo::exists(a_brush_));
        EXPECT_FALSE(QFileInfo::exists(b_brush_));
    } else {
        EXPECT_EQ(read_bytes(a_brush_), a_bytes_) << "a's brush file changed";
        EXPECT_TRUE(b_brush_holds_stroke());
    }
    // The reset itself went on.
    EXPECT_TRUE(w.le_photo->text().isEmpty());
    EXPECT_FALSE(w.image_input);
    EXPECT_EQ(w.image_mask_brush.size, 0u);
}

INSTANTIATE_TEST_SUITE_P(answers, reset_question, testing::ValuesIn(question_cases),
    [](const testing::TestParamInfo<question_case>& info) { return std::string(info.param.name); });

// b's brush file cannot be written (a FIFO stands at its path).
enum class unwritable_answer
{
    // Cancels the whole reset, so the question about the folder's brush files must not follow.
    stay,
    // Gives up the unsaved stroke on b and lets the reset continue to its own question.
    leave_and_discard,
    // Remote mode: nobody is asked about the brush file.
    remote,
};

struct unwritable_case
{
    const char* name;
    unwritable_answer answer;
};

void PrintTo(const unwritable_case& c, std::ostream* out)
{
    *out << c.name;
}

const unwritable_case unwritable_cases[] = {
    {"stay", unwritable_answer::stay},
    {"leave_and_discard", unwritable_answer::leave_and_discard},
    {"remote", unwritable_answer::remote},
};

class reset_with_unwritable_brush_file : public reset_leaves_the_photo,
                                         public ::testing::WithParamInterface<unwritable_case>
{
};

TEST_P(reset_with_unwritable_brush_file, asks_as_a_leave_and_staying_keeps_everything)
{
    const unwritable_case& c = GetParam();
    MainWindow& w = *window;
    // Made before the stroke and before the directory listing below, so the listing includes the
    // FIFO and the final comparison expects it to be still there.
    olv_test::fifo_guard fifo(b_brush_);
    ASSERT_TRUE(fifo.made());
    stroke_b();
    // A second trace of the reset: the text must survive a Stay and be gone after the other
    // answers.
    sv_controls::set_text(w.le_background, QStringLiteral("/backgrounds/sky.png"));
    // The counter, view mode and folder listing are taken just before the click. After a Stay they
    // must be unchanged, which shows that the photo was not loaded again and that no partly
    // written file was left behind.
    const std::uint64_t shown = w.photo_counter;
    const int view_mode = w.view_mode;
    const QStringList before = sarvelle_test::entries(photos_);
    sarvelle_test::action_done_peer peer;
    // Remote mode has no box for the brush file, so the loss is observed through a connected peer
    // that must be listening before the click.
    if (c.answer == unwritable_answer::remote) {
        olv::global_bool::set("in_remote_mode", true);
        ASSERT_TRUE(peer.connect(w.ipc_server));
    }
    const QString leave_title = QStringLiteral("The markings of b.png are not saved");
    const olv_test::message_recorder log;

    // The leave's box with the chosen button; the question about the
    // folder's brush files answered No.
    olv_test::box_recorder boxes;
    QString leave_default;
    // Two different boxes can appear in one click, so the title decides the answer. False is
    // returned for a widget that is not a message box, and the handler leaves it alone.
    boxes.answer = [&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (box == nullptr) {
            return false;
        }
        if (box->windowTitle() == leave_title) {
            leave_default = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
            // click_button_text returns an action, which is called on the box at once.
            olv_test::click_button_text(c.answer == unwritable_answer::stay ? QStringLiteral("Stay on This Photo")
                                                                             : QStringLiteral("Leave and Discard Changes"))(
                *box);
        } else {
            // Answered No, so a.brush must survive and a changed listing cannot come from a wanted
            // deletion.
            olv_test::click_button(QDialogButtonBox::No)(*box);
        }
        return true;
    };

    click_reset();
    QCoreApplication::processEvents();

    const QString question = QStringLiteral("Delete all brush files?");
    if (c.answer == unwritable_answer::remote) {
        EXPECT_EQ(boxes.titles.count(leave_title), 0) << boxes.titles.join('\n').toStdString();
        // Notices arrive through the connection, so the peer has to settle before they are
        // counted.
        ASSERT_TRUE(peer.settle());
        int notices = 0;
        for (const QVariantMap& notice : peer.notices) {
            if (notice.value(QStringLiteral("Name")).toString() == QStringLiteral("BrushNotSaved")) {
                ++notices;
                EXPECT_EQ(notice.value(QStringLiteral("Path")).toString(), b_);
            }
        }
        // Exactly one: none would lose the markings silently, and two would report the same loss
        // twice.
        EXPECT_EQ(notices, 1) << "the peer was not told that b's markings are lost";
        // The text that titles the box in the other cases goes to the log here, since no box shows
        // it.
        EXPECT_GE(log.count(leave_title), 1) << log.all().join('\n').toStdString();
    } else {
        // Stops the test when the box did not appear once, because the default button read from it
        // would then mean nothing.
        ASSERT_EQ(boxes.titles.count(leave_title), 1) << boxes.titles.join('\n').toStdString();
        EXPECT_EQ(leave_default, QStringLiteral("Stay on This Photo"));
    }

    if (c.answer == unwritable_answer::stay) {
        // Nothing of the reset happened.
        EXPECT_EQ(boxes.titles.count(question), 0) << "the reset went on after Stay";
        EXPECT_EQ(w.le_photo->text(), b_);
        EXPECT_EQ(w.photo_file.path, b_);
        EXPECT_EQ(w.photo_counter, shown);
        EXPECT_TRUE(w.image_input);
        EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), b_stroke_);
        // The stroke still counts as unsaved, so it is not mistaken for one that reached its file.
        EXPECT_TRUE(w.brush_markings_changed);
        EXPECT_EQ(w.le_background->text(), QStringLiteral("/backgrounds/sky.png"));
        EXPECT_EQ(w.view_mode, view_mode);
        EXPECT_EQ(read_bytes(a_brush_), a_bytes_);
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        // The checks below describe a completed reset, which is the opposite of what Stay leaves.
        return;
    }
    // The leave went on without the markings, and so did the reset.
    EXPECT_EQ(boxes.titles.count(question), 1) << boxes.titles.join('\n').toStdString();
    EXPECT_TRUE(w.le_photo->text().isEmpty());
    EXPECT_FALSE(w.image_input);
    EXPECT_TRUE(w.le_background->text().isEmpty());
    EXPECT_EQ(read_bytes(a_brush_), a_bytes_);
    // The same entries as before: the FIFO was neither replaced nor removed, and no temporary file
    // remains beside it.
    EXPECT_EQ(sarvelle_test::entries(photos_), before);
}

INSTANTIATE_TEST_SUITE_P(answers, reset_with_unwritable_brush_file, testing::ValuesIn(unwritable_cases),
    [](const testing::TestParamInfo<unwritable_case>& info) { return std::string(info.param.name); });

} // namespace

// While the window is busy, every input is taken, queued or refused as the
// input table says. The table itself drives the window test: each input is
// fired at the real window while a step of each kind holds it, and what
// happens (at once, after the step, never) is compared with the table's
// answer; a refused input shows its note over the view, and no refused input
// empties or replaces the photo under the step.

#include "support/workflow_fixture.h"

#include "window/widget_theme.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_ai_requests.h"
#include "workflow/sv_busy_state.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_transition.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

// Gives the failure traces a readable word for the kind of step. The switch has no default, so a
// compiler with its switch warning on can point at a kind added later; until that kind gets a case
// it shows as "?".
const char* kind_name(sv_busy_kind kind)
{
    switch (kind) {
    case sv_busy_kind::idle:
        return "idle";
    case sv_busy_kind::loading:
        return "loading";
    case sv_busy_kind::saving:
        return "saving";
    case sv_busy_kind::ai_wait:
        return "AI wait";
    case sv_busy_kind::folder_run:
        return "folder run";
    case sv_busy_kind::dialog:
        return "dialog";
    }
    return "?";
}

// ---- The table and the state

TEST(busy_table, idle_takes_every_input_and_every_input_has_a_row_and_a_name)
{
    // The names must differ because a refusal note tells the ignored input by its name alone, and
    // note_names() below finds the input in the note the same way.
    QSet<QString> names;
    for (const sv_input input : sv_all_inputs()) {
        EXPECT_EQ(sv_input_rule(input, sv_busy_kind::idle), sv_input_answer::taken);
        const QString name = sv_input_name(input);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(names.contains(name)) << name.toStdString() << " names two inputs";
        names.insert(name);
    }
    // The value of close plus one equals the number of inputs only while close is the last
    // enumerator and the values run from zero without gaps. An input added behind close has to
    // take its place in this line.
    EXPECT_EQ(sv_all_inputs().size(), static_cast<std::size_t>(sv_input::close) + 1) << "an input without a row";
}

// Walks one state through nested enter() and leave() calls and reads kind() at each depth. The
// calls work as a stack: leave() takes off the innermost step, and kind() weighs what is left.
TEST(busy_table, what_the_window_is_doing_is_a_folder_run_anywhere_else_the_innermost_step)
{
    sv_busy_state state;
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(state.kind(), sv_busy_kind::idle);

    // The steps stack up as loading, saving, AI wait. The wait does not become the answer here
    // because it sits inside a save, so an input pressed then is judged by the rules of saving.
    state.enter(sv_busy_kind::loading);
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.kind(), sv_busy_kind::saving) << "a save inside a step is a save";
    state.enter(sv_busy_kind::ai_wait);
    EXPECT_EQ(state.kind(), sv_busy_kind::saving) << "the AI wait of a save is the save's";
    // Two leaves take off the AI wait and then the save, which uncovers the load that was entered
    // first. The same AI wait entered straight inside that load is reported as itself.
    state.leave();
    state.leave();
    EXPECT_EQ(state.kind(), sv_busy_kind::loading);
    state.enter(sv_busy_kind::ai_wait);
    EXPECT_EQ(state.kind(), sv_busy_kind::ai_wait) << "Auto Calculate's wait inside a load is an AI wait";
    state.leave();
    state.leave();
    EXPECT_FALSE(state.busy());
    state.leave(); // one leave too many changes nothing
    EXPECT_FALSE(state.busy());

    // A folder run wins from the outside: with loading and saving stacked on it, the innermost
    // step would be saving, yet kind() still gives folder_run. This differs from the nesting
    // above, where the inner save hid the load.
    state.enter(sv_busy_kind::folder_run);
    state.enter(sv_busy_kind::loading);
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.kind(), sv_busy_kind::folder_run) << "each photo of a run is part of the run";
    // answer() has to look up the table with the kind worked out by kind(), not with the step
    // entered last, which is saving at this point.
    EXPECT_EQ(state.answer(sv_input::stroke), sv_input_rule(sv_input::stroke, sv_busy_kind::folder_run));
}

// The note is put together from the kind of step, the photo's name and the input's name. With an
// empty photo name the gap closes up, so the text reads "Saving" and not "Saving" with a stray
// space before the dash.
TEST(busy_table, the_note_says_what_runs_on_which_photo_and_which_input_is_ignored)
{
    sv_busy_state state;
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.refusal_note(sv_input::next_photo, QStringLiteral("shot_01.jpg")),
        QString::fromUtf8("Saving shot_01.jpg \u2014 Next is ignored"));
    EXPECT_EQ(state.refusal_note(sv_input::reset, QString()), QString::fromUtf8("Saving \u2014 Reset is ignored"));
}

TEST(busy_table, a_queued_input_that_leaves_the_photo_ends_an_ai_wait_and_no_other_does)
{
    for (const sv_input input : sv_all_inputs()) {
        SCOPED_TRACE(sv_input_name(input).toStdString());
        // The check goes one way: an input that ends the wait must be queued during it, but a
        // queued input need not end it, as Save and Close show below. The same inputs are refused
        // during a load, so a press there is not kept for later.
        if (sv_input_ends_ai_wait(input)) {
            EXPECT_EQ(sv_input_rule(input, sv_busy_kind::ai_wait), sv_input_answer::queued);
            EXPECT_EQ(sv_input_rule(input, sv_busy_kind::loading), sv_input_answer::refused);
        }
    }
    EXPECT_TRUE(sv_input_ends_ai_wait(sv_input::next_photo));
    EXPECT_TRUE(sv_input_ends_ai_wait(sv_input::delete_photo));
    EXPECT_FALSE(sv_input_ends_ai_wait(sv_input::save)) << "Save waits for the mask";
    EXPECT_FALSE(sv_input_ends_ai_wait(sv_input::close));
}

// A claim is a shared pointer that a queued Save or Save As holds until it has run. While a claim
// lives, an input that would normally end the AI wait gets false from end_ai_wait_for() and the
// wait goes on, so the save still gets its mask.
TEST(busy_table, a_queued_save_keeps_the_ai_wait_going_for_its_mask_until_it_has_run)
{
    EXPECT_TRUE(sv_input_needs_ai_mask(sv_input::save));
    EXPECT_TRUE(sv_input_needs_ai_mask(sv_input::save_as));
    for (const sv_input input : sv_all_inputs()) {
        SCOPED_TRACE(sv_input_name(input).toStdString());
        if (sv_input_needs_ai_mask(input)) {
            EXPECT_FALSE(sv_input_ends_ai_wait(input));
            EXPECT_EQ(sv_input_rule(input, sv_busy_kind::ai_wait), sv_input_answer::queued);
        }
    }

    sv_busy_state state;
    state.enter(sv_busy_kind::loading);
    // A claim needs two things at once: a running AI wait and an input that needs the mask. Save
    // during a plain load fails the first, Close during the wait fails the second, and both get a
    // null pointer.
    EXPECT_EQ(state.claim_ai_mask(sv_input::save), nullptr) << "no AI wait runs";
    state.enter(sv_busy_kind::ai_wait);
    EXPECT_EQ(state.claim_ai_mask(sv_input::close), nullptr) << "Close needs no mask";
    std::shared_ptr<sv_ai_mask_claim> save = state.claim_ai_mask(sv_input::save);
    ASSERT_NE(save, nullptr);
    std::shared_ptr<sv_ai_mask_claim> save_as = state.claim_ai_mask(sv_input::save_as);
    // Two claims are out, Save and Save As, so Next may not end the wait. The refused attempt must
    // leave no trace either, which is why ai_wait_ended() is read right after it.
    EXPECT_FALSE(state.end_ai_wait_for(sv_input::next_photo)) << "Next overtook the queued Save";
    EXPECT_FALSE(state.ai_wait_ended());
    // Dropping the pointer is how a queued save reports that it is done; there is no separate
    // call. One claim is left after this, and that one is enough to keep the wait going.
    save.reset();
    EXPECT_FALSE(state.end_ai_wait_for(sv_input::delete_photo)) << "Save As is still queued";
    save_as.reset();
    // No claim is left here, so the false comes from the input itself: Save is not among the
    // inputs that end a wait. Thumbnail is, and with the claims gone it succeeds in the next step.
    EXPECT_FALSE(state.end_ai_wait_for(sv_input::save)) << "a Save never ends the wait";
    EXPECT_FALSE(state.ai_wait_ended());
    EXPECT_TRUE(state.end_ai_wait_for(sv_input::thumbnail));
    EXPECT_TRUE(state.ai_wait_ended());

    // A claim held by work still queued when the state goes ends safely.
    std::shared_ptr<sv_ai_mask_claim> left;
    {
        // The state dies at the end of this block while the claim lives on outside it. Releasing
        // the claim afterwards must therefore not reach back into the state it came from.
        sv_busy_state gone;
        gone.enter(sv_busy_kind::ai_wait);
        left = gone.claim_ai_mask(sv_input::save);
    }
    left.reset();
}

// One leave can be queued at a time, together with the note that was shown for it. Pressing the
// same leave again repeats that note, and pressing another one adds that the new input is ignored,
// so the first press stays in force.
TEST(busy_table, a_leave_pressed_while_one_is_queued_shows_the_queued_ones_note)
{
    sv_busy_state state;
    EXPECT_FALSE(state.leave_queued());
    EXPECT_TRUE(state.leave_again_note(sv_input::next_photo).isEmpty());

    // The note is made by a static function and handed to set_leave_queued(), so the state keeps
    // the finished text and needs no photo name later when the leave is pressed again.
    const QString behind = sv_busy_state::behind_save_note(sv_input::next_photo, QStringLiteral("a.jpg"));
    EXPECT_EQ(behind, QStringLiteral("Next follows the save of a.jpg, which waits for its AI mask"));
    state.set_leave_queued(sv_input::next_photo, behind);
    EXPECT_TRUE(state.leave_queued());
    EXPECT_EQ(state.queued_leave_note(), behind);
    EXPECT_EQ(state.leave_again_note(sv_input::next_photo), behind) << "the same step: its note again";
    EXPECT_EQ(state.leave_again_note(sv_input::thumbnail), behind + QString::fromUtf8(" \u2014 Thumbnail is ignored"));

    // Queued where it ends an AI wait: it runs as soon as the wait is over.
    state.set_leave_queued(sv_input::previous_photo, QString());
    // An empty note does not mean that no leave is queued; leave_queued() answers that. With no
    // text stored, leave_again_note() makes its own from the queued input's name, here "Previous
    // is queued".
    EXPECT_TRUE(state.queued_leave_note().isEmpty());
    EXPECT_EQ(state.leave_again_note(sv_input::previous_photo), QStringLiteral("Previous is queued"));
    EXPECT_EQ(state.leave_again_note(sv_input::delete_photo),
        QString::fromUtf8("Previous is queued \u2014 Delete is ignored"));

    state.clear_leave_queued();
    EXPECT_FALSE(state.leave_queued());
    EXPECT_TRUE(state.queued_leave_note().isEmpty());
}

// A stroke lands at a place in the picture on view. While the view still shows another photo, that
// place would belong to the wrong picture, so set_view_behind() refuses the stroke on top of what
// the table says.
TEST(busy_table, a_stroke_is_refused_while_the_view_shows_another_photo_and_the_note_says_the_photo_loads)
{
    std::vector<sv_input> at_view;
    for (const sv_input input : sv_all_inputs()) {
        if (sv_input_on_shown_photo(input)) {
            at_view.push_back(input);
        }
    }
    // Compares the whole list, so a second input that starts to count as acting on the shown photo
    // fails here and has to be thought through in the checks below.
    EXPECT_EQ(at_view, std::vector<sv_input>{sv_input::stroke});

    sv_busy_state state;
    state.enter(sv_busy_kind::loading);
    EXPECT_EQ(state.answer(sv_input::stroke), sv_input_answer::taken) << "the view shows the photo";
    // The table takes a stroke during a load, as the line before shows. The flag alone turns that
    // answer into a refusal, while View and Next keep the answers of their own rules.
    state.set_view_behind(true);
    EXPECT_EQ(state.answer(sv_input::stroke), sv_input_answer::refused);
    EXPECT_EQ(state.refusal_note(sv_input::stroke, QStringLiteral("big.jpg")),
        QString::fromUtf8("Loading big.jpg \u2014 Stroke is ignored"));
    EXPECT_EQ(state.answer(sv_input::view_control), sv_input_answer::taken) << "only inputs at a place in the view";
    EXPECT_EQ(state.answer(sv_input::next_photo), sv_input_rule(sv_input::next_photo, sv_busy_kind::loading));
    // A save refuses it by its own rule and says so.
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.refusal_note(sv_input::stroke, QStringLiteral("big.jpg")),
        QString::fromUtf8("Saving big.jpg \u2014 Stroke is ignored"));
    // Both steps are left, yet the flag stays set, because enter() and leave() do not touch it.
    // The refusal and its "Loading" note then hold with no step running, until
    // set_view_behind(false) lifts them.
    state.leave();
    state.leave();
    EXPECT_EQ(state.answer(sv_input::stroke), sv_input_answer::refused) << "behind while idle";
    EXPECT_EQ(state.refusal_note(sv_input::stroke, QStringLiteral("big.jpg")),
        QString::fromUtf8("Loading big.jpg \u2014 Stroke is ignored"));
    state.set_view_behind(false);
    EXPECT_EQ(state.answer(sv_input::stroke), sv_input_answer::taken);
}

TEST(busy_table, the_peer_sees_busy_while_any_part_of_the_busy_state_says_so)
{
    // Each row sets one part of the busy state. A part that window_busy() forgets would go
    // unnoticed if several were set together, so the loop below gives each row a state of its own.
    struct row
    {
        const char* name;
        std::function<void(sv_busy_state&)> set;
    };
    const row rows[] = {
        {"a step", [](sv_busy_state& state) { state.enter(sv_busy_kind::loading); }},
        {"work after the step", [](sv_busy_state& state) { state.after_steps.emplace_back([] {}); }},
        {"a save asked for", [](sv_busy_state& state) { state.save_asked = true; }},
        {"the saving dialog", [](sv_busy_state& state) { state.save_shown = true; }},
        {"newcomers waiting", [](sv_busy_state& state) { state.newcomers_waiting = true; }},
    };
    EXPECT_FALSE(sv_busy_state().window_busy());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sv_busy_state state;
        r.set(state);
        EXPECT_TRUE(state.window_busy());
    }
    // The runs' records alone are no busy state: they live as long as
    // their runs' steps.
    sv_busy_state records;
    // A photo name in the folder save's record and a running flag in the AI run's record are both
    // set, and window_busy() must still be false. Counting them would report the window as busy on
    // the strength of bookkeeping alone.
    records.folder_save.saved.insert(QStringLiteral("a.png"));
    records.ai_run.running = true;
    EXPECT_FALSE(records.window_busy());
    // clear() has to empty the set of saved names and put the count of written files at zero, so
    // the next folder run does not start with numbers from the last one.
    records.folder_save.clear();
    EXPECT_TRUE(records.folder_save.saved.empty());
    EXPECT_EQ(records.folder_save.written, 0);
}

// ---- The table drives the window

// Rejects every modal dialog that opens while it lives and counts them.
class dialog_counter
{
public:
    // Polls every 5 milliseconds instead of waiting for a signal. A modal dialog runs its own
    // event loop inside the call that opened it, and the timer fires in that loop too; without it
    // the call would not return and the test would hang.
    dialog_counter()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A modal widget that is no QDialog gives null in the cast and is left alone, neither
            // counted nor closed.
            if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
                ++count_;
                dialog->reject();
            }
        });
        timer_.start(5);
    }
    int count() const { return count_; }
    // Sets back the count only. The timer keeps running, so a dialog that opens between two inputs
    // is still rejected.
    void restart() { count_ = 0; }

private:
    QTimer timer_;
    int count_ = 0;
};

// One input of the window as a user fires it, and whether it took effect.
struct fired_input
{
    sv_input input;
    // Acts through the real buttons, keys and slots of the window, so the refusal or queueing
    // under test happens on the path a user's press takes.
    std::function<void()> fire;
    // Asked right after fire() and then again and again while the test waits, so it may look at
    // the window but must not change it.
    std::function<bool()> took_effect;
    // Sets up what the input acts on after each fresh start (may be empty).
    std::function<void()> arm = {};
};

// The button of the window whose tool tip is tip.
QAbstractButton* button_with_tip(QWidget& window, const QString& tip)
{
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->toolTip() == tip) {
            return button;
        }
    }
    // Records the failure without stopping the test, since gtest's fatal assertions work only in
    // functions that return void and this one has to return a pointer.
    ADD_FAILURE() << "no button with the tool tip " << tip.toStdString();
    return nullptr;
}

// The window's shortcut for keys.
QShortcut* shortcut_for(QWidget& window, const QKeySequence& keys)
{
    for (QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        // The parent is compared as well because findChildren() searches the whole tree: a
        // shortcut with the same keys that belongs to a widget inside the window is passed over.
        if (shortcut->key() == keys && shortcut->parent() == &window) {
            return shortcut;
        }
    }
    ADD_FAILURE() << "no shortcut " << keys.toString().toStdString();
    return nullptr;
}

// Sets each pixel of a mask to one value, so that a row starts from a known picture. A mask
// without data is left as it is.
void fill(olv::image_unified<olv::image_simple<1, unsigned char>>& mask, unsigned char value)
{
    if (mask.data != nullptr) {
        std::fill_n(mask.data, mask.size, value);
    }
}

// True when the mask has data and each of its pixels holds the value. A missing mask gives false,
// so it cannot pass for one that was pasted or cleared.
bool all_of(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask, unsigned char value)
{
    return mask.data != nullptr && std::all_of(mask.data, mask.data + mask.size,
                                       [value](unsigned char v) { return v == value; });
}

class busy_inputs : public workflow_fixture
{
protected:
    // Builds the pictures the rows act on. p and q lie alone in the photo folder, which is why
    // Next and Previous from p are both expected to arrive at q; the backgrounds get a subfolder
    // so they do not join that sequence.
    busy_inputs()
    {
        olv::image_freeimage::init();
        // remembered_photo_size is a static member and outlives each window, so a size left by an
        // earlier test would carry over. It is emptied here and again in the destructor.
        MainWindow::remembered_photo_size = QSize();
        window->save_folder = outputs.path() + QLatin1Char('/');
        p = write_png("p.png");
        q = write_png("q.png");
        QDir(folder.path()).mkdir(QStringLiteral("backgrounds"));
        background_1 = write_png("backgrounds/b1.png");
        background_2 = write_png("backgrounds/b2.png");
        thumbnail = std::make_unique<widget_thumbnail>(q, q, nullptr);
        window->add_theme(background_2, QString());
        const QList<widget_theme*> tiles = window->findChildren<widget_theme*>();
        // Null when the window made no tile. A constructor cannot stop a test with a fatal
        // assertion, so the window test checks the pointer before it uses it.
        theme = tiles.isEmpty() ? nullptr : tiles.back();
    }
    ~busy_inputs() override { MainWindow::remembered_photo_size = QSize(); }

    QString write_png(const QString& name)
    {
        const QString path = file_path(name);
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), path));
        return path;
    }

    // Back to p, shown, transparent background, no outputs, no dialog
    // counted, no note; closing asks nothing.
    void fresh_start()
    {
        // What ran before (a folder run, a queued input) has ended.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->is_busy() && window->folder_run_photo.isEmpty(); }, 60000));
        // The automatic save and mask go off before p is loaded, so that the load runs without
        // them. The row for auto_ai_mask clicks its checkbox, which would otherwise carry over
        // into the rows after it.
        sv_controls::set_checked(window->cb_auto_save, false);
        sv_controls::set_checked(window->cb_auto_ai_mask, false);
        window->settings.setValue(QStringLiteral("auto_ai_mask"), false);
        load_photo_file(p);
        // Counted from here on, so a box that came up while p was loading does not pass for the
        // effect of an input.
        dialogs.restart();
        // The row for Close hides the window, and a hidden window would keep its note invisible as
        // well, so it is shown again before each input.
        window->show();
        sv_controls::set_checked(window->button_bg_transparent, true);
        window->graphics_view->background_type = 0;
        // Save and the folder run are judged by whether the output folder holds a file at all. One
        // left over from the row before would look like a save that took effect.
        for (const QFileInfo& entry : QDir(outputs.path()).entryInfoList(QDir::Files)) {
            QFile::remove(entry.filePath());
        }
        if (window->busy_note != nullptr) {
            window->busy_note->hide();
        }
        QCoreApplication::processEvents();
    }

    // Wants the note visible and naming both the input and p.png. The photo's name is fixed
    // because fresh_start() loads p before each input and no step may change it.
    bool note_names(sv_input input) const
    {
        return window->busy_note != nullptr && window->busy_note->isVisible() &&
               window->busy_note->text().contains(sv_input_name(input)) &&
               window->busy_note->text().contains(QStringLiteral("p.png"));
    }

    // One row for each input except the crop drag: how it is fired, how its effect shows, and what
    // has to be set up first. The setup puts the window in a state that differs from the expected
    // effect, otherwise the check would be true before the input was fired.
    std::vector<fired_input> inputs()
    {
        MainWindow& w = *window;
        // The rows copy this lambda by value because it is a local, gone once inputs() returns.
        // The window it refers to belongs to the fixture and outlives the rows.
        const auto photo_is = [&w](const QString& path) { return sv_controls::text(w.le_photo) == path; };
        return {
            {sv_input::next_photo, [&w] { w.step_photo(false); }, [this, photo_is] { return photo_is(q); }},
            {sv_input::previous_photo, [&w] { w.step_photo(true); }, [this, photo_is] { return photo_is(q); }},
            {sv_input::reset, [&w] { w.button_reset->click(); },
                [photo_is, &w] { return photo_is(QString()) && !w.image_input; }},
            {sv_input::background_type, [&w] { w.button_bg_white->click(); },
                [&w] { return w.graphics_view->background_type == 1; }},
            {sv_input::save, [&w] { w.slot_save_single(); },
                [this] { return !QDir(outputs.path()).entryList(QDir::Files).isEmpty(); }},
            {sv_input::open_lut, [&w] { w.open_lut_clicked(); }, [this] { return dialogs.count() > 0; }},
            {sv_input::settings, [&w] { w.button_settings->click(); }, [this] { return dialogs.count() > 0; }},
            {sv_input::close, [&w] { w.close(); }, [&w] { return !w.isVisible(); }},
            {sv_input::thumbnail, [this] { thumbnail->click(); }, [this, photo_is] { return photo_is(q); }},
            {sv_input::open_photo, [&w] { w.open_photo_clicked(); }, [this] { return dialogs.count() > 0; }},
            // The question before the photo goes is answered No.
            {sv_input::delete_photo, [&w] { w.slot_remove_single(); },
                [this] { return dialogs.count() > 0 && QFileInfo::exists(p); }},
            {sv_input::save_as, [&w] { emit shortcut_for(w, QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_S))->activated(); },
                [this] { return dialogs.count() > 0; }},
            // The photo's AI mask is in: its output is written before the
            // run stops at the next photo, which has none (no ML service).
            {sv_input::save_folder, [&w] { w.process_folder(); },
                [this] { return !QDir(outputs.path()).entryList(QDir::Files).isEmpty(); },
                [&w] {
                    w.ai_mask_ready = true;
                    w.ai_shadow_ready = true;
                }},
            // Without an ML service the request ends in a box.
            {sv_input::calculate_mask, [&w] { w.button_calculate_mask->click(); },
                [this] { return dialogs.count() > 0; }},
            {sv_input::auto_ai_mask, [&w] { w.cb_auto_ai_mask->click(); }, [this] { return dialogs.count() > 0; }},
            {sv_input::calculate_all, [&w] { w.button_calculate_all->click(); },
                [this] { return dialogs.count() > 0; }},
            {sv_input::open_background,
                [&w] { button_with_tip(w, MainWindow::tr("Load background image"))->click(); },
                [this] { return dialogs.count() > 0; }},
            {sv_input::background_step,
                [&w] { button_with_tip(w, MainWindow::tr("Load next background (alphabetically)"))->click(); },
                [this, &w] { return sv_controls::text(w.le_background) == background_2; },
                [this, &w] { w.load_background(background_1, true, true); }},
            {sv_input::theme, [this] { theme->b_apply->click(); },
                [this, &w] { return sv_controls::text(w.le_background) == background_2; },
                [this, &w] { w.load_background(background_1, true, true); }},
            {sv_input::stroke, [this] { press_in_view(Qt::LeftButton); },
                [&w] { return !all_of(w.image_mask_brush, 127); },
                [&w] {
                    // 127 is the value Clear leaves in the mask, as the row for clear_markings
                    // shows. Starting from a mask full of it, one painted pixel is enough to tell
                    // that the stroke went through.
                    fill(w.image_mask_brush, 127);
                    w.button_brush_black->setChecked(true);
                }},
            {sv_input::paste_markings, [&w] { w.button_paste_markings->click(); },
                [&w] { return all_of(w.image_mask_brush, 0); },
                [&w] {
                    // The copy gives the clipboard the dimensions of the mask. The clipboard then
                    // holds 0 and the mask 127, so a mask that is 0 throughout can only have come
                    // from the paste.
                    w.image_brush_clipboard = w.image_mask_brush;
                    fill(w.image_brush_clipboard, 0);
                    fill(w.image_mask_brush, 127);
                }},
            {sv_input::clear_markings,
                [&w] { button_with_tip(w, MainWindow::tr("Clear manual mask markings"))->click(); },
                [&w] { return all_of(w.image_mask_brush, 127); }, [&w] { fill(w.image_mask_brush, 0); }},
            // Delete or Backspace on the selected point.
            {sv_input::delete_point, [&w] { w.delete_selected_node(); },
                [&w] { return w.polygons.size() == 1 && w.polygons[0].points.size() == 2; },
                [&w] {
                    mask_polygon polygon;
                    polygon.points = {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.5f, 0.8f}};
                    w.polygons = {polygon};
                    w.selected_polygon = 0;
                    // The pointer is taken from the polygon inside w.polygons, after the
                    // assignment. A pointer into the local polygon would dangle as soon as this
                    // setup returns. Removing point 1 of the three leaves the two points the check
                    // asks for.
                    w.selected_node = &w.polygons[0].points[1];
                }},
            {sv_input::photo_position, [&w] { w.button_offset_right->click(); },
                [this, &w] { return w.scene_image_main->photo_offset != offset_before; },
                [this, &w] { offset_before = w.scene_image_main->photo_offset; }},
            {sv_input::photo_fit, [&w] { w.button_fit_photo->click(); },
                [&w] { return w.scene_image_main->photo_scale == 1.0f; }, [&w] { w.set_photo_scale(0.5f); }},
            // A right click on a dial puts its default back.
            {sv_input::photo_scale, [&w] { QTest::mouseClick(w.dial_scale, Qt::RightButton); },
                [&w] { return w.scene_image_main->photo_scale == 1.0f; }, [&w] { w.set_photo_scale(0.5f); }},
            {sv_input::rotation, [&w] { QTest::mouseClick(w.cb_rotation_bilinear, Qt::LeftButton); },
                [this, &w] { return w.cb_rotation_bilinear->isChecked() != checked_before; },
                [this, &w] { checked_before = w.cb_rotation_bilinear->isChecked(); }},
            {sv_input::remove_lut, [&w] { w.button_lut_remove->click(); },
                [&w] { return sv_controls::text(w.le_lut).isEmpty(); },
                [&w] { w.le_lut->setText(QStringLiteral("look.cube")); }},
            {sv_input::lut_switch, [&w] { QTest::mouseClick(w.button_lut_enabled, Qt::LeftButton); },
                [this, &w] { return w.button_lut_enabled->isChecked() != checked_before; },
                [this, &w] { checked_before = w.button_lut_enabled->isChecked(); }},
            {sv_input::lut_intensity, [&w] { QTest::mouseClick(w.dial_lut, Qt::RightButton); },
                [&w] { return w.dial_lut->value() == 100000; },
                [&w] {
                    // The brush file sets the slider alone: the dial takes 40 even
                    // where its last value was 40 already.
                    w.dial_lut->setValue_float(39.0f, false);
                    // The 40 only has to differ from the default that a right click puts back,
                    // which value() reads as 100000.
                    w.dial_lut->setValue_float(40.0f, true);
                }},
            {sv_input::mask_option, [&w] { QTest::mouseClick(w.cb_aspect_ratio, Qt::LeftButton); },
                [this, &w] { return w.cb_aspect_ratio->isChecked() != checked_before; },
                [this, &w] { checked_before = w.cb_aspect_ratio->isChecked(); }},
            // The last digit of the shadow's strength typed away.
            {sv_input::background_option, [&w] { QTest::keyClick(w.le_shadow_strength, Qt::Key_Backspace); },
                [&w] { return sv_controls::text(w.le_shadow_strength) == QStringLiteral("8"); },
                [&w] {
                    w.le_shadow_strength->setText(QStringLiteral("88"));
                    // The cursor goes to the end with nothing selected, so a single Backspace
                    // turns 88 into 8. With the text selected it would empty the field.
                    w.le_shadow_strength->end(false);
                }},
            {sv_input::output_option, [&w] { QTest::mouseClick(w.rb_output_size, Qt::LeftButton); },
                [&w] { return w.rb_output_size->isChecked(); }, [&w] { w.rb_output_keep_size->setChecked(true); }},
            {sv_input::output_folder,
                [&w] {
                    button_with_tip(w,
                        MainWindow::tr("Select image output directory. All processed images will be saved into "
                                       "this folder."))
                        ->click();
                },
                [this] { return dialogs.count() > 0; }},
            {sv_input::tool, [&w] { QTest::mouseClick(w.button_brush_white, Qt::LeftButton); },
                [&w] { return w.button_brush_white->isChecked(); }, [&w] { w.button_brush_white->setChecked(false); }},
            {sv_input::view_control, [&w] { QTest::mouseClick(w.button_view_mode_1, Qt::LeftButton); },
                [&w] { return w.view_mode == 1; }},
        };
    }

    // A press and release of button at the middle of the photo in the view.
    void press_in_view(Qt::MouseButton button)
    {
        MainWindow& w = *window;
        // The view takes its mouse events through its viewport, so the middle of the photo is
        // turned from scene to viewport coordinates and the events are sent to the viewport, not
        // to the view.
        const QPoint at = w.graphics_view->mapFromScene(w.scene_image_main->sceneBoundingRect().center());
        QTest::mousePress(w.graphics_view->viewport(), button, Qt::NoModifier, at);
        QTest::mouseRelease(w.graphics_view->viewport(), button, Qt::NoModifier, at);
    }

    // A folder apart from the photos, so that written outputs do not turn up as neighbours of p
    // and q when a row steps through the photo folder.
    QTemporaryDir outputs;
    QString p;
    QString q;
    QString background_1;
    QString background_2;
    std::unique_ptr<widget_thumbnail> thumbnail;
    // The theme tile of background_2.
    QPointer<widget_theme> theme;
    // Both of these are noted by a row's setup and compared after the input, for controls where
    // only a change can be told and no fixed value. Several rows share checked_before, which works
    // because the setup runs again before each input is fired.
    QPoint offset_before;
    bool checked_before = false;
    dialog_counter dialogs;
};

// For each input the test first proves that it works while idle, then fires it inside a step of
// each busy kind. The effect is read twice, during the step and after it, which tells taken,
// queued and refused apart.
TEST_F(busy_inputs, each_input_at_each_kind_of_step_does_what_the_table_says)
{
    MainWindow& w = *window;
    ASSERT_NE(theme, nullptr);
    const std::vector<fired_input> fired_inputs = inputs();
    // Every input of the table is fired here, but the crop drag (its own
    // test below: it needs the crop box under the pointer).
    for (const sv_input input : sv_all_inputs()) {
        // Guards against a gap in the rows: an input added to the table without a row here fails
        // by name, and so would a row for the crop drag.
        const bool fired_here = std::any_of(fired_inputs.begin(), fired_inputs.end(),
            [input](const fired_input& fired) { return fired.input == input; });
        EXPECT_EQ(fired_here, input != sv_input::crop) << sv_input_name(input).toStdString();
    }
    // The order matters: the setup acts on the freshly loaded p, and the dialogs are counted anew
    // after it, so a box opened by the setup is not taken for the input's own.
    const auto start = [this](const fired_input& fired) {
        fresh_start();
        if (fired.arm) {
            fired.arm();
        }
        dialogs.restart();
    };
    for (const fired_input& fired : fired_inputs) {
        const std::string name = sv_input_name(fired.input).toStdString();

        // Idle: the input works (so that a refusal below means something).
        {
            SCOPED_TRACE(name + " while idle");
            start(fired);
            fired.fire();
            // Polls for up to 30 seconds because some inputs finish only after events have run,
            // such as a dialog that the timer has to reject.
            EXPECT_TRUE(QTest::qWaitFor([&] { return fired.took_effect(); }, 30000));
            EXPECT_FALSE(w.busy_state.busy());
        }

        for (const sv_busy_kind kind : sv_all_busy_kinds()) {
            SCOPED_TRACE(name + " during " + kind_name(kind));
            start(fired);
            const sv_input_answer answer = sv_input_rule(fired.input, kind);
            const auto effect = [&] { return fired.took_effect(); };
            // During the AI wait the person started, Open Photo's file dialog
            // and Delete's question come before the wait ends: the answer
            // decides whether it ends.
            const bool asks_ahead = kind == sv_busy_kind::ai_wait &&
                                    (fired.input == sv_input::open_photo || fired.input == sv_input::delete_photo);
            {
                // The guard holds the window in this kind of step until the block ends. Its end is
                // what releases queued work, so the checks for "after the step" have to stand
                // outside the block.
                const sv_transition_guard step(w, kind);
                fired.fire();
                // Gives posted work a chance to run while the step still holds the window. A
                // queued input that was merely posted would show its effect here and fail the next
                // check.
                QCoreApplication::processEvents();
                // Taken means an effect now; queued and refused mean none yet. Delete queued
                // during an AI wait is the exception: its question has already been counted, so an
                // effect is expected although the answer is not taken.
                EXPECT_EQ(effect(), answer == sv_input_answer::taken || asks_ahead);
                // Whatever the answer, the step still has its photo.
                EXPECT_TRUE(sv_controls::text(w.le_photo) == p && w.image_input) << "the photo changed under the step";
                // Compared both ways: a refusal without a note fails, and so does a note for an
                // input that was taken or queued.
                EXPECT_EQ(note_names(fired.input), answer == sv_input_answer::refused);
            }
            if (answer == sv_input_answer::queued) {
                // Waits with the step over. For Open Photo and Delete during an AI wait the effect
                // was there before, so this returns at once and proves nothing more about them.
                EXPECT_TRUE(QTest::qWaitFor(effect, 30000)) << "the queued input never ran";
            } else if (answer == sv_input_answer::refused) {
                // Nothing was kept for later: the step's end ran no work.
                EXPECT_TRUE(w.after_transition.empty());
                // Runs whatever the refused input may have posted to the event loop, which an
                // empty after_transition list alone would not reveal.
                QCoreApplication::processEvents();
                EXPECT_FALSE(effect()) << "a refused input ran later";
            }
        }
    }
}

// A click checks the button before the window hears of it. When the window refuses, it has to put
// the earlier button back, or the buttons would show black while the view still has the
// transparent type 0.
TEST_F(busy_inputs, a_background_type_refused_keeps_its_button_on_the_type_in_force)
{
    MainWindow& w = *window;
    fresh_start();
    {
        const sv_transition_guard step(w, sv_busy_kind::saving);
        w.button_bg_black->click();
    }
    EXPECT_TRUE(w.button_bg_transparent->isChecked());
    EXPECT_FALSE(w.button_bg_black->isChecked());
    EXPECT_EQ(w.graphics_view->background_type, 0);
}

// Runs can nest, and only the outermost one owns the record: it sets running, keeps the reason the
// service could not be reached for the runs inside it, and clears both when it ends.
TEST_F(busy_inputs, the_ai_run_and_the_busy_flags_are_the_window_busy_states)
{
    MainWindow& w = *window;
    {
        const sv_ai_run outer(w);
        EXPECT_TRUE(outer.outermost());
        EXPECT_TRUE(w.busy_state.ai_run.running);
        // Stored by hand in place of a real failed request, to see that it outlives the inner run
        // and is gone after the outer one.
        w.busy_state.ai_run.unreachable = QStringLiteral("ML service is not available");
        {
            const sv_ai_run inner(w);
            EXPECT_FALSE(inner.outermost());
        }
        EXPECT_TRUE(w.busy_state.ai_run.running) << "an inner run ended the outer one";
        EXPECT_EQ(sv_ai_unreachable_kept(w), QStringLiteral("ML service is not available"));
    }
    EXPECT_FALSE(w.busy_state.ai_run.running);
    EXPECT_TRUE(sv_ai_unreachable_kept(w).isEmpty()) << "the outermost run forgets its failure";

    // The window's busy flags are parts of the one state.
    w.is_busy_saving = true;
    // Each flag of the window is read back through the matching member of busy_state and cleared
    // before the next is set, so is_busy() rests on one flag at a time.
    EXPECT_TRUE(w.busy_state.save_shown);
    EXPECT_TRUE(w.is_busy());
    w.is_busy_saving = false;
    w.is_busy_newcomer_queue = true;
    EXPECT_TRUE(w.busy_state.newcomers_waiting);
    EXPECT_TRUE(w.is_busy());
    w.is_busy_newcomer_queue = false;
    w.save_pending = true;
    EXPECT_TRUE(w.busy_state.save_asked);
    EXPECT_TRUE(w.is_busy());
    w.save_pending = false;
    // With the three flags cleared again nothing may keep the window busy; a flag that set some
    // second copy of itself would show here.
    EXPECT_FALSE(w.is_busy());
}

TEST_F(busy_inputs, the_remote_peer_sees_busy_for_every_kind_of_step)
{
    MainWindow& w = *window;
    EXPECT_FALSE(w.is_busy());
    for (const sv_busy_kind kind : sv_all_busy_kinds()) {
        SCOPED_TRACE(kind_name(kind));
        // Lives for one turn of the loop, so each kind is entered from idle and kind() has a
        // single step to report. The check after the loop shows that the last guard gave the
        // window back.
        const sv_transition_guard step(w, kind);
        EXPECT_TRUE(w.is_busy());
        EXPECT_EQ(w.busy_state.kind(), kind);
    }
    EXPECT_FALSE(w.is_busy());
}

} // namespace

// While the window is busy, every input is taken, queued or refused as the
// input table says. The table itself drives the window test: each input is
// fired at the real window while a step of each kind holds it, and what
// happens (at once, after the step, never) is compared with the table's
// answer; a refused input shows its note over the view, and no refused input
// empties or replaces the photo under the step.

#include "support/workflow_fixture.h"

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
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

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
    QSet<QString> names;
    for (const sv_input input : sv_all_inputs()) {
        EXPECT_EQ(sv_input_rule(input, sv_busy_kind::idle), sv_input_answer::taken);
        const QString name = sv_input_name(input);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(names.contains(name)) << name.toStdString() << " names two inputs";
        names.insert(name);
    }
    EXPECT_EQ(sv_all_inputs().size(), static_cast<std::size_t>(sv_input::close) + 1) << "an input without a row";
}

TEST(busy_table, what_the_window_is_doing_is_a_folder_run_anywhere_else_the_innermost_step)
{
    sv_busy_state state;
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(state.kind(), sv_busy_kind::idle);

    state.enter(sv_busy_kind::loading);
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.kind(), sv_busy_kind::saving) << "a save inside a step is a save";
    state.enter(sv_busy_kind::ai_wait);
    EXPECT_EQ(state.kind(), sv_busy_kind::saving) << "the AI wait of a save is the save's";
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

    state.enter(sv_busy_kind::folder_run);
    state.enter(sv_busy_kind::loading);
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.kind(), sv_busy_kind::folder_run) << "each photo of a run is part of the run";
    EXPECT_EQ(state.answer(sv_input::stroke), sv_input_rule(sv_input::stroke, sv_busy_kind::folder_run));
}

TEST(busy_table, the_note_says_what_runs_on_which_photo_and_which_input_is_ignored)
{
    sv_busy_state state;
    state.enter(sv_busy_kind::saving);
    EXPECT_EQ(state.refusal_note(sv_input::next_photo, QStringLiteral("shot_01.jpg")),
        QString::fromUtf8("Saving shot_01.jpg \u2014 Next is ignored"));
    EXPECT_EQ(state.refusal_note(sv_input::reset, QString()), QString::fromUtf8("Saving \u2014 Reset is ignored"));
}

// ---- The table drives the window

// Rejects every modal dialog that opens while it lives and counts them.
class dialog_counter
{
public:
    dialog_counter()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
                ++count_;
                dialog->reject();
            }
        });
        timer_.start(5);
    }
    int count() const { return count_; }
    void restart() { count_ = 0; }

private:
    QTimer timer_;
    int count_ = 0;
};

// One input of the window as a user fires it, and whether it took effect.
struct fired_input
{
    sv_input input;
    std::function<void()> fire;
    std::function<bool()> took_effect;
};

class busy_inputs : public workflow_fixture
{
protected:
    busy_inputs()
    {
        olv::image_freeimage::init();
        MainWindow::remembered_photo_size = QSize();
        window->save_folder = outputs.path() + QLatin1Char('/');
        p = write_png("p.png");
        q = write_png("q.png");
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
        sv_controls::set_checked(window->cb_auto_save, false);
        load_photo_file(p);
        dialogs.restart();
        window->show();
        sv_controls::set_checked(window->button_bg_transparent, true);
        window->graphics_view->background_type = 0;
        for (const QFileInfo& entry : QDir(outputs.path()).entryInfoList(QDir::Files)) {
            QFile::remove(entry.filePath());
        }
        if (window->busy_note != nullptr) {
            window->busy_note->hide();
        }
        QCoreApplication::processEvents();
    }

    bool note_names(sv_input input) const
    {
        return window->busy_note != nullptr && window->busy_note->isVisible() &&
               window->busy_note->text().contains(sv_input_name(input)) &&
               window->busy_note->text().contains(QStringLiteral("p.png"));
    }

    std::vector<fired_input> inputs()
    {
        MainWindow& w = *window;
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
        };
    }

    QTemporaryDir outputs;
    QString p;
    QString q;
    dialog_counter dialogs;
};

TEST_F(busy_inputs, each_input_at_each_kind_of_step_does_what_the_table_says)
{
    MainWindow& w = *window;
    for (const fired_input& fired : inputs()) {
        const std::string name = sv_input_name(fired.input).toStdString();

        // Idle: the input works (so that a refusal below means something).
        {
            SCOPED_TRACE(name + " while idle");
            fresh_start();
            fired.fire();
            EXPECT_TRUE(QTest::qWaitFor([&] { return fired.took_effect(); }, 30000));
            EXPECT_FALSE(w.busy_state.busy());
        }

        for (const sv_busy_kind kind : sv_all_busy_kinds()) {
            SCOPED_TRACE(name + " during " + kind_name(kind));
            fresh_start();
            const sv_input_answer answer = sv_input_rule(fired.input, kind);
            const auto effect = [&] { return fired.took_effect(); };
            {
                const sv_transition_guard step(w, kind);
                fired.fire();
                QCoreApplication::processEvents();
                EXPECT_EQ(effect(), answer == sv_input_answer::taken);
                // Whatever the answer, the step still has its photo.
                EXPECT_TRUE(sv_controls::text(w.le_photo) == p && w.image_input) << "the photo changed under the step";
                EXPECT_EQ(note_names(fired.input), answer == sv_input_answer::refused);
            }
            if (answer == sv_input_answer::queued) {
                EXPECT_TRUE(QTest::qWaitFor(effect, 30000)) << "the queued input never ran";
            } else if (answer == sv_input_answer::refused) {
                // Nothing was kept for later: the step's end ran no work.
                EXPECT_TRUE(w.after_transition.empty());
                QCoreApplication::processEvents();
                EXPECT_FALSE(effect()) << "a refused input ran later";
            }
        }
    }
}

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

TEST_F(busy_inputs, the_remote_peer_sees_busy_for_every_kind_of_step)
{
    MainWindow& w = *window;
    EXPECT_FALSE(w.is_busy());
    for (const sv_busy_kind kind : sv_all_busy_kinds()) {
        SCOPED_TRACE(kind_name(kind));
        const sv_transition_guard step(w, kind);
        EXPECT_TRUE(w.is_busy());
        EXPECT_EQ(w.busy_state.kind(), kind);
    }
    EXPECT_FALSE(w.is_busy());
}

} // namespace

// Closing the window while it is busy: the close waits for the running save,
// and for work that queued behind a step and has not run yet, and then
// closes the window on its own; the output is written whole first.

#include "workflow/sv_busy_state.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/sv_photo_transition.h"
#include "workflow/support/run_support.h"

#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QSize photo_size(1200, 800);

// Calls on_hide when the watched widget is hidden.
class hide_watch : public QObject
{
public:
    hide_watch(QWidget& widget, std::function<void()> on_hide)
        : on_hide_(std::move(on_hide))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            on_hide_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_hide_;
};

class close_while_busy : public sarvelle_test::save_folders_fixture
{
protected:
    close_while_busy()
    {
        MainWindow& w = *window;
        w.settings.setValue(QStringLiteral("settings_format_png"), true);
        w.settings.setValue(QStringLiteral("settings_format_tiff"), false);
        w.settings.setValue(QStringLiteral("settings_format_jpeg"), false);
        w.settings.setValue(QStringLiteral("settings_format_bmp"), false);
        const QString photo = photos + QStringLiteral("shot.png");
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(photo_size.width(), photo_size.height()), photo));
        load_photo_file(photo);
        w.show();
    }

    QStringList outputs() const { return QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files); }

    // The one output, decoded whole at the photo's size.
    void expect_whole_output() const
    {
        const QStringList written = outputs();
        ASSERT_EQ(written.size(), 1) << written.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(QImage(out + written.first()).size(), photo_size);
    }
};

TEST_F(close_while_busy, a_close_during_a_save_waits_for_its_output_and_then_closes)
{
    MainWindow& w = *window;
    // The close comes as soon as the saving dialog shows.
    bool closed_during_save = false;
    bool shown_after_close = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!closed_during_save && w.saving_dialog->isVisible() && w.busy_state.busy()) {
            closed_during_save = true;
            w.close();
            shown_after_close = w.isVisible();
        }
    });
    watch.start(0);
    bool output_when_hidden = false;
    const hide_watch hidden(w, [&] { output_when_hidden = !outputs().isEmpty(); });

    w.slot_save_single();
    ASSERT_TRUE(closed_during_save) << "the save showed no dialog";
    EXPECT_TRUE(shown_after_close) << "the window closed under the save";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 30000)) << "the queued close never ran";
    EXPECT_TRUE(output_when_hidden) << "the window closed before the output was written";
    expect_whole_output();
}

TEST_F(close_while_busy, a_close_waits_for_work_queued_behind_a_step_that_has_ended)
{
    MainWindow& w = *window;
    // A step during which the table queues Save.
    const auto& kinds = sv_all_busy_kinds();
    const auto queues_save = std::find_if(kinds.begin(), kinds.end(),
        [](sv_busy_kind kind) { return sv_input_rule(sv_input::save, kind) == sv_input_answer::queued; });
    ASSERT_NE(queues_save, kinds.end()) << "no step queues Save";
    {
        const sv_transition_guard step(w, *queues_save);
        w.slot_save_single();
    }
    ASSERT_FALSE(w.busy_state.busy());
    ASSERT_FALSE(w.after_transition.empty());
    bool output_when_hidden = false;
    const hide_watch hidden(w, [&] { output_when_hidden = !outputs().isEmpty(); });

    // The step is over, but the save it held back has not run yet.
    w.close();
    EXPECT_TRUE(w.isVisible()) << "the close went ahead of the queued save";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 30000)) << "the queued close never ran";
    EXPECT_TRUE(output_when_hidden) << "the window closed before the queued save wrote its output";
    expect_whole_output();
}

// A close during Save All in Folder waits for the run's end, also between two
// of its photos, and says so over the view; the run saves every photo.
TEST_F(close_while_busy, a_close_during_the_folder_save_waits_for_the_run_and_says_so)
{
    MainWindow& w = *window;
    const QString run = file_path(QStringLiteral("run")) + QLatin1Char('/');
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("run")));
    const QStringList names{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")};
    for (const QString& name : names) {
        sarvelle_test::prepare_photo(w, run + name + QStringLiteral(".png"), true);
    }
    load_photo_file(run + names.first() + QStringLiteral(".png"));
    const auto written = [this] { return QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files).size(); };

    // The close comes with the first output.
    QString note;
    bool shown_after_close = false;
    bool closed = false;
    QObject::connect(w.saving_dialog->progress_bar, &QProgressBar::valueChanged, [&](int value) {
        if (value == 1 && !closed) {
            closed = true;
            w.close();
            shown_after_close = w.isVisible();
            note = w.busy_note != nullptr && w.busy_note->isVisible() ? w.busy_note->text() : QString();
        }
    });
    int written_when_hidden = -1;
    const hide_watch hidden(w, [&] { written_when_hidden = written(); });

    testing::internal::CaptureStdout();
    w.slot_save_folder();
    const bool ended = QTest::qWaitFor([&w] { return !w.isVisible(); }, 60000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed) << "the run showed no progress";
    EXPECT_TRUE(shown_after_close) << "the window closed under the run";
    EXPECT_EQ(note, QStringLiteral("The window closes when the run ends; Cancel stops it"));
    EXPECT_TRUE(ended) << "the queued close never ran";
    EXPECT_TRUE(w.folder_run_photo.isEmpty());
    EXPECT_EQ(written_when_hidden, names.size()) << "the window closed before the run had saved every photo";
}

} // namespace

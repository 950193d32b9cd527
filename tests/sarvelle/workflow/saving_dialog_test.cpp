// The saving dialog: its look, show and Cancel, and the time label.

#include "support/workflow_fixture.h"
#include "workflow/sv_dialog_saving.h"

#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include <chrono>
#include <string>

namespace {

using sarvelle_test::workflow_fixture;

// Drives the progress dialog of a save by its own calls, without a real save. Some tests use the
// dialog the window already holds, others build a fresh one on the stack. The time label depends
// on the timer's start and on the bar's value and maximum, which calc_eta reads. show clears that
// label, so the estimate test shows the dialog first and sets the bar and the timer afterwards.
class saving_dialog : public workflow_fixture
{
protected:
    sv_dialog_saving& dialog() { return *window->saving_dialog; }
};

TEST_F(saving_dialog, look_and_texts)
{
    // A new dialog shows the state straight after construction. Being on the stack, it is
    // destroyed before its parent and leaves the parent's list of children, so the window does not
    // delete it again.
    sv_dialog_saving d(window.get());
    EXPECT_EQ(d.parent(), window.get());
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.cancelled);
    EXPECT_EQ(d.size(), QSize(285, 130));
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(d.windowTitle(), "Saving...");
    EXPECT_EQ(d.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(d.isSizeGripEnabled());
    for (const char* declaration : {"background-color:rgb(47,47,47);", "color:rgb(198,213,210);",
             "border-color:rgb(99,99,99);", "font: bold 12px;"}) {
        EXPECT_TRUE(d.styleSheet().contains(declaration)) << declaration;
    }
    ASSERT_NE(d.progress_bar, nullptr);
    ASSERT_NE(d.button_cancel, nullptr);
    ASSERT_NE(d.label_eta, nullptr);
    EXPECT_EQ(d.button_cancel->text(), "Cancel");
    EXPECT_TRUE(d.label_eta->text().isEmpty());
    EXPECT_EQ(d.label_eta->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_TRUE(d.isAncestorOf(d.progress_bar));
    EXPECT_TRUE(d.isAncestorOf(d.button_cancel));
    bool caption = false;
    // The caption is looked up by its text. Without the flag a missing label would pass, as the
    // checks inside the loop would not run.
    for (QLabel* label : d.findChildren<QLabel*>()) {
        if (label->text() == "Saving... please wait.") {
            caption = true;
            EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
            EXPECT_TRUE(label->styleSheet().contains("font-size:14px;"));
        }
    }
    EXPECT_TRUE(caption);
    EXPECT_TRUE(d.timer.enabled);
    EXPECT_TRUE(d.timer.name.empty());
}

TEST_F(saving_dialog, show_with_and_without_progress_and_cancel)
{
    sv_dialog_saving& d = dialog();
    // Values that show could disturb: the maximum 7 must survive show(true), and the old text must
    // be gone.
    d.progress_bar->setRange(0, 7);
    d.progress_bar->setValue(3);
    d.label_eta->setText("old");

    d.show(true);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.button_cancel->isVisible());
    EXPECT_TRUE(d.label_eta->isVisible());
    EXPECT_TRUE(d.label_eta->text().isEmpty());
    EXPECT_EQ(d.progress_bar->maximum(), 7) << "with progress the saver keeps its range";
    const auto started = d.timer.start;
    EXPECT_LE(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

    // Cancel hides the dialog at once; show leaves cancelled set.
    d.button_cancel->click();
    EXPECT_TRUE(d.cancelled);
    EXPECT_FALSE(d.isVisible());
    d.label_eta->setText("old");
    d.show(false);
    EXPECT_TRUE(d.cancelled);
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.button_cancel->isVisible());
    EXPECT_FALSE(d.label_eta->isVisible());
    EXPECT_TRUE(d.label_eta->text().isEmpty());
    EXPECT_EQ(d.progress_bar->minimum(), 0);
    EXPECT_EQ(d.progress_bar->maximum(), 0);
    // QProgressBar::reset puts the value one below the minimum, here 0 - 1 = -1; the range 0 to 0
    // makes it a busy indicator.
    EXPECT_EQ(d.progress_bar->value(), d.progress_bar->minimum() - 1) << "reset";
    d.hide();
}

TEST_F(saving_dialog, time_label_texts)
{
    struct row
    {
        double elapsed;
        int value;
        int maximum;
        const char* text;
    };
    // The estimate is elapsed * maximum / value, raised to the elapsed time where it is lower:
    // 12.5 * 16 / 5 = 40.0, while 3.0 * 4 / 9 = 1.3 becomes 3.0. Rounding comes last, so 0.08
    // prints as 0.1.
    const row rows[] = {
        {10.0, 1, 4, "10.0s / ~40.0s"},
        {12.5, 5, 16, "12.5s / ~40.0s"},
        {7.34, 4, 4, "7.3s / ~7.3s"}, // at the maximum the estimate is the elapsed time
        {3.0, 9, 4, "3.0s / ~3.0s"},  // never below the elapsed time
        {0.04, 1, 2, "0.0s / ~0.1s"},
        {0.04, 1, 1, "0.0s / ~0.0s"},
        {5.0, 0, 4, "5.0s / ~5.0s"}, // no finite estimate
        {5.0, 0, 0, "5.0s / ~5.0s"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.elapsed << " s at " << r.value << " of " << r.maximum);
        EXPECT_EQ(sv_dialog_saving::eta_text(r.elapsed, r.value, r.maximum).toStdString(), r.text);
    }
}

TEST_F(saving_dialog, calc_eta_reads_the_timer_and_the_bar)
{
    sv_dialog_saving& d = dialog();
    d.show(true);
    d.progress_bar->setRange(0, 4);
    d.progress_bar->setValue(1);
    // Moving the start back replaces ten seconds of waiting; it has to follow show, which leaves
    // the timer with a recent start.
    d.timer.start = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    d.calc_eta();
    const QString text = d.label_eta->text();
    EXPECT_TRUE(text.startsWith("10.")) << text.toStdString();
    // The estimate is four times the elapsed time, so a delay of 0.3 s gives 10.3 and 41.2.
    EXPECT_TRUE(text.contains("s / ~40.") || text.contains("s / ~41.")) << text.toStdString();
    d.hide();
}

TEST_F(saving_dialog, its_timer_reports_when_the_dialog_goes)
{
    testing::internal::CaptureStdout();
    {
        sv_dialog_saving d(window.get());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("timer time: "), std::string::npos) << out;
}

} // namespace

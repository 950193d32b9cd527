#pragma once

// Pieces of the AI mask and shadow requests (MainWindow::calc_ai_mask) that
// stand on their own.

#include "olv/image/image_simple.h"
#include "workflow/sv_busy_state.h"

#include <QString>

class MainWindow;

// Every value v of the mask becomes 255 - v, in row bands on the toolkit's
// thread pool. An empty mask is left alone.
void sv_invert_mask(olv::image_unified<olv::image_simple<1, unsigned char>>& mask);

// The integer part of the progress bar's value for steps_done of steps_total
// of the mask task (the shadow's when shadow is true): percent, or
// percent / 2 when a shadow follows, or 50 + percent / 2 for the shadow.
// percent is 0 when steps_total is not positive.
float sv_ai_progress_percent(int steps_done, int steps_total);
int sv_ai_progress_value(float percent, bool shadow_possible, bool shadow);

// A folder run that asks for AI masks (Calculate All in Folder, the folder
// save, an automatic save) for as long as it lives: a failure saying the AI
// service cannot be reached (not running, still starting, connection lost)
// is kept in the window's busy state for the run's one word instead of being
// told per photo. Runs may nest; the outermost one forgets a kept failure at
// its end.
class sv_ai_run
{
public:
    explicit sv_ai_run(MainWindow& window);
    ~sv_ai_run();
    sv_ai_run(const sv_ai_run&) = delete;
    sv_ai_run& operator=(const sv_ai_run&) = delete;

    bool outermost() const { return !was_running_; }

private:
    sv_ai_run_record& record_;
    bool was_running_;
};

// Inside an sv_ai_run: the text of the first failure kept that says the AI
// service cannot be reached; empty when there was none.
QString sv_ai_unreachable_kept(const MainWindow& window);

// The reason a folder run names a photo with whose AI mask request failed
// for another cause than memory or an unreachable service (told already, as
// "AIFailed"): "AI mask request failed: <detail>".
QString sv_ai_mask_failed_reason(const QString& detail);

// Tells once that a run stopped because the AI service could not be reached:
// "Error while getting AI mask: <detail>", a blank line, then "<run> stopped:
// <left> of <total> photos <left_text>."; a box outside remote mode, else a
// log line and the notice "AIUnreachable" with "Message", "Left" and
// "Total".
void sv_tell_ai_run_stopped(
    MainWindow& window, const QString& detail, const QString& run, const QString& left_text, int left, int total);

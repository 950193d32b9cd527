#pragma once

// Pieces of the AI mask and shadow requests (MainWindow::calc_ai_mask) that
// stand on their own.

#include "olv/image/image_simple.h"

#include <QString>

// Every value v of the mask becomes 255 - v, in row bands on the toolkit's
// thread pool. An empty mask is left alone.
void sv_invert_mask(olv::image_unified<olv::image_simple<1, unsigned char>>& mask);

// The integer part of the progress bar's value for steps_done of steps_total
// of the mask task (the shadow's when shadow is true): percent, or
// percent / 2 when a shadow follows, or 50 + percent / 2 for the shadow.
// percent is 0 when steps_total is not positive.
float sv_ai_progress_percent(int steps_done, int steps_total);
int sv_ai_progress_value(float percent, bool shadow_possible, bool shadow);

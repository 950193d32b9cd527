#pragma once

class QProgressBar;

namespace olv {

// Gives a progress bar the kit's dark look: Qt's "fusion" style (owned by
// the bar) and the kit's progress-bar sheet. GUI thread only.
void style_progressbar(QProgressBar* bar);

} // namespace olv

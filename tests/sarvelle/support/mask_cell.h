#pragma once

// The Mask cell of a test window: built once per window.

#include "window/sv_mainwindow.h"

namespace sarvelle_test {

// Builds the Mask cell on a side-panel layout of a widget owned by the
// window, unless the window has built it (fold_mask is set); a window's
// builder runs at most once.
void ensure_mask_cell(MainWindow& window);

} // namespace sarvelle_test

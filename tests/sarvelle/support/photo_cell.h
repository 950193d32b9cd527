#pragma once

// The window's Photo cell for tests: built into a stand-in side panel (a
// widget the window owns) when the window has not built it itself. Once a
// window builds its cells at construction this does nothing, so a cell is
// never built twice.

#include "window/sv_mainwindow.h"

class QPushButton;

namespace sarvelle_test {

// Builds the cell unless fold_photo is already there.
void ensure_photo_cell(MainWindow& window);

// The cell's Open Photo button (the cell built first where it is not yet);
// null when the cell has none.
QPushButton* open_photo_button(MainWindow& window);

} // namespace sarvelle_test

#pragma once

// The Background and Shadow cell and the Save cell of a test window: each is
// built on a side panel of its own unless the window's construction has
// built it already (its section exists), so a builder runs at most once per
// window.

class MainWindow;

namespace sarvelle_test {

void ensure_background_cell(MainWindow& window);
void ensure_save_cell(MainWindow& window);

} // namespace sarvelle_test

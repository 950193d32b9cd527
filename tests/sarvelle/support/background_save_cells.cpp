/*
 * Gives a test window the cells it still lacks by running the window's own builders on fresh
 * panels, with the section pointer as the sign that a cell exists.
 */
#include "support/background_save_cells.h"

#include "window/sv_mainwindow.h"

#include <QVBoxLayout>
#include <QWidget>

namespace sarvelle_test {

namespace {

// A side panel owned by the window.
QVBoxLayout* new_side_panel(MainWindow& window)
{
    // The window, as parent, deletes the panel and its layout.
    auto* panel = new QWidget(&window);
    return new QVBoxLayout(panel);
}

} // namespace

void ensure_background_cell(MainWindow& window)
{
    if (window.fold_background == nullptr) {
        window.add_background_cell(new_side_panel(window));
    }
}

void ensure_save_cell(MainWindow& window)
{
    if (window.fold_save == nullptr) {
        window.add_save_cell(new_side_panel(window));
    }
}

} // namespace sarvelle_test

/*
 * Supplies a test window's photo section on demand and finds a button in it, so a test can ask for
 * the button without building the section first.
 */
#include "support/photo_cell.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace sarvelle_test {

void ensure_photo_cell(MainWindow& window)
{
    if (window.fold_photo != nullptr) {
        return;
    }
    auto* side_panel = new QWidget(&window);
    side_panel->setObjectName(QStringLiteral("test_side_panel_photo"));
    window.add_photo_cell(new QVBoxLayout(side_panel));
}

QPushButton* open_photo_button(MainWindow& window)
{
    ensure_photo_cell(window);
    // The tooltip is compared exactly, so a reworded or translated one gives null.
    for (QPushButton* button : window.fold_photo->findChildren<QPushButton*>()) {
        if (button->toolTip() == QStringLiteral("Load a photo. This is the photo taken with a regular lighting setup.")) {
            return button;
        }
    }
    return nullptr;
}

} // namespace sarvelle_test

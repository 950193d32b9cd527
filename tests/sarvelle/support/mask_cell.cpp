/*
 * Gives a test window its mask section where it has none, on a named panel that lives as long as
 * the window.
 */
#include "support/mask_cell.h"

#include <QVBoxLayout>
#include <QWidget>

namespace sarvelle_test {

void ensure_mask_cell(MainWindow& window)
{
    if (window.fold_mask != nullptr) {
        return;
    }
    auto* side_panel = new QWidget(&window);
    side_panel->setObjectName(QStringLiteral("test_side_panel"));
    window.add_mask_cell(new QVBoxLayout(side_panel));
}

} // namespace sarvelle_test

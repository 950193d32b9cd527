#include "support/photo_cell.h"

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

} // namespace sarvelle_test

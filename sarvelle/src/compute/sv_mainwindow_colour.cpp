// The background's colour statistics and the tint curves.
//
// Interim body until the tint curves come: every curve is the identity.

#include "window/sv_mainwindow.h"

#include <cstddef>
#include <cstdint>

void MainWindow::calculate_gray_adjust()
{
    for (auto& table : gray_adjust_tables) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = static_cast<std::uint8_t>(i);
        }
    }
}

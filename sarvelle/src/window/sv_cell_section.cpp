/*
 * Builds the shared frame of side-panel cells: the layout receives the panel, the caller the fold
 * inside it.
 */
#include "window/sv_cell_section.h"

#include "olv/widgets/panel.h"

olv::widget_fold* sv_add_cell_section(QVBoxLayout* side_panel, const QString& title, bool open)
{
    auto* fold = new olv::widget_fold(title, nullptr, 300, open);
    auto* frame = new olv::panel(fold, false);
    frame->setFixedWidth(400);
    side_panel->addWidget(frame);
    return fold;
}

QGridLayout* sv_cell_grid()
{
    // The grid has no parent until the caller installs it.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(10, 0, 15, 10);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    return grid;
}

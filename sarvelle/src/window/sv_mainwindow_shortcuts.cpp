// The main window's keys: most click a button, so that a key and a click do
// the same; the others edit the polygon being drawn, save, quit, step the
// zoom and cancel the tools.

#include "window/sv_mainwindow.h"
#include "window/sv_close_requests.h"
#include "window/sv_zoom_steps.h"

#include "olv/widgets/shortcut.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QShortcut>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The window is the parent and deletes the shortcut, so callers may drop the returned pointer.
// With the window context a key works whichever child widget has the focus, as long as the window
// is the active one.
QShortcut* window_shortcut(MainWindow* window, const QKeySequence& keys)
{
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    return shortcut;
}

} // namespace

void MainWindow::add_shortcuts()
{
    // The button pointers are copied as the list is built, so the buttons must exist before this
    // method runs; one made later gets no key.
    const std::vector<std::pair<QKeySequence, QAbstractButton*>> clicks = {
        {QKeySequence(Qt::Key_F1), button_view_mode_0},
        {QKeySequence(Qt::Key_F2), button_view_mode_1},
        {QKeySequence(Qt::Key_F3), button_view_mode_2},
        {QKeySequence(Qt::Key_F4), button_view_mode_3},
        {QKeySequence(Qt::Key_F5), button_view_mode_4},
        {QKeySequence(QKeySequence::Copy), button_copy_markings},
        {QKeySequence(QKeySequence::Paste), button_paste_markings},
        {QKeySequence(Qt::Key_1), button_brush_black},
        {QKeySequence(Qt::Key_2), button_brush_white},
        {QKeySequence(Qt::Key_3), button_brush_eraser},
        {QKeySequence(Qt::Key_4), button_polygon_black},
        {QKeySequence(Qt::Key_5), button_polygon_white},
        {QKeySequence(Qt::Key_B), button_highlight_markings},
        {QKeySequence(Qt::Key_H), button_help},
        {QKeySequence(Qt::CTRL + Qt::Key_Left), button_photo_previous},
        {QKeySequence(Qt::CTRL + Qt::Key_Right), button_photo_next},
        {QKeySequence(Qt::CTRL + Qt::Key_0), button_zoom_fit},
        {QKeySequence(Qt::CTRL + Qt::ALT + Qt::Key_0), button_zoom_1_1},
    };
    // click() does nothing on a disabled button, so a key is off whenever its button is.
    for (const auto& [keys, button] : clicks) {
        if (button != nullptr) {
            connect(window_shortcut(this, keys), &QShortcut::activated, button, &QAbstractButton::click);
        }
    }

    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)}) {
        auto* shortcut = new olv::shortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &MainWindow::delete_selected_node);
    }
    // Qt reports the keypad's Enter as a key of its own, with the keypad modifier, so Return alone
    // would not cover it.
    for (const QKeySequence& keys : {QKeySequence(Qt::KeypadModifier + Qt::Key_Enter), QKeySequence(Qt::Key_Return)}) {
        connect(window_shortcut(this, keys), &QShortcut::activated, this, &MainWindow::finish_polygon);
    }
    // The quit keys, from every window of the program (the saving dialog,
    // the external view, the settings and the boxes included): the close
    // waits for what the window is doing.
    new sv_close_requests(*this);
    // The save is handed to take_input as a callback instead of being called here, so that
    // take_input decides whether and when it runs.
    connect(window_shortcut(this, QKeySequence(Qt::CTRL + Qt::Key_S)), &QShortcut::activated, this,
        [this] { take_input(sv_input::save, [this] { save_single(false); }); });
    connect(window_shortcut(this, QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_S)), &QShortcut::activated, this,
        [this] { take_input(sv_input::save_as, [this] { save_single(true); }); });
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::CTRL + Qt::Key_Plus)}) {
        connect(window_shortcut(this, keys), &QShortcut::activated, this, &MainWindow::zoom_in_step);
    }
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Minus), QKeySequence(Qt::CTRL + Qt::Key_Minus)}) {
        connect(window_shortcut(this, keys), &QShortcut::activated, this, &MainWindow::zoom_out_step);
    }
    // Only the full-screen bit is masked out: a window that was maximized before it went full
    // screen is maximized again afterwards.
    connect(window_shortcut(this, QKeySequence(Qt::Key_Escape)), &QShortcut::activated, this, [this] {
        cancel_tools();
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        if (external_view != nullptr) {
            external_view->setWindowState(external_view->windowState() & ~Qt::WindowFullScreen);
        }
    });
    // The button is looked up at each key press, not when the shortcut is connected, so it may
    // still be null here.
    connect(window_shortcut(this, QKeySequence(Qt::Key_R)), &QShortcut::activated, this, [this] {
        if (button_rotation_mode != nullptr) {
            button_rotation_mode->click();
        }
    });
    connect(window_shortcut(this, QKeySequence(Qt::Key_T)), &QShortcut::activated, this, [this] {
        if (button_alignment_mode != nullptr) {
            button_alignment_mode->click();
        }
    });
}

// The selection is an index into polygons plus a raw pointer into that polygon's points. Both are
// checked against the current data before anything is removed, and both are set anew afterwards,
// because the erase moves the points.
void MainWindow::delete_selected_node()
{
    if (selected_polygon < 0 || static_cast<std::size_t>(selected_polygon) >= polygons.size()) {
        return;
    }
    std::vector<std::pair<float, float>>& points = polygons[static_cast<std::size_t>(selected_polygon)].points;
    // The node must lie inside this polygon's own storage. A pointer into another polygon, or one
    // left from before a reallocation, would otherwise give a meaningless index for the erase.
    if (points.empty() || selected_node == nullptr || selected_node < points.data() ||
        selected_node >= points.data() + points.size()) {
        return;
    }
    // Asked only after the selection has proved valid, so a key press with nothing to delete
    // returns without a refusal.
    if (refuse_while_busy(sv_input::delete_point)) {
        return;
    }
    // The index is taken before the erase, which invalidates pointers to the removed point and to
    // those behind it. With five points and the last one selected, index 4 is erased, four remain,
    // and min(4, 3) selects the new last point.
    const std::size_t index = static_cast<std::size_t>(selected_node - points.data());
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(index));
    // An empty list has no element to point at, so both halves of the selection are cleared
    // together.
    if (points.empty()) {
        selected_node = nullptr;
        selected_polygon = -1;
    } else {
        // The point that followed the removed one, or the new last point.
        selected_node = &points[std::min(index, points.size() - 1)];
    }
    // Reached only when a point was really removed; the early returns above leave the flag as it
    // was.
    brush_markings_changed = true;
    update_images(nullptr, false);
}

// Only the selection is dropped: the points stay, and so the markings are not flagged as changed.
void MainWindow::finish_polygon()
{
    selected_polygon = -1;
    selected_node = nullptr;
    update_images(nullptr, false);
}

// Unchecks the tools and drops the selection, but only repaints the viewport: no point changes
// here, and update_images is not called.
void MainWindow::cancel_tools()
{
    if (tool_group != nullptr) {
        for (QAbstractButton* button : tool_group->buttons()) {
            if (button->isChecked()) {
                // An exclusive group keeps one button checked: the check goes
                // with the exclusivity lifted for the moment.
                const bool exclusive = tool_group->exclusive();
                tool_group->setExclusive(false);
                button->setChecked(false);
                tool_group->setExclusive(exclusive);
            }
        }
    }
    // setChecked emits toggled but not clicked, so handlers connected to clicked do not run for
    // this.
    for (olv::button_dark* button : {button_rotation_mode, button_alignment_mode}) {
        if (button != nullptr && button->isChecked()) {
            button->setChecked(false);
        }
    }
    selected_polygon = -1;
    selected_node = nullptr;
    if (graphics_view != nullptr) {
        graphics_view->viewport()->update();
    }
}

void MainWindow::zoom_in_step()
{
    step_zoom(true);
}

void MainWindow::zoom_out_step()
{
    step_zoom(false);
}

// The levels come from the zoom box's item data, so the keys step through the same percentages the
// box offers. The current zoom is read from the view's transform, not from the box's text: a
// factor of 0.5 is passed on as 50.
void MainWindow::step_zoom(bool in)
{
    if (combo_zoom == nullptr || graphics_view == nullptr) {
        return;
    }
    std::vector<int> levels;
    for (int i = 0; i < combo_zoom->count(); ++i) {
        levels.push_back(combo_zoom->itemData(i).toInt());
    }
    const float z = static_cast<float>(graphics_view->transform().m11() * 100.0);
    // Without a level to step to, the view keeps its zoom.
    if (const std::optional<int> level = sv_zoom_step(levels, z, in)) {
        zoom(static_cast<float>(*level));
    }
}

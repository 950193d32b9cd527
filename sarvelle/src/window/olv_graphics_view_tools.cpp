// The crop-rectangle, photo-placement, rotation and alignment steps of the
// main view's mouse handlers. None of these tools is built yet: every step
// leaves the event to the marking and panning steps.

#include "window/olv_graphics_view.h"

#include <QMouseEvent>

void olv_graphics_view::press_crop_edges(QMouseEvent* event, Qt::KeyboardModifiers)
{
    (void) event;
    clear_crop_edges();
}

bool olv_graphics_view::move_rotation(QMouseEvent*)
{
    return false;
}

bool olv_graphics_view::move_crop_or_offset(QMouseEvent*, Qt::KeyboardModifiers, bool& cursor_set)
{
    cursor_set = false;
    return false;
}

void olv_graphics_view::release_alignment(QMouseEvent*) {}

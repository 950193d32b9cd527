#pragma once

#include "window/sv_mainwindow.h"

// After the photo has moved or been scaled on the background: the change is
// marked, the view's offsets follow, and the external view and the window
// are repainted (the external view fitted again).
inline void sv_photo_moved(MainWindow& w)
{
    w.controls_changed = true;
    w.update_photo_offset();
    if (w.external_view != nullptr) {
        w.external_view->viewport()->update();
        w.external_view->fit();
    }
    w.update();
}

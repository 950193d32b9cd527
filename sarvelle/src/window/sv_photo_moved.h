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

// The Shift numbers under the Photo cell's arrows show the photo's offset
// as it is held now.
inline void sv_show_photo_offset(MainWindow& w)
{
    if (w.scene_image_main == nullptr) {
        return;
    }
    if (w.label_offset_x != nullptr) {
        w.label_offset_x->setText(QString::number(w.scene_image_main->photo_offset.x()));
    }
    if (w.label_offset_y != nullptr) {
        w.label_offset_y->setText(QString::number(w.scene_image_main->photo_offset.y()));
    }
}

// The photo's offset on the background set on both items, and shown by the
// Shift numbers, in one place: wherever a photo's offset is set (a brush
// file's value, a fit), its numbers follow.
inline void sv_place_photo(MainWindow& w, QPoint offset)
{
    for (scene_image* item : {w.scene_image_main, w.scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset = offset;
        }
    }
    if (w.label_offset_x != nullptr) {
        w.label_offset_x->setText(QString::number(offset.x()));
    }
    if (w.label_offset_y != nullptr) {
        w.label_offset_y->setText(QString::number(offset.y()));
    }
}

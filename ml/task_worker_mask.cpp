// The last step of a background-removal task: the network's mask, cleared of
// faint values, becomes an 8-bit mask of the photo's size.
#include "ml/banded_rescale.h"
#include "ml/task_worker.h"
#include "ml/typed_parameter.h"

#include <QVariant>

#include <cstdint>

void TaskWorker::process_alpha_mask()
{
    // Mask values below this level become 0.
    int cut_off = 5;
    const QVariant level =
        typed_parameter(info->network_parameters, QStringLiteral("set_alpha_mask_to_0_below"), QVariant::Int);
    if (level.isValid()) {
        cut_off = level.toInt();
    }
    if (cut_off >= 1) {
        BYTE curve[256];
        for (int i = 0; i < 256; ++i) {
            curve[i] = i < cut_off ? 0 : BYTE(i);
        }
        if (info->result_image == nullptr || !FreeImage_AdjustCurve(info->result_image, curve, FICC_BLACK)) {
            mark_error(QStringLiteral("%1: !process_alpha_mask: FreeImage_AdjustCurve failed.").arg(info->input_path));
            return;
        }
    }

    FIBITMAP* input = info->input_image;
    const int width = input != nullptr ? int(FreeImage_GetWidth(input)) : 0;
    const int height = input != nullptr ? int(FreeImage_GetHeight(input)) : 0;
    const FREE_IMAGE_FILTER filter = FREE_IMAGE_FILTER(info->mask_rescale_filter);

    if (!info->hd_mode) {
        FIBITMAP* scaled = nullptr;
        if (info->result_image != nullptr && width > 0 && height > 0) {
            scaled = olv_ml::rescale(info->result_image, width, height, filter);
        }
        if (info->result_image != nullptr) {
            FreeImage_Unload(info->result_image);
        }
        // The network's 8-bit mask scales to the photo's size unless the
        // scaled copy finds no memory.
        const bool no_memory = scaled == nullptr && info->result_image != nullptr && width > 0 && height > 0;
        info->result_image = scaled;
        if (scaled == nullptr) {
            mark_error(QStringLiteral("Failed to scale mask to original size."), no_memory);
            return;
        }
        do_step_done(task_step::process_alpha_mask, true);
        return;
    }

    // High definition: the mask covers the expanded box only.
    FIBITMAP* full = width > 0 && height > 0 ? FreeImage_Allocate(width, height, 8) : nullptr;
    const QRect box = info->expanded_box;
    const std::int64_t box_width = std::int64_t(box.right()) - box.left() + 1;
    const std::int64_t box_height = std::int64_t(box.bottom()) - box.top() + 1;
    // A box that does not lie inside the photo fails the paste; it is known
    // before the mask is scaled to the box's size.
    const bool inside = full != nullptr && box.left() >= 0 && box.top() >= 0 && box.left() + box_width <= width
        && box.top() + box_height <= height;
    // The mask is scaled to the box's size straight into its place in the
    // photo-sized mask: what scaling it and pasting it there as a plain copy
    // would give.
    bool scaling_failed = box_width <= 0 || box_height <= 0 || info->result_image == nullptr;
    // The photo-sized mask, and the scaling into it of an 8-bit mask to a
    // box inside it, fail only for want of memory.
    bool no_memory = full == nullptr && width > 0 && height > 0;
    if (!scaling_failed && inside) {
        try {
            scaling_failed = !olv_ml::rescale_into(info->result_image, full, box.left(), box.top(), int(box_width),
                                                   int(box_height), filter);
        } catch (...) {
            // A band thread that could not start: the task fails with it.
            FreeImage_Unload(full);
            throw;
        }
        no_memory = scaling_failed;
    }
    if (info->result_image != nullptr) {
        FreeImage_Unload(info->result_image);
        info->result_image = nullptr;
    }
    if (scaling_failed) {
        if (full != nullptr) {
            FreeImage_Unload(full);
        }
        mark_error(QStringLiteral("Failed to scale HD mask to original size."), no_memory);
        return;
    }
    if (!inside) {
        if (full != nullptr) {
            FreeImage_Unload(full);
        }
        mark_error(QStringLiteral("Failed to paste original scale HD mask into alpha channel (at %1, %2, mask size: "
                                  "%3, %4, original size: %5, %6).")
                       .arg(box.left())
                       .arg(box.top())
                       .arg(box_width)
                       .arg(box_height)
                       .arg(width)
                       .arg(height),
            no_memory);
        return;
    }
    info->result_image = full;
    do_step_done(task_step::process_alpha_mask, true);
}

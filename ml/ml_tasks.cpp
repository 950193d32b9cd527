// The task handle and the task classes of the ML integration.
#include "ml/ml_integration.h"

#include <QUuid>

#include <memory>
#include <new>

namespace olv {

// Sets only this side of the link; task->handle has to be set separately for the task to know its
// handle.
ml_task_handle::ml_task_handle(QObject* parent, ml_api::ml_task* task)
    : QObject(parent)
    , task(task)
{
}

// The back pointer is cleared first, so that the task's destructor does not write to a handle that
// is gone. deleteLater leaves the task alive until control returns to the event loop, which
// matters when the handle is deleted from a slot while the task's run is still on the stack.
ml_task_handle::~ml_task_handle()
{
    if (task != nullptr) {
        task->handle = nullptr;
        task->deleteLater();
        task = nullptr;
    }
}

std::any ml_task_handle::get_result() const
{
    return task != nullptr ? task->get_result() : std::any();
}

bool ml_task_handle::is_ready() const
{
    return task != nullptr && task->is_ready();
}

bool ml_task_handle::was_cancelled() const
{
    return task != nullptr && task->was_cancelled();
}

// Without a task the answer is task_failed, so a caller never reads a lost task as a success.
ml_task_error ml_task_handle::get_error() const
{
    return task != nullptr ? task->get_error() : task_failed;
}

void ml_task_handle::cancel()
{
    if (task != nullptr && task->can_cancel()) {
        task->cancel();
    }
}

namespace ml_api {

// Has no parent: the handle's destructor disposes of the task. The process is copied now, so a
// later change in details does not affect this task.
ml_task::ml_task(ml_integration_details* details, bool hd_mode)
    : QObject(nullptr)
    , details(details)
    , process(details != nullptr ? details->process : enums::MLProcess(0))
    , hd_mode(hd_mode)
{
}

ml_task::~ml_task()
{
    if (handle != nullptr) {
        handle->task = nullptr;
    }
}

ml_task_error ml_task::get_error() const
{
    return error;
}

bool ml_task::is_ready() const
{
    return false;
}

bool ml_task::can_cancel() const
{
    return false;
}

void ml_task::cancel()
{
}

bool ml_task::was_cancelled() const
{
    return false;
}

task_info* ml_task::new_record(olv::image_unified<olv::image_freeimage>& image) const
{
    // The smart pointer frees the record and its bitmap if the flip below throws. The caller
    // receives a bare pointer and has to take ownership again at once.
    std::unique_ptr<task_info, task_record_deleter> info(new task_info);
    info->uuid = QUuid::createUuid();
    // The photo's bitmap is taken over: the task's image no longer holds it.
    // Its row 0 is the photo's top row; FreeImage's own order is bottom-up.
    info->input_image = image.release_bitmap();
    // The turn needs a row of memory: without it the network would get the
    // photo upside down.
    if (info->input_image != nullptr && !FreeImage_FlipVertical(info->input_image)) {
        throw std::bad_alloc();
    }
    info->hd_mode = hd_mode;
    info->sd_rescale_filter = FILTER_BILINEAR;
    info->hd_rescale_filter = FILTER_BILINEAR;
    info->mask_rescale_filter = FILTER_BILINEAR;
    return info.release();
}

// Accepts only a std::any that holds exactly a FIBITMAP*; the pointer form of any_cast gives null
// for another type instead of throwing. The bitmap stays the caller's, and only the grey copy made
// here is unloaded.
bool generaive_mask_ml_task::set_result_data(const std::any& data)
{
    FIBITMAP* const* held = std::any_cast<FIBITMAP*>(&data);
    if (held == nullptr || *held == nullptr) {
        return false;
    }
    FIBITMAP* bitmap = *held;
    FIBITMAP* grey = nullptr;
    // Only in an 8-bit bitmap of this colour type is the stored byte itself the grey value; other
    // kinds are converted first.
    if (FreeImage_GetBPP(bitmap) != 8 || FreeImage_GetColorType(bitmap) != FIC_MINISBLACK) {
        grey = FreeImage_ConvertToGreyscale(bitmap);
        if (grey == nullptr) {
            return false;
        }
        bitmap = grey;
    }
    const int width = int(FreeImage_GetWidth(bitmap));
    const int height = int(FreeImage_GetHeight(bitmap));
    bool converted = false;
    try {
        olv::image_unified<olv::image_simple<1, unsigned char>> mask(width, height, false);
        for (int y = 0; y < height; ++y) {
            const BYTE* in = FreeImage_GetScanLine(bitmap, height - 1 - y);
            unsigned char* out = mask.data + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // The mask is stored inverted: 255 becomes 0 and 200 becomes 55.
                out[x] = static_cast<unsigned char>(255 - in[x]);
            }
        }
        // Replaced only once the whole mask is filled, so running out of memory keeps the earlier
        // result.
        result = std::move(mask);
        converted = true;
    } catch (const std::bad_alloc&) {
        converted = false;
    }
    if (grey != nullptr) {
        FreeImage_Unload(grey);
    }
    return converted;
}

std::any generaive_mask_ml_task::get_result() const
{
    return std::any(result);
}

background_removal_task::background_removal_task(olv::image_unified<olv::image_freeimage> image,
                                                 ml_integration_details* details, bool hd_mode)
    : generaive_mask_ml_task(details, hd_mode)
    , image(std::move(image))
{
}

void background_removal_task::run()
{
    if (details == nullptr) {
        return;
    }
    // This code also serves both car processes, which fall to the default case.
    enums::StableOrderCode code = enums::Car_BackgroundRemoval_Studio_SD;
    switch (process) {
    case enums::TavinBackgroundRemoval:
        code = enums::Tavin_BackgroundRemoval;
        break;
    case enums::GenericBackgroundRemoval:
        code = enums::Generic_Background_Removal_SD;
        break;
    case enums::FashionBackgroundRemoval:
        code = enums::Fashion_Background_Removal_SD;
        break;
    default:
        break;
    }
    std::unique_ptr<task_info, task_record_deleter> info(new_record(image));
    info->order_code = code;
    info->steps = {task_step::create_sd_order, task_step::prepare_sd, task_step::receive_sd_result};
    // The high-definition steps follow the standard ones because they cut the photo with the box
    // that the standard result delivers.
    if (hd_mode) {
        info->steps << task_step::create_hd_order << task_step::prepare_hd << task_step::receive_hd_result;
    }
    info->steps << task_step::process_alpha_mask;
    // Taken now, since the worker removes steps as it goes: 4 for a standard run, 7 with high
    // definition.
    info->steps_total = info->steps.size();
    details->enqueue(info.release(), handle, this);
}

shadow_gen_task::shadow_gen_task(olv::image_unified<olv::image_freeimage> image,
                                 ml_integration_details* details, const QRect& object_bounds)
    : generaive_mask_ml_task(details, false)
    , object_bounds(object_bounds)
    , image(std::move(image))
{
}

void shadow_gen_task::run()
{
    if (details == nullptr) {
        return;
    }
    if (process != enums::CarBackgroundRemovalWithShadowGen) {
        // A slot connected to failed may delete the handle, so the guarded pointer is tested again
        // before finished is emitted.
        QPointer<ml_task_handle> guard(handle);
        if (guard != nullptr) {
            emit guard->failed(process_unsupported, QStringLiteral("Current process can't generate shadow masks."));
        }
        if (guard != nullptr) {
            emit guard->finished(false);
        }
        return;
    }
    std::unique_ptr<task_info, task_record_deleter> info(new_record(image));
    // order_code keeps its default; the worker matches a shadow task's answers by
    // shadow_order_code.
    info->shadow_order_code = enums::Car_ShadowGen;
    info->precise_box = object_bounds;
    info->hd_mode = false;
    info->steps = {task_step::create_shadow_gen_order, task_step::prepare_shadow_gen,
                   task_step::receive_generated_shadow, task_step::process_shadow};
    info->steps_total = info->steps.size();
    details->enqueue(info.release(), handle, this);
}

} // namespace ml_api
} // namespace olv

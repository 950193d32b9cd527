/*
 * Frees the two bitmaps a task record owns and then the record itself, nulling each pointer so
 * that a repeated unload does nothing.
 */
#include "ml/task_info.h"

void unload_task_images(task_info& info)
{
    if (info.input_image != nullptr) {
        FreeImage_Unload(info.input_image);
        info.input_image = nullptr;
    }
    if (info.result_image != nullptr) {
        FreeImage_Unload(info.result_image);
        info.result_image = nullptr;
    }
}

void task_record_deleter::operator()(task_info* info) const
{
    if (info != nullptr) {
        unload_task_images(*info);
        delete info;
    }
}

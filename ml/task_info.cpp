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

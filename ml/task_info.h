#pragma once
// The vocabulary of one unit of ML work: the steps a task worker executes, the
// record that carries the work between the GUI thread, the worker thread and
// the service clients, and a network's input and output definitions.

#include "ml/ml_enums.h"

#include <FreeImage.h>

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QVariantMap>

// The steps of a task. The numbers are fixed: the worker reports them in
// step_done and the integration counts them for progress. Some values are
// never put into a step list; the worker has no action for them.
enum class task_step : int {
    read_metadata = 0,
    load_input_image = 1,
    create_sd_order = 2,
    prepare_sd = 3,
    receive_sd_result = 4,
    create_hd_order = 5,
    prepare_hd = 6,
    receive_hd_result = 7,
    process_alpha_mask = 8,
    apply_alpha_mask = 9,
    create_shadow_gen_order = 10,
    prepare_shadow_gen = 11,
    receive_generated_shadow = 12,
    process_shadow = 13,
    apply_shadow = 14,
    save_result_image = 15,
    write_metadata = 16,
    send_to_cnr = 17,
};

// Geometry of a shadow-generation canvas: its size and the position of the
// object's top-left corner on it.
struct generative_canvas_details {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

// What a network expects for one order code.
struct ml_service_input_def {
    QSize image_size{-1, -1}; // square edge length the input is scaled to
    int image_type = 0;       // 2: an RGB image is sent; 0: no image
    QVariantMap parameters;   // the definition's "parameters" object
};

// What a network returns for one order code.
struct ml_service_output_def {
    QSize image_size{-1, -1}; // square edge length of the returned image
    int output_type = 0;      // 3: an 8-bit mask is returned; 0: unknown kind
    QString output_type_name; // the definition's "output_type" as received
};

// One unit of ML work. It travels as a task_info*: the creating task allocates
// it, the worker thread writes it while its steps run, and whoever ends the
// task unloads its two bitmaps (unload_task_images) and destroys it. The
// record owns input_image and result_image and nothing else.
struct task_info {
    QUuid uuid;
    QString error_text; // non-empty: the task failed, with this detail
    // The failure was memory that could not be had (a scaled, converted or
    // pasted copy of the photo for the request, of the mask or shadow for
    // the photo).
    bool out_of_memory = false;
    bool cancelled = false;
    bool hd_mode = false;
    int input_alpha_mode = 1; // 1: composite onto white; else plain 24-bit conversion
    int sd_rescale_filter = 0;
    int hd_rescale_filter = 0;
    int mask_rescale_filter = 0;
    int steps_total = 0;
    QList<task_step> steps; // the steps still to do; the head is the current one
    enums::StableOrderCode order_code = enums::StableOrderCode(0);
    enums::StableOrderCode shadow_order_code = enums::StableOrderCode(0);
    QString input_path;
    FIBITMAP* input_image = nullptr; // bottom row first, as FreeImage holds it
    void* order_context = nullptr;   // the service's handle of the current order
    QVariantMap network_parameters;
    QRect expanded_box_net; // network pixels
    QRect expanded_box;     // photo pixels
    QRect precise_box_net;  // network pixels
    QRect precise_box;      // photo pixels; a shadow task's object bounds
    FIBITMAP* result_image = nullptr;
    bool shadow_hd_mode = false;
    generative_canvas_details canvas;
};

// Unloads the record's input_image and result_image (where present) and nulls
// both pointers. Safe to call more than once.
void unload_task_images(task_info& info);

// Destroys a record nobody else holds, its images unloaded first: the
// deleter of a std::unique_ptr that keeps a record until it is handed on.
struct task_record_deleter {
    void operator()(task_info* info) const;
};

Q_DECLARE_METATYPE(task_step)
Q_DECLARE_METATYPE(generative_canvas_details)
Q_DECLARE_METATYPE(task_info)
Q_DECLARE_METATYPE(task_info*)
Q_DECLARE_METATYPE(ml_service_input_def)
Q_DECLARE_METATYPE(ml_service_output_def)

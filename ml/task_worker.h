#pragma once
// The task worker: carries one task_info through its list of steps on a task
// worker thread. It asks the integration for orders, encodes the photo for
// the network, takes the parameters and results the integration forwards,
// decodes the returned mask and post-processes it. The task ends exactly once,
// through done.

#include "ml/ml_enums.h"
#include "ml/task_info.h"

#include "olv/core/tsan_handover.h"

#include <FreeImage.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <exception>

class QThread;

class TaskWorker : public QObject {
    Q_OBJECT
public:
    // The worker does not own the record.
    explicit TaskWorker(task_info* info, QObject* parent = nullptr);

    task_info* const info;

signals:
    // A step has finished; step is the one that reported itself.
    void step_done(task_info* info, task_step step);
    // Asks for a new order of that code for this task.
    void create_new_order_at_service(task_info* info, enums::StableOrderCode order_code);
    // The encoded image of the current order, for the order handle that came
    // with its parameters.
    void submit_data_to_service(task_info* info, void* order_context, QByteArray data);
    // The task has ended: successfully when error_text is empty.
    void done(task_info* info);

public slots:
    // Runs the first step.
    void start();
    // The parameters of the current order: runs the prepare step at the head.
    void params_from_ml_service(enums::StableOrderCode order_code, ml_service_input_def def,
                                void* order_context = nullptr);
    // The result of the current order: runs the receive step at the head.
    void data_from_ml_service(enums::StableOrderCode order_code, ml_service_output_def def, QJsonObject obj);
    // Removes the head step, reports step and, when continue_with_next, runs
    // the next step from the event loop.
    void do_step_done(task_step step, bool continue_with_next);
    // Ends the task with the message. Does nothing once the task has ended.
    void mark_error(QString message);
    // mark_error that, when out_of_memory, fails the task as memory
    // (task_info::out_of_memory): a copy, scale or conversion of sound
    // bitmaps that found no memory, the message naming the step.
    void mark_error(QString message, bool out_of_memory);

private slots:
    void execute_task_step();

private:
    // The steps behind the slots of the same name.
    void run_head_step();
    void take_params(enums::StableOrderCode order_code, const ml_service_input_def& def, void* order_context);
    void take_data(enums::StableOrderCode order_code, const ml_service_output_def& def, const QJsonObject& obj);

    // Runs a slot's work. An exception that leaves it (a band runner whose
    // thread could not start, memory that could not be had) ends the task
    // with its cause, so that the request still gets its one answer: left
    // to the thread's event dispatch, it would end nothing, and the caller
    // would wait for an answer that never comes.
    template <typename Work>
    void guarded(Work&& work)
    {
        try {
            work();
        } catch (...) {
            fail_with(std::current_exception());
        }
    }
    // Ends the task for error: as memory (out_of_memory) for a
    // std::bad_alloc or a refused thread, else with the error's text.
    void fail_with(const std::exception_ptr& error);

    void end_task();
    // True when a step is left and the head is one of accepted; otherwise the
    // task ends with a message naming what (params or data) was received.
    bool head_accepted(const QList<task_step>& accepted, const char* what);
    // Releases result_image, decodes data into it and reports step done.
    void replace_result_image(const QByteArray& data, const ml_service_output_def& def, task_step step);

    void create_sd_order();
    void create_hd_order();
    void create_shadow_gen_order();
    void prepare_sd(const ml_service_input_def& def);
    void prepare_hd(const ml_service_input_def& def);
    void prepare_shadow_gen(const ml_service_input_def& def);
    void receive_sd_result(const QByteArray& data, const ml_service_output_def& def, const QRect& precise,
                           const QRect& expanded);
    void receive_hd_result(const QByteArray& data, const ml_service_output_def& def, const QRect& precise,
                           const QRect& expanded);
    void receive_generated_shadow(const QByteArray& data, const ml_service_output_def& def);
    void process_alpha_mask();
    void process_shadow();

    // The 8-bit image decoded from data, or null after ending the task. The
    // service's answer is decoded only when it is a PNG (its signature is
    // checked before FreeImage sees the bytes) whose declared sides are at
    // most those of the network's picture (def.image_size: the request's
    // size; max_mask_edge when the definition gives none).
    FIBITMAP* load_generated_mask(const QByteArray& data, const ml_service_output_def& def);
    // The image on white (input_alpha_mode 1) or converted to 24 bits; null
    // when that fails or image is null.
    FIBITMAP* to_request_rgb(FIBITMAP* image) const;

    // Emits a signal (emit_signal does) to the thread that created the
    // worker, where the integration and the other receivers of its signals
    // live, as a hand-over: what the worker wrote before happens before the
    // signal is delivered there.
    template <typename Emit>
    void report(Emit&& emit_signal) const
    {
        const olv::tsan_handover::post to_creator(creator_thread);
        emit_signal();
    }

    bool ended = false;
    QThread* const creator_thread;
};

// The JPEG file of a 24-bit request image (quality 100, 4:2:2 chroma
// subsampling), or false with last_freeimage_error telling why. A null image
// gives false without a FreeImage call. When out_of_memory is given, it is
// set to whether the encoding failed for want of memory: the file's bytes
// could not be had, or a bitmap JPEG can hold failed (which only memory
// stops).
bool encode_request_jpeg(FIBITMAP* image, QByteArray* out, bool* out_of_memory = nullptr);

// A box in network pixels (inclusive corners) scaled to photo pixels with the
// single-precision factors photo / network. Each network coordinate is first
// clamped to [-n, 2n] of its axis's network size n (taken as at least 1), so
// every product stays within int.
QRect scale_network_box(const QRect& box, const QSize& photo, const QSize& network);
